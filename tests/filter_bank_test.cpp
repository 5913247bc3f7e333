// SPDX-License-Identifier: MIT
// The resonators against golden numbers and against the reference model.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "analysis/filter_bank.h"
#include "analysis/fixed_point.h"
#include "testing/reference_step.h"
#include "reference_model.h"
#include "signals.h"
#include "verdict_text.h"

namespace {

using Energies = std::array<int32_t, 8>;

karven::decoder_state_t fresh() {
    karven::decoder_state_t s{};
    karven::compute_coefficients(s);
    return s;
}

using Stepper = char (*)(karven::decoder_state_t&, int8_t);

// The two ways through the filter bank: the reference step, and the batched
// one the entry points run.
const struct {
    const char* name;
    Stepper step;
} kSteppers[] = {
    {"reference step", karven::step_sample},
    {"take_sample", [](karven::decoder_state_t& s, int8_t x) { return karven::take_sample(s, x); }},
};

// Feeds one block; returns the verdict of its last sample and checks that
// the 91 before it returned 0.
char run_block(karven::decoder_state_t& s, const std::vector<int8_t>& block,
               Stepper step = karven::step_sample) {
    EXPECT_EQ(block.size(), 92u);
    for (size_t k = 0; k + 1 < block.size(); ++k) {
        char v = step(s, block[k]);
        if (v != 0) {
            ADD_FAILURE() << "sample " << k << " returned " << show(v) << ", expected 0";
            return v;
        }
    }
    return step(s, block.back());
}

TEST(Coefficients, GoldenValuesTruncatedWithScale16383) {
    karven::decoder_state_t s{};
    karven::compute_coefficients(s);
    const int32_t golden[8] = {27977, 26954, 25699, 24217, 19071, 16323, 13083, 9314};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(s.coeff[i], golden[i]) << "tone " << i;
}

TEST(Coefficients, RecomputingTouchesNothingElse) {
    karven::decoder_state_t s = fresh();
    for (int i = 0; i < 8; ++i) s.q1[i] = i + 1, s.q2[i] = -i, s.energy[i] = 7 * i;
    s.sample_count = 33;
    s.verdict = '5';
    karven::decoder_state_t before = s;
    karven::compute_coefficients(s);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(s.coeff[i], before.coeff[i]) << "tone " << i;
        EXPECT_EQ(s.q1[i], before.q1[i]) << "tone " << i;
        EXPECT_EQ(s.q2[i], before.q2[i]) << "tone " << i;
        EXPECT_EQ(s.energy[i], before.energy[i]) << "tone " << i;
    }
    EXPECT_EQ(s.sample_count, before.sample_count);
    EXPECT_EQ(s.verdict, before.verdict);
}

// Golden blocks: fixed samples, energies and verdicts worked out by hand
// from the recurrence, independently of this code.
struct GoldenBlock {
    const char* name;
    std::vector<int8_t> samples;
    Energies energy;
    char verdict;
};

