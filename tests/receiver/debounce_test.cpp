// SPDX-License-Identifier: MIT
// The raw rule on verdict sequences written out by hand.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "receiver/debounce.h"

namespace {

using karven::receiver::Debouncer;

struct Log {
    std::string text;
    void add(const std::string& s) { text += (text.empty() ? "" : " ") + s; }
};

karven::Sink sink_of(Log& log, bool starts) {
    karven::Sink s;
    s.context = &log;
    s.press_start = [](void*, char, uint64_t) {};
    if (starts)
        s.press_start = [](void* c, char key, uint64_t start) {
            static_cast<Log*>(c)->add(std::string(1, key) + "<" + std::to_string(start / 92));
        };
    s.press_end = [](void* c, char key, uint64_t start, uint64_t duration) {
        static_cast<Log*>(c)->add(std::string(1, key) + "@" + std::to_string(start / 92) + "+" +
                                  std::to_string(duration / 92));
    };
    return s;
}

// Verdicts as a string: '.' for a block without a key (1), else the key.
// Presses as key@first_block+blocks; with starts, key<first_block where
// each press starts.
std::string presses(const std::string& verdicts, int min_blocks, int gap_blocks, bool starts = false) {
    Debouncer d;
    d.configure(min_blocks, gap_blocks);
    Log log;
    const karven::Sink sink = sink_of(log, starts);
    uint64_t block = 0;
    for (char c : verdicts) d.push(c == '.' ? 1 : c, block++, sink);
    d.finish(sink);
    return log.text;
}

struct Case {
    const char* what;
    const char* verdicts;
    int min_blocks, gap_blocks;
    const char* expect;  // key@first_block+blocks ...
};

const Case kCases[] = {
    {"one block is not a press", "..5..", 2, 2, ""},
    {"two blocks are", "..55..", 2, 2, "5@2+2"},
    {"a one-block dropout is bridged", ".55.55..", 2, 2, "5@1+5"},
    {"two blocks without the key end it", ".55..55.", 2, 2, "5@1+2 5@5+2"},
    {"a lone block of another key counts toward the gap", ".555.2555", 2, 2, "5@1+3 5@6+3"},
    {"another key's press ends the first at once", "5566", 2, 3, "5@0+2 6@2+2"},
    {"a press open at the end is reported", "...555", 2, 2, "5@3+3"},
    {"min-blocks 3 ignores two", "55..555.", 3, 1, "5@4+3"},
    {"gap-blocks 1 splits at any miss", "55.55", 2, 1, "5@0+2 5@3+2"},
    {"a press ends at its last block, not when the gap closes", "5555....", 2, 4, "5@0+4"},
    {"a candidate run cut by the end is dropped", "....5", 2, 2, ""},
    {"counts below 1 are taken as 1", ".5.", 0, 0, "5@1+1"},
};

TEST(Debouncer, Table) {
    for (const Case& c : kCases)
        EXPECT_EQ(presses(c.verdicts, c.min_blocks, c.gap_blocks), c.expect)
            << c.what << ": verdicts " << c.verdicts << ", min " << c.min_blocks << ", gap " << c.gap_blocks;
}

// A press starts in the block that completes its run, and an end that
// another key's run forces comes before that key's start.
TEST(Debouncer, StartsComeWhenTheRunIsComplete) {
    EXPECT_EQ(presses("..55..", 2, 2, true), "5<2 5@2+2");
    EXPECT_EQ(presses("5566", 2, 3, true), "5<0 5@0+2 6<2 6@2+2");
}

TEST(Debouncer, FinishForgetsTheRunButKeepsCounting) {
    Debouncer d;
    d.configure(2, 2);
    Log log;
    const karven::Sink sink = sink_of(log, true);
    d.push('7', 0, sink);
    d.finish(sink);
    EXPECT_EQ(log.text, "") << "a single block before the end is not a press";
    // The run before finish must not join the blocks after it.
    d.push('7', 1, sink);
    d.finish(sink);
    EXPECT_EQ(log.text, "");
    d.push('7', 2, sink);
    d.push('7', 3, sink);
    d.finish(sink);
    EXPECT_EQ(log.text, "7<2 7@2+2") << "block numbers go on";
}

}  // namespace
