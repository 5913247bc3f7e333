// SPDX-License-Identifier: MIT
// The key-press rule of karven-scan, on verdict sequences written out by hand.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "debounce.h"

namespace {

using karven::common::Debouncer;
using karven::common::Press;

// Verdicts as a string: '.' for a block without a key (1), else the key.
std::string presses(const std::string& verdicts, int min_blocks, int gap_blocks) {
    Debouncer d(min_blocks, gap_blocks);
    std::string out;
    Press p;
    auto show = [&](const Press& q) {
        out += (out.empty() ? "" : " ") + std::string(1, q.key) + "@" + std::to_string(q.first_block) + "+" +
               std::to_string(q.blocks);
    };
    for (char c : verdicts)
        if (d.push(c == '.' ? 1 : c, p)) show(p);
    if (d.finish(p)) show(p);
    return out;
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
};

TEST(Debouncer, Table) {
    for (const Case& c : kCases)
        EXPECT_EQ(presses(c.verdicts, c.min_blocks, c.gap_blocks), c.expect)
            << c.what << ": verdicts " << c.verdicts << ", min " << c.min_blocks << ", gap " << c.gap_blocks;
}

TEST(Debouncer, FinishStartsANewStream) {
    Debouncer d;
    Press p;
    EXPECT_FALSE(d.push('7', p));
    EXPECT_FALSE(d.finish(p)) << "a single block before the end is not a press";
    // The run of the old stream must not join the new one.
    EXPECT_FALSE(d.push('7', p));
    EXPECT_FALSE(d.finish(p));
    d.push('7', p);
    d.push('7', p);
    ASSERT_TRUE(d.finish(p));
    EXPECT_EQ(p.first_block, 0u) << "block numbers restart with each stream";
}

TEST(Debouncer, TimesFollowTheBlockLength) {
    Press p;
    p.key = '1';
    p.first_block = 10;
    p.blocks = 4;
    EXPECT_DOUBLE_EQ(p.start_s(), 0.115);
    EXPECT_DOUBLE_EQ(p.duration_ms(), 46.0);
}

}  // namespace
