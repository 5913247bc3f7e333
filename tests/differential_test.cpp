// SPDX-License-Identifier: MIT
// The entry points' batched resonators against the straightforward step,
// verdict by verdict, with each resonator kernel forced in turn.
//
// The entry points are linked in and drive the process-wide decoder_state;
// the reference is the straightforward step on a record of its own.  init_dtmf_decoder
// must leave q1/q2 exactly where the reference has them, so they are
// compared after every restart, and the energies after every block.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "analysis/decoder_state.h"
#include "analysis/filter_bank.h"
#include "analysis/resonator_kernels.h"
#include "karven.h"
#include "testing/kernel_forcing.h"
#include "testing/kernel_runs.h"
#include "testing/reference_step.h"
#include "reference_model.h"
#include "signals.h"
#include "verdict_text.h"

namespace {

using karven::kernel_kind;

const char* name_of(kernel_kind k) { return karven::kernel_name(k); }

// The library's decoder, freshly loaded, against a reference record.
class Differential : public ::testing::TestWithParam<kernel_kind> {
protected:
    void SetUp() override {
        if (!karven::kernel_available(GetParam()))
            GTEST_SKIP() << name_of(GetParam()) << " is not available on this machine";
        ASSERT_TRUE(karven::force_kernel(GetParam()));
        karven::decoder_state = karven::decoder_state_t{};  // as at load
        karven::compute_coefficients(karven::decoder_state);
        ref_ = karven::decoder_state_t{};
        karven::compute_coefficients(ref_);
    }

    void restart() {
        init_dtmf_decoder();
        karven::compute_coefficients(ref_);
        ref_.sample_count = 0;
    }

    // One sample through both; false (with a failure) when they differ.
    bool step(int8_t x, const std::string& where) {
        const char got = decode_dtmf(x), want = karven::step_sample(ref_, x);
        if (got != want) {
            ADD_FAILURE() << where << ": sample " << x << " got " << show(got) << ", expected "
                          << show(want);
            return false;
        }
        if (want != 0) return same_fields(&karven::decoder_state_t::energy, "energy", where);
        return true;
    }

    bool same_fields(int32_t (karven::decoder_state_t::*field)[8], const char* what,
                     const std::string& where) {
        for (int i = 0; i < 8; ++i) {
            const int32_t got = (karven::decoder_state.*field)[i], want = (ref_.*field)[i];
            if (got != want) {
                ADD_FAILURE() << where << ": " << what << "[" << i << "] got " << got
                              << ", expected " << want;
                return false;
            }
        }
        return true;
    }

    // After a restart nothing is pending: q1/q2 must be the reference's.
    bool same_resonators(const std::string& where) {
        return same_fields(&karven::decoder_state_t::q1, "q1", where) &&
               same_fields(&karven::decoder_state_t::q2, "q2", where);
    }

