// SPDX-License-Identifier: MIT
// The classifier on the exact boundaries of each of its rules.
#include <gtest/gtest.h>

#include <string>

#include "analysis/classifier.h"

namespace {

struct Case {
    const char* name;
    int32_t energy[8];
    char expected;  // 0: no key
};

std::string show(char c) { return c ? std::string(1, c) : std::string("no key"); }

const Case kCases[] = {
    {"silence keeps the defaults and fails the minimum", {0, 0, 0, 0, 0, 0, 0, 0}, 0},
    {"both tones exactly at the minimum", {1500, 0, 0, 0, 1500, 0, 0, 0}, '1'},
    {"row one below the minimum", {1499, 0, 0, 0, 1500, 0, 0, 0}, 0},
    {"column one below the minimum", {1500, 0, 0, 0, 1499, 0, 0, 0}, 0},
    {"equal pair: low group is the peak", {90000, 0, 0, 0, 0, 90000, 0, 0}, '2'},
    {"high stronger, 8*row+7 passes", {0, 1500, 0, 0, 0, 0, 12007, 0}, '6'},
    {"high stronger, 8*(row+1) rejected", {0, 1500, 0, 0, 0, 0, 12008, 0}, 0},
    {"low stronger, 16*col+15 passes", {0, 0, 24015, 0, 0, 0, 0, 1500}, 'C'},
    {"low stronger, 16*(col+1) rejected", {0, 0, 24016, 0, 0, 0, 0, 1500}, 0},
    {"low stronger, column exactly row/16 passes", {0, 0, 0, 32000, 2000, 0, 0, 0}, '*'},
    {"low stronger, column one below row/16", {0, 0, 0, 32000, 1999, 0, 0, 0}, 0},
    {"weaker tone below 3/4: count 1", {4000, 0, 0, 0, 2000, 0, 0, 0}, '1'},
    {"third tone at the limit does not count", {4000, 0, 0, 0, 4000, 0, 3000, 0}, '1'},
    {"third tone above the limit: count 3", {4000, 0, 0, 0, 4000, 0, 3001, 0}, 0},
    {"third tone in the low group counts too", {4000, 3001, 0, 0, 4000, 0, 0, 0}, 0},
    // 4003 - 4003/4 = 3003, where 3*4003/4 would give 3002.
    {"limit is peak - peak/4, truncated", {4003, 0, 0, 0, 4003, 3003, 0, 0}, '1'},
    {"equal low maxima: lower row wins, column alone above limit",
     {0, 2000, 2000, 0, 0, 10000, 0, 0}, '5'},
    {"equal low maxima as peak: both count, column below limit",
     {0, 4000, 4000, 0, 1500, 0, 0, 0}, '4'},
    {"equal low maxima as peak: column above limit makes three",
     {0, 4000, 4000, 0, 3500, 0, 0, 0}, 0},
    {"equal high maxima: lower column wins", {10000, 0, 0, 0, 0, 2000, 0, 2000}, '2'},
    {"negative energies never pass", {-5, -5, -5, -5, -5, -5, -5, -5}, 0},
    {"strong group rows with silent columns", {100000, 0, 0, 0, 0, 0, 0, 0}, 0},
};

class ClassifierBoundary : public ::testing::TestWithParam<Case> {};

TEST_P(ClassifierBoundary, Verdict) {
    const Case& c = GetParam();
    EXPECT_EQ(show(karven::classify_block(c.energy)), show(c.expected)) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Table, ClassifierBoundary, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return "case" + std::to_string(info.index);
                         });

TEST(Classifier, KeyMapCoversEveryRowAndColumn) {
    const char* expected = "123A456B789C*0#D";
    for (int row = 0; row < 4; ++row) {
        for (int col = 4; col < 8; ++col) {
            int32_t e[8] = {};
            e[row] = 50000;
            e[col] = 40000;
            EXPECT_EQ(show(karven::classify_block(e)), show(expected[row * 4 + col - 4]))
                << "row " << row << " col " << col;
        }
    }
}

}  // namespace