std::vector<GoldenBlock> golden_blocks() {
    return {
        {"silence", std::vector<int8_t>(92, 0), {0, 0, 0, 0, 0, 0, 0, 0}, 1},
        {"constant 30", std::vector<int8_t>(92, 30),
         {186, 1252, 2300, 1107, 162, 3436, 125, 420}, '8'},
        {"constant 127", std::vector<int8_t>(92, 127),
         {1181, 31705, 47976, 31323, 4442, 49085, 34, 15347}, '8'},
        // Not the mirror image of +127: truncation toward zero, not a shift.
        {"constant -128", std::vector<int8_t>(92, -128),
         {1202, 31793, 50178, 32116, 4735, 49850, 49, 14932}, '8'},
        {"alternating 127/-128",
         [] {
             std::vector<int8_t> v;
             for (int k = 0; k < 46; ++k) v.push_back(127), v.push_back(-128);
             return v;
         }(),
         {978, 878, 3517, 2555, 382, 12772, 287, 6257}, '8'},
        {"key 5, 770+1336 Hz, amplitude 50",
         {0,   72,  90,  48,  -10, -37, -23, -1,  -7,  -38, -55, -25, 43,  94,  83,  16,
          -57, -80, -48, 0,   20,  4,   -11, 7,   49,  72,  41,  -32, -92, -90, -29, 40,
          66,  41,  5,   -5,  15,  26,  -1,  -54, -86, -58, 18,  84,  91,  39,  -24, -48,
          -29, -3,  -6,  -32, -44, -11, 53,  94,  72,  -2,  -71, -85, -43, 10,  30,  13,
          -4,  10,  47,  62,  25,  -46, -96, -82, -14, 55,  74,  41,  -1,  -12, 6,   16,
          -9,  -56, -78, -42, 34,  92,  87,  27,  -38, -58, -33, -3},
         {222981, 5310257, 38241, 34874, 268378, 5278239, 153864, 35320}, '5'},
        // Triple products here reach about 2e11: they need 64 bits.
        {"key D, 941+1633 Hz, amplitude 63",
         {0,   103, 97,  9,   -46, -25, 2,   -29, -70, -31, 73,  124, 53,  -63, -99, -39,
          20,  12,  -14, 19,  82,  73,  -29, -120, -94, 15, 82,  52,  -1,  3,   33,  5,
          -75, -105, -23, 92, 114, 30,  -51, -48, -6,  -10, -51, -40, 49,  119, 74,  -46,
          -110, -62, 18, 33,  1,   5,   60,  74,  -6,  -108, -110, -6, 85,  75,  8,   -15,
          14,  13,  -52, -99, -44, 74,  124, 53,  -47, -69, -22, 2,   -29, -40, 26,  106,
          89,  -24, -113, -85, 7,  50,  21,  0,   36,  67,  13,  -89},
         {87952, 22255, 5090, 8117422, 8038, 3846, 88745, 8046975}, 'D'},
        {"single 697 Hz tone, amplitude 100", sig::tones({697}, 100, 92),
         {21064610, 612131, 214368, 62719, 3403, 16496, 71, 3054}, 1},
    };
}

TEST(FilterBank, GoldenBlocks) {
    for (const auto& stepper : kSteppers)
    for (const GoldenBlock& g : golden_blocks()) {
        SCOPED_TRACE(std::string(g.name) + ", " + stepper.name);
        karven::decoder_state_t s = fresh();
        EXPECT_EQ(show(run_block(s, g.samples, stepper.step)), show(g.verdict));
        for (int i = 0; i < 8; ++i) EXPECT_EQ(s.energy[i], g.energy[i]) << "tone " << i;
        for (int i = 0; i < 8; ++i) {
            EXPECT_EQ(s.q1[i], 0) << "q1 not cleared, tone " << i;
            EXPECT_EQ(s.q2[i], 0) << "q2 not cleared, tone " << i;
        }
        EXPECT_EQ(s.sample_count, 0);
    }
}

TEST(FilterBank, StepDividesTowardZeroNotByShift) {
    struct Probe {
        int32_t coeff, q1;
        int32_t expected;
    } probes[] = {
        {1, -100, 0},         // -100 / 16384 is 0, a shift gives -1
        {27977, -1, -1},      // -27977 / 16384 is -1, a shift gives -2
        {16384, -3, -3},      // exact: both agree
        {27977, 1, 1},
    };
    for (const Probe& p : probes) {
        karven::decoder_state_t s{};
        s.coeff[0] = p.coeff;
        s.q1[0] = p.q1;
        karven::step_sample(s, 0);
        EXPECT_EQ(s.q1[0], p.expected) << "coeff " << p.coeff << " q1 " << p.q1;
        EXPECT_EQ(s.q2[0], p.q1);
    }
}