    karven::decoder_state_t ref_{};
};

TEST_P(Differential, RestartAtEveryPointOfABlock) {
    // init_dtmf_decoder after k samples, for every k, so every number of
    // pending samples is flushed; then two full blocks.
    auto signal = sig::key('6', 55, 92 * 3 + 91, 5);
    for (int k = 0; k <= 92; ++k) {
        SetUp();
        const std::string where = "restart after " + std::to_string(k) + " samples";
        size_t n = 0;
        for (; n < static_cast<size_t>(k); ++n) ASSERT_TRUE(step(signal[n], where));
        restart();
        ASSERT_TRUE(same_resonators(where));
        for (; n < static_cast<size_t>(k) + 2 * 92; ++n) ASSERT_TRUE(step(signal[n], where));
    }
}

TEST_P(Differential, LongRandomStreamsWithRestartsAndSetL) {
    const uint32_t seed = sig::test_seed();
    SCOPED_TRACE(std::string(name_of(GetParam())) + " kernel, seed " + std::to_string(seed) +
                 " (rerun with KARVEN_TEST_SEED)");
    std::mt19937 rng(seed);
    const std::string keys = "0123456789*#ABCD";
    int32_t widest = 0;
    long n = 0;
    while (n < 400000) {
        // Stretches of full-scale noise, noisy keys, silence and constants;
        // some with init_dtmf_decoder so often that no block completes and
        // the resonators grow until they wrap.
        const int kind = static_cast<int>(rng() % 4), len = 1 + static_cast<int>(rng() % 700);
        const bool storm = rng() % 8 == 0;
        double lo = 0, hi = 0;
        sig::key_freqs(keys[rng() % keys.size()], lo, hi);
        const double amp = 1 + rng() % 64;
        const int constant = static_cast<int>(rng() % 256) - 128;
        int restart_at = 1 + static_cast<int>(rng() % 91);
        for (int k = 0; k < (storm ? 20 * len : len); ++k, ++n) {
            const double v = kind == 0 ? double(int(rng() % 256) - 128)
                           : kind == 1 ? amp * (std::sin(2 * M_PI * lo * n / 8000) +
                                                std::sin(2 * M_PI * hi * n / 8000)) +
                                             int(rng() % 9) - 4
                           : kind == 2 ? 0.0
                                       : double(constant);
            const unsigned op = rng() % 1000;
            const std::string where = "sample " + std::to_string(n);
            if ((storm && ref_.sample_count >= restart_at) || op < 3) {
                restart();
                restart_at = 1 + static_cast<int>(rng() % 91);
                ASSERT_TRUE(same_resonators(where + ", after init_dtmf_decoder"));
            } else if (op < 10) {
                set_l(static_cast<int32_t>(rng()));
            }
            ASSERT_TRUE(step(sig::clip8(v), where));
            for (int i = 0; i < 8; ++i) {
                const int32_t m = ref_.q1[i] < 0 ? -(ref_.q1[i] + 1) : ref_.q1[i];
                if (m > widest) widest = m;
            }
        }
    }
    // The stream reached the resonator values the fast routes cannot take.
    EXPECT_GT(widest, 32767);
}

// Impulse response of tone i's resonator, h[0..n): a unit sample's trace
// in q1 under the linear recurrence the fixed-point one rounds.
std::vector<double> impulse_response(int tone, int n) {
    const double a = ref::coefficient(tone) / 16384.0;
    std::vector<double> h(n);
    for (int k = 0; k < n; ++k) h[k] = k == 0 ? 1 : k == 1 ? a : a * h[k - 1] - h[k - 2];
    return h;
}

// The input that drives tone i's q1 furthest after n samples: full scale
// with the sign of the impulse response, time-reversed.
std::vector<int8_t> worst_case_input(int tone, int n) {
    const std::vector<double> h = impulse_response(tone, n);
    std::vector<int8_t> x(n);
    for (int k = 0; k < n; ++k) x[k] = h[n - 1 - k] >= 0 ? 127 : -128;
    return x;
}

TEST_P(Differential, FreshBlocksStayWithinTheRangeBound) {
    // The SIMD kernels skip the 16-bit range check on blocks that start from
    // cleared resonators.  The bound behind that: each step rounds by less
    // than 1, so |q| <= (128 + 1) * sum |h[k]| over the block's 92 samples.
    // It must hold with room to spare, and the worst-case input of every
    // tone -- for each end point of the block -- must stay within it and
    // decode exactly.
    for (int tone = 0; tone < 8; ++tone) {
        const std::vector<double> h = impulse_response(tone, 92);
        double bound = 0;
        for (double v : h) bound += 129 * std::fabs(v);
        EXPECT_LT(bound, 16384) << "tone " << tone << ": the bound leaves under 2x of 16 bits";
        for (int end : {30, 61, 91, 92}) {
            SetUp();
            const std::string where = "tone " + std::to_string(tone) + ", worst case for sample " +
                                      std::to_string(end);
            std::vector<int8_t> x = worst_case_input(tone, end);
            x.resize(92, 0);
            int32_t widest = 0;
            for (size_t n = 0; n < x.size(); ++n) {
                ASSERT_TRUE(step(x[n], where));
                for (int i = 0; i < 8; ++i) widest = std::max(widest, std::abs(ref_.q1[i]));
            }
            EXPECT_LE(widest, bound) << where;
            if (end == 92) {
                EXPECT_GT(widest, bound / 2) << where << ": not near the worst case";
            }
        }
    }
}

TEST_P(Differential, WorstCaseGrowthWithNoCompletedBlock) {
    // init_dtmf_decoder every 91 samples: no block completes, the resonators
    // are never cleared, and a worst-case input drives each tone past 16
    // bits (where the SIMD kernels must hand over) and on past 32.  Every
    // restart compares q1/q2; every 4000 samples one block may complete.
    for (int tone = 0; tone < 8; ++tone) {
        SetUp();
        const std::vector<int8_t> x = worst_case_input(tone, 8000);
        bool past16 = false, past32 = false;
        for (int n = 0; n < 8000; ++n) {
            const std::string where = "tone " + std::to_string(tone) + ", sample " + std::to_string(n);
            if (ref_.sample_count == 91 && n % 4000 < 3900) {
                restart();
                ASSERT_TRUE(same_resonators(where + ", after init_dtmf_decoder"));
            }
            ASSERT_TRUE(step(x[n], where));
            const int64_t q = ref_.q1[tone];
            past16 = past16 || q > 32767 || q < -32768;
            past32 = past32 || std::llabs(int64_t(ref_.coeff[tone]) * q) > INT32_MAX;
        }
        EXPECT_TRUE(past16) << "tone " << tone << " never left 16 bits";
        EXPECT_TRUE(past32) << "tone " << tone << " never wrapped a product";
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, Differential,
                         ::testing::Values(kernel_kind::portable, kernel_kind::sse2,
                                           kernel_kind::avx2),
                         [](const ::testing::TestParamInfo<kernel_kind>& p) {
                             return std::string(name_of(p.param));
                         });

// The SIMD kernels, each against the portable one, at the edges of their
// fast route.
class FastRoute : public ::testing::TestWithParam<kernel_kind> {
protected:
    void SetUp() override {
        if (!karven::kernel_available(GetParam()))
            GTEST_SKIP() << name_of(GetParam()) << " is not available on this machine";
        karven::compute_coefficients(coefficients_);
    }
    karven::decoder_state_t coefficients_{};
};

TEST_P(FastRoute, AgreesWithThePortableKernelAtItsEdges) {
    // The SIMD kernels are exact only for 16-bit resonator values and
    // coefficients of 0..32767; just past either edge they must hand over to
    // the portable kernel.  One tone at a time starts at the edge value.
    struct Case {
        const char* what;
        int32_t q1, q2, coeff;  // coeff 0: the real one
    };
    const Case cases[] = {
        {"largest 16-bit q1", 32767, 0, 0},       {"q1 one past it", 32768, 0, 0},
        {"smallest 16-bit q1", -32768, 0, 0},     {"q1 one below it", -32769, 0, 0},
        {"q1 past 17 bits", 98303, -98303, 0},    {"q1 at INT32_MAX", INT32_MAX, INT32_MIN, 0},
        {"q1 at INT32_MIN", INT32_MIN, INT32_MAX, 0}, {"q2 far out, q1 small", 3, INT32_MIN, 0},
        {"coefficient 32767", 20000, -20000, 32767}, {"coefficient 32768", 20000, -20000, 32768},
        {"coefficient 0", -20000, 100, 1},         {"negative coefficient", -20000, 100, -5},
    };
    const int32_t samples[8] = {127, -128, 127, -128, 0, 1, -1, 64};
    const karven::resonator_kernel kernel = karven::runs_of(GetParam()).run;
    for (const Case& c : cases) {
        for (int tone = 0; tone < 8; ++tone) {
            for (int n = 1; n <= 8; ++n) {
                int32_t coeff[8], q1[8], q2[8];
                for (int i = 0; i < 8; ++i) coeff[i] = coefficients_.coeff[i], q1[i] = 100 * i - 350, q2[i] = -7 * i;
                q1[tone] = c.q1, q2[tone] = c.q2;
                if (c.coeff) coeff[tone] = c.coeff == 1 ? 0 : c.coeff;
                int32_t w1[8], w2[8];
                std::copy(q1, q1 + 8, w1);
                std::copy(q2, q2 + 8, w2);
                karven::run_portable(coeff, w1, w2, samples, n);
                if (!kernel(coeff, q1, q2, samples, n)) karven::run_portable(coeff, q1, q2, samples, n);
                for (int i = 0; i < 8; ++i) {
                    ASSERT_EQ(q1[i], w1[i]) << c.what << ", tone " << tone << ", " << n
                                            << " samples: q1[" << i << "]";
                    ASSERT_EQ(q2[i], w2[i]) << c.what << ", tone " << tone << ", " << n
                                            << " samples: q2[" << i << "]";
                }
            }
        }
    }
}

// The same edges in one set of several run side by side: that set alone is
// handed over, the others keep the fast route, and each ends as the portable
// kernel leaves it.
TEST_P(FastRoute, ChainsAgreeWithThePortableKernelAtTheEdges) {
    struct Case {
        const char* what;
        int32_t q1, q2;
    };
    const Case cases[] = {{"none at an edge", 100, -100},        {"largest 16-bit q1", 32767, 0},
                          {"q1 one past it", 32768, 0},           {"q1 one below -32768", -32769, 0},
                          {"q1 at INT32_MAX", INT32_MAX, INT32_MIN}, {"q2 far out", 3, INT32_MIN}};
    const int32_t samples[4][9] = {{127, -128, 127, -128, 0, 1, -1, 64, 5},
                                   {-128, -128, -128, 127, 127, 127, 0, 0, 9},
                                   {1, 2, 3, 4, 5, 6, 7, 8, 9},
                                   {0, 0, 0, 0, 0, 0, 0, 0, 0}};
    const karven::chains_kernel kernel = karven::runs_of(GetParam()).run_chains;
    for (const Case& c : cases) {
        for (int chains = 1; chains <= karven::kMaxChains; ++chains) {
            for (int edge = 0; edge < chains; ++edge) {
                for (int n : {1, 9}) {
                    int32_t q1[4][8], q2[4][8], w1[4][8], w2[4][8];
                    int32_t* p1[4];
                    int32_t* p2[4];
                    const int32_t* px[4];
                    for (int j = 0; j < chains; ++j) {
                        for (int i = 0; i < 8; ++i) q1[j][i] = 100 * i - 350 + j, q2[j][i] = -7 * i - j;
                        if (j == edge) q1[j][3] = c.q1, q2[j][3] = c.q2;
                        std::copy(q1[j], q1[j] + 8, w1[j]);
                        std::copy(q2[j], q2[j] + 8, w2[j]);
                        karven::run_portable(coefficients_.coeff, w1[j], w2[j], samples[j], n);
                        p1[j] = q1[j], p2[j] = q2[j], px[j] = samples[j];
                    }
                    const unsigned done =
                        kernel(coefficients_.coeff, chains, p1, p2, px, n, karven::range_check::checked);
                    for (int j = 0; j < chains; ++j) {
                        if (!((done >> j) & 1u)) karven::run_portable(coefficients_.coeff, q1[j], q2[j], samples[j], n);
                        for (int i = 0; i < 8; ++i) {
                            ASSERT_EQ(q1[j][i], w1[j][i]) << c.what << " in set " << edge << " of " << chains << ", "
                                                          << n << " samples: set " << j << " q1[" << i << "]";
                            ASSERT_EQ(q2[j][i], w2[j][i]) << c.what << " in set " << edge << " of " << chains << ", "
                                                          << n << " samples: set " << j << " q2[" << i << "]";
                        }
                    }
                    // A set at no edge always takes the fast route.
                    for (int j = 0; j < chains; ++j) {
                        if (j != edge || c.q1 == 100) {
                            EXPECT_TRUE((done >> j) & 1u) << c.what << ": set " << j << " of " << chains;
                        }
                    }
                }
            }
        }
    }
}

// Unchecked, from cleared resonators over up to a block of samples: the
// inputs that drive a tone's resonator hardest (a square wave at its
// frequency, full scale) and random ones, each set with its own.
TEST_P(FastRoute, UncheckedChainsAgreeFromClearedResonators) {
    const uint32_t seed = sig::test_seed();
    SCOPED_TRACE(std::string(name_of(GetParam())) + " kernel, seed " + std::to_string(seed) +
                 " (rerun with KARVEN_TEST_SEED)");
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> sample(-128, 127);
    const karven::chains_kernel kernel = karven::runs_of(GetParam()).run_chains;
    for (int round = 0; round < 200; ++round) {
        const int chains = 1 + round % karven::kMaxChains;
        const int n = round < 8 ? karven::kBlockSamples : 1 + static_cast<int>(rng() % karven::kBlockSamples);
        int32_t x[4][karven::kBlockSamples], q1[4][8] = {}, q2[4][8] = {}, w1[4][8] = {}, w2[4][8] = {};
        int32_t* p1[4];
        int32_t* p2[4];
        const int32_t* px[4];
        for (int j = 0; j < chains; ++j) {
            const int tone = (round + j) % 8;
            const double w = 2 * 3.14159265358979323846 * karven::tone_freq[tone] / 8000;
            for (int k = 0; k < n; ++k)
                x[j][k] = round < 8 ? (std::cos(w * k) >= 0 ? 127 : -128) : sample(rng);
            karven::run_portable(coefficients_.coeff, w1[j], w2[j], x[j], n);
            p1[j] = q1[j], p2[j] = q2[j], px[j] = x[j];
        }
        const unsigned done = kernel(coefficients_.coeff, chains, p1, p2, px, n, karven::range_check::unchecked);
        ASSERT_EQ(done, (1u << chains) - 1) << "round " << round;
        for (int j = 0; j < chains; ++j)
            for (int i = 0; i < 8; ++i) {
                ASSERT_EQ(q1[j][i], w1[j][i]) << "round " << round << ", set " << j << " of " << chains << ", " << n
                                              << " samples: q1[" << i << "]";
                ASSERT_EQ(q2[j][i], w2[j][i]) << "round " << round << ", set " << j << " of " << chains << ", " << n
                                              << " samples: q2[" << i << "]";
            }
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, FastRoute, ::testing::Values(kernel_kind::sse2, kernel_kind::avx2),
                         [](const ::testing::TestParamInfo<kernel_kind>& p) {
                             return std::string(name_of(p.param));
                         });

}  // namespace
