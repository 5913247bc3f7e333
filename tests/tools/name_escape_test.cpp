// SPDX-License-Identifier: MIT
// Names in karven-scan's output: JSON strings that are valid UTF-8 whatever
// bytes the name holds, and text-format names that keep to their line.
#include <gtest/gtest.h>

#include <string>

#include "name_escape.h"

namespace {

using namespace karven::scan;

TEST(NameEscape, JsonStrings) {
    const struct { std::string in, out; } cases[] = {
        {"call.wav", "\"call.wav\""},
        {"a \"b\" \\c", "\"a \\\"b\\\" \\\\c\""},
        {"tab\there\nnl", "\"tab\\there\\nnl\""},
        {std::string("nul\0x\x1f\x7f", 7), "\"nul\\u0000x\\u001f\\u007f\""},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\x9e", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\x9e\""},  // é € 📞 kept
        {"latin1 caf\xe9.wav", "\"latin1 caf\\udce9.wav\""},
        {"\xff\xfe", "\"\\udcff\\udcfe\""},
        {"cut \xe2\x82", "\"cut \\udce2\\udc82\""},            // a sequence cut short
        {"overlong \xc0\xaf", "\"overlong \\udcc0\\udcaf\""},  // '/' in two bytes
        {"surrogate \xed\xa0\x80", "\"surrogate \\udced\\udca0\\udc80\""},
        {"beyond \xf4\x90\x80\x80", "\"beyond \\udcf4\\udc90\\udc80\\udc80\""},
    };
    for (const auto& c : cases) EXPECT_EQ(json_string(c.in), c.out) << c.in;
}

TEST(NameEscape, TextNames) {
    const struct { std::string in, out; } cases[] = {
        {"call.wav", "call.wav"},
        {"two\tparts\nand lines\r", "two\\tparts\\nand lines\\r"},
        {"back\\slash", "back\\\\slash"},
        {"bell\x07", "bell\\x07"},
        {"caf\xc3\xa9 \xe9", "caf\xc3\xa9 \xe9"},  // bytes other than controls as they are
    };
    for (const auto& c : cases) EXPECT_EQ(text_name(c.in), c.out) << c.in;
}

}  // namespace