TEST(FilterBank, EnergyDividesTheTripleProductBeforeSubtracting) {
    // q1^2 + q2^2 - (c*q1*q2)/16384 with a negative cross term that does not
    // divide evenly, and a cross term far past 32 bits.
    EXPECT_EQ(karven::tone_energy(27977, 3, -1), 9 + 1 + 5);   // -83931/16384 -> -5
    EXPECT_EQ(karven::tone_energy(27977, 3, 1), 9 + 1 - 5);
    EXPECT_EQ(karven::tone_energy(24217, 30000, 29000),
              static_cast<int32_t>(900000000LL + 841000000LL - 24217LL * 30000 * 29000 / 16384));
}

// Steady signals: the same verdict in every block.
struct SteadySignal {
    std::string name;
    std::vector<int8_t> samples;  // whole blocks
    char verdict;
};

std::vector<SteadySignal> steady_signals() {
    std::vector<SteadySignal> all;
    // A constant leaks most into the 852 and 1336 Hz bins: key 8 from
    // magnitude 30 on, and at 26 and 28.
    for (int v = -128; v <= 127; ++v) {
        const int mag = v < 0 ? -v : v;
        all.push_back({"constant " + std::to_string(v), std::vector<int8_t>(92 * 3, int8_t(v)),
                       (mag >= 30 || mag == 26 || mag == 28) ? '8' : char(1)});
    }
    // One DTMF tone alone is never a key, quiet or loud.
    for (int f : {697, 770, 852, 941, 1209, 1336, 1477, 1633})
        for (int amp : {10, 40, 127})
            all.push_back({std::to_string(f) + " Hz alone, amplitude " + std::to_string(amp),
                           sig::tones({double(f)}, amp, 92 * 4), 1});
    // 1000 Hz leaks into both the 941 Hz row and the 1209 Hz column.
    for (int amp = 21; amp <= 127; amp += 7)
        all.push_back({"1000 Hz, amplitude " + std::to_string(amp), sig::tones({1000}, amp, 92 * 5),
                       '*'});
    for (char key : std::string("0123456789*#ABCD"))
        all.push_back({std::string("key ") + key, sig::key(key, 40, 92 * 6, 17), key});
    return all;
}

TEST(FilterBank, SteadySignalsGiveTheSameVerdictInEveryBlock) {
    for (const SteadySignal& c : steady_signals()) {
        karven::decoder_state_t s = fresh();
        for (size_t b = 0; b < c.samples.size() / 92; ++b) {
            std::vector<int8_t> block(c.samples.begin() + 92 * b, c.samples.begin() + 92 * (b + 1));
            EXPECT_EQ(show(run_block(s, block)), show(c.verdict)) << c.name << ", block " << b;
        }
    }
}

TEST(FilterBank, MatchesReferenceOnRandomStreams) {
    const uint32_t seed = sig::test_seed();
    SCOPED_TRACE("seed " + std::to_string(seed) + " (rerun with KARVEN_TEST_SEED)");
    std::mt19937 rng(seed);
    karven::decoder_state_t s = fresh();
    ref::Decoder model;
    std::string keys = "0123456789*#ABCD";
    for (long n = 0; n < 200000;) {
        // Stretches of noise, of keys with noise, and of silence.
        int kind = rng() % 3, len = 1 + rng() % 500;
        char key = keys[rng() % keys.size()];
        double amp = 1 + rng() % 64, lo = 0, hi = 0;
        sig::key_freqs(key, lo, hi);
        for (int k = 0; k < len; ++k, ++n) {
            double v = kind == 0 ? double(int(rng() % 256) - 128)
                     : kind == 1 ? amp * (std::sin(2 * M_PI * lo * n / 8000) +
                                          std::sin(2 * M_PI * hi * n / 8000)) +
                                       int(rng() % 9) - 4
                                 : 0.0;
            int8_t x = sig::clip8(v);
            char got = karven::step_sample(s, x), want = model.step(x);
            ASSERT_EQ(show(got), show(want)) << "sample " << n;
            if (want > 0) {
                for (int i = 0; i < 8; ++i) ASSERT_EQ(s.energy[i], model.energy[i]) << "sample " << n;
            }
        }
    }
}

}  // namespace
