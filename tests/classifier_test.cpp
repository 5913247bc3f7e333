// SPDX-License-Identifier: MIT
// The classifier on the exact boundaries of each of its rules, and against
// the reference model on random energies.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

#include "analysis/classifier.h"
#include "reference_model.h"
#include "signals.h"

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

// Energies drawn where the rules' edges lie: ties, values about the minimum,
// pairs a factor of 8 or 16 apart and near three quarters of each other,
// negative ones and the 32-bit extremes (wrapped energies), so that every
// rule decides some of them both ways.
TEST(Classifier, AgreesWithTheReferenceOnRandomEnergies) {
    const uint32_t seed = sig::test_seed();
    std::printf("seed %u\n", seed);
    std::mt19937 rng(seed);
    const int32_t bases[] = {0, 1499, 1500, 1501, 3000, 4000, 4003, 12007, 12008, 24015, 24016, 90000};
    std::uniform_int_distribution<int> pick(0, 9), base(0, sizeof bases / sizeof bases[0] - 1), jitter(-3, 3),
        other(0, 7);
    std::uniform_int_distribution<int32_t> any(INT32_MIN, INT32_MAX);
    for (int round = 0; round < 1000000; ++round) {
        int32_t e[8];
        for (int32_t& v : e) {
            const int kind = pick(rng);
            v = kind < 7 ? bases[base(rng)] + jitter(rng) : kind < 9 ? -bases[base(rng)] : any(rng);
        }
        // Some then set against another: a twist limit's or the peak's
        // three quarters.
        for (int32_t& v : e) {
            const int kind = pick(rng);
            const int32_t o = e[other(rng)];
            if (kind == 0) v = o / 8 + jitter(rng);
            if (kind == 1) v = o / 16 + jitter(rng);
            if (kind == 2) v = o - o / 4 + jitter(rng);
        }
        ASSERT_EQ(show(karven::classify_block(e)), show(ref::classify(e)))
            << "seed " << seed << ", round " << round << ": energies " << e[0] << " " << e[1] << " " << e[2] << " "
            << e[3] << " " << e[4] << " " << e[5] << " " << e[6] << " " << e[7];
    }
}

}  // namespace
