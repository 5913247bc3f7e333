// SPDX-License-Identifier: MIT
// The confirmed rule's spectrum kernels: every one against a DFT computed in
// double precision, against each other to the bit, and the block energies
// against a plain sum.  Seeded; KARVEN_TEST_SEED replays a run.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "confirm/goertzel.h"

namespace {

using karven::confirm::goertzel_kernels;
using karven::confirm::GoertzelKernels;
using karven::confirm::kLanes;
using karven::confirm::kHalfRows;
using karven::confirm::rows_length;

constexpr double kPi = 3.14159265358979323846;
// float arithmetic carried out at a higher precision (x87).
#if defined(FLT_EVAL_METHOD) && FLT_EVAL_METHOD != 0
constexpr bool kExcessPrecision = true;
#else
constexpr bool kExcessPrecision = false;
#endif

unsigned test_seed() {
    const char* s = std::getenv("KARVEN_TEST_SEED");
    const unsigned seed = s ? static_cast<unsigned>(std::strtoul(s, nullptr, 10)) : std::random_device{}();
    std::printf("goertzel_test seed %u (KARVEN_TEST_SEED=%u replays it)\n", seed, seed);
    return seed;
}

struct Input {
    std::vector<float> y, coeff;
    std::vector<double> w;  // the frequencies, radians a sample
};

// length samples of full-scale noise and tones, groups * kLanes frequencies
// across the band the confirmed rule looks at, 250 Hz to 3500 Hz at 8 kHz
// (its two ends included).  Towards 0 Hz and 4000 Hz the Goertzel
// recurrence loses precision, as it does for any recurrence of its kind.
Input make_input(std::mt19937& rng, int length, int groups) {
    constexpr double kLow = 2 * kPi * 250 / 8000, kHigh = 2 * kPi * 3500 / 8000;
    std::uniform_real_distribution<double> unit(-1, 1), band(kLow, kHigh);
    Input in;
    const double f = band(rng);
    for (int n = 0; n < length; ++n)
        in.y.push_back(static_cast<float>(0.5 * unit(rng) + 0.4 * std::sin(f * n)));
    for (int j = 0; j < groups * kLanes; ++j) {
        const double w = j == 0 ? kLow : j == 1 ? kHigh : band(rng);
        in.w.push_back(w);
        in.coeff.push_back(static_cast<float>(2 * std::cos(w)));
    }
    return in;
}

// |sum y[n] exp(-i w n)|, for the frequency the float coefficient stands for.
double dft_magnitude(const std::vector<float>& y, float coeff) {
    const double w = std::acos(std::fmax(-1.0, std::fmin(1.0, coeff / 2.0)));
    std::complex<double> sum = 0;
    for (size_t n = 0; n < y.size(); ++n) sum += static_cast<double>(y[n]) * std::polar(1.0, -w * static_cast<double>(n));
    return std::abs(sum);
}

double energy(const std::vector<float>& y) {
    double e = 0;
    for (float v : y) e += static_cast<double>(v) * v;
    return e;
}

// Float rounding over length samples, against the signal's scale.
double tolerance(const std::vector<float>& y) { return 2e-5 * std::sqrt(energy(y) * static_cast<double>(y.size())) + 1e-6; }

TEST(GoertzelKernels, BankMatchesTheDft) {
    std::mt19937 rng(test_seed());
    for (const GoertzelKernels* k = goertzel_kernels; k->name; ++k) {
        if (!k->available()) continue;
        for (int length : {0, 1, 2, 91, 184, 276, 277}) {
            for (int groups : {1, 2, 3, 4, 7, 8, 14}) {
                SCOPED_TRACE(testing::Message() << k->name << " kernel, " << length << " samples, " << groups
                                                << " groups");
                const Input in = make_input(rng, length, groups);
                std::vector<float> got(in.coeff.size(), -1.0f);
                k->bank(in.y.data(), length, in.coeff.data(), groups, got.data());
                for (size_t j = 0; j < got.size(); ++j)
                    ASSERT_NEAR(got[j], dft_magnitude(in.y, in.coeff[j]), tolerance(in.y)) << "lane " << j;
            }
        }
    }
}

TEST(GoertzelKernels, HalvesMatchTheDft) {
    std::mt19937 rng(test_seed());
    constexpr int kGroups = karven::confirm::kHalvesGroups;
    for (const GoertzelKernels* k = goertzel_kernels; k->name; ++k) {
        if (!k->available()) continue;
        for (int half : {1, 2, 3, 46, 138}) {
            SCOPED_TRACE(testing::Message() << k->name << " kernel, halves of " << half << " samples");
            const Input in = make_input(rng, 2 * half, kGroups);
            float step[kGroups * 3 * kLanes], got[kGroups * kLanes];
            for (int g = 0; g < kGroups; ++g)
                karven::confirm::goertzel_steps(in.coeff.data() + g * kLanes, half, step + g * 3 * kLanes);
            k->halves(in.y.data(), half, in.coeff.data(), step, got);
            for (int j = 0; j < kGroups * kLanes; ++j)
                ASSERT_NEAR(got[j], dft_magnitude(in.y, in.coeff[j]), tolerance(in.y)) << "lane " << j;
        }
    }
}

// The two blocks of a rows kernel and its 2 * kHalfRows rows.
struct RowsInput {
    std::vector<float> a, b, low, high;
};

RowsInput make_rows_input(std::mt19937& rng, int n) {
    std::uniform_real_distribution<float> unit(-1, 1);
    const int length = karven::confirm::rows_length(n);
    RowsInput in;
    for (auto* v : {&in.a, &in.b}) {
        v->resize(static_cast<size_t>(n));
        for (float& x : *v) x = unit(rng);
    }
    for (auto* v : {&in.low, &in.high}) {
        v->assign(static_cast<size_t>(kHalfRows * length), 0.0f);
        for (int r = 0; r < kHalfRows; ++r)
            for (int m = 0; m < n; ++m) (*v)[static_cast<size_t>(r * length + m)] = unit(rng);
    }
    return in;
}

// Every length from one lane group to past two, so that the masked last
// group of each size is met; the folded sums against plain sums over a and b.
TEST(GoertzelKernels, RowsAreFoldedDotProducts) {
    std::mt19937 rng(test_seed());
    for (const GoertzelKernels* k = goertzel_kernels; k->name; ++k) {
        if (!k->available()) continue;
        for (int n = 1; n <= 2 * kLanes + 1; ++n) {
            for (int big : {0, 92}) {
                const int len = n + big;
                SCOPED_TRACE(testing::Message() << k->name << " kernel, blocks of " << len << " samples");
                const RowsInput in = make_rows_input(rng, len);
                const int length = karven::confirm::rows_length(len);
                float got[2 * kHalfRows];
                k->rows(in.a.data(), in.b.data(), len, in.low.data(), in.high.data(), kHalfRows, got);
                for (int r = 0; r < 2 * kHalfRows; ++r) {
                    const float* row = (r < kHalfRows ? in.low.data() : in.high.data()) + (r % kHalfRows) * length;
                    const double sign = r % 2 == 0 ? 1 : -1;
                    double want = 0;
                    for (int m = 0; m < len; ++m)
                        want += (static_cast<double>(in.a[m]) + sign * in.b[len - 1 - m]) * row[m];
                    ASSERT_NEAR(got[r], want, 1e-5 * len) << "row " << r;
                }
                // Fewer rows from the same tables: each row's sum to the bit
                // (x87's extended precision excepted, whose roundings follow
                // the registers the compiler gives out: there to within the
                // rounding of float sums).
                for (const int kFew : {2, 4}) {
                    const int kFirst = kHalfRows - kFew;
                    float few[2 * kHalfRows];
                    k->rows(in.a.data(), in.b.data(), len, in.low.data() + kFirst * length,
                            in.high.data() + kFirst * length, kFew, few);
                    for (int r = 0; r < 2 * kFew; ++r) {
                        const float want = got[(r < kFew ? 0 : kHalfRows) + kFirst + r % kFew];
                        if (kExcessPrecision)
                            ASSERT_NEAR(few[r], want, 1e-5 * len) << "row " << r << " of " << kFew;
                        else
                            ASSERT_EQ(0, std::memcmp(&few[r], &want, sizeof want))
                                << "row " << r << " of " << kFew << ": got " << few[r] << ", expected " << want;
                    }
                }
            }
        }
    }
}

// The confirmed rule's results must not depend on the processor: every
// kernel computes the same operations in the same order.
TEST(GoertzelKernels, AllKernelsAgreeToTheBit) {
    std::mt19937 rng(test_seed());
    const GoertzelKernels& plain = goertzel_kernels[0];
    for (const GoertzelKernels* k = goertzel_kernels + 1; k->name; ++k) {
        if (!k->available()) {
            std::printf("kernel %s: not on this processor, not compared\n", k->name);
            continue;
        }
        for (int length : {1, 183, 276}) {
            SCOPED_TRACE(testing::Message() << k->name << " against " << plain.name << ", " << length << " samples");
            const Input in = make_input(rng, length, 14);
            std::vector<float> want(in.coeff.size()), got(in.coeff.size());
            plain.bank(in.y.data(), length, in.coeff.data(), 14, want.data());
            k->bank(in.y.data(), length, in.coeff.data(), 14, got.data());
            EXPECT_EQ(0, std::memcmp(want.data(), got.data(), want.size() * sizeof(float))) << "bank";

            constexpr int kGroups = karven::confirm::kHalvesGroups;
            const Input h = make_input(rng, 2 * 138, kGroups);
            float step[kGroups * 3 * kLanes], want_halves[kGroups * kLanes], got_halves[kGroups * kLanes];
            for (int g = 0; g < kGroups; ++g)
                karven::confirm::goertzel_steps(h.coeff.data() + g * kLanes, 138, step + g * 3 * kLanes);
            plain.halves(h.y.data(), 138, h.coeff.data(), step, want_halves);
            k->halves(h.y.data(), 138, h.coeff.data(), step, got_halves);
            EXPECT_EQ(0, std::memcmp(want_halves, got_halves, sizeof want_halves)) << "halves";

            const RowsInput r = make_rows_input(rng, 92);
            float want_rows[2 * kHalfRows], got_rows[2 * kHalfRows];
            plain.rows(r.a.data(), r.b.data(), 92, r.low.data(), r.high.data(), kHalfRows, want_rows);
            k->rows(r.a.data(), r.b.data(), 92, r.low.data(), r.high.data(), kHalfRows, got_rows);
            EXPECT_EQ(0, std::memcmp(want_rows, got_rows, sizeof want_rows)) << "rows";

            const float want_energy = plain.energy(in.y.data(), length), got_energy = k->energy(in.y.data(), length);
            EXPECT_EQ(0, std::memcmp(&want_energy, &got_energy, sizeof want_energy))
                << "energy: got " << got_energy << ", expected " << want_energy;

            const std::vector<float> w1 = make_input(rng, rows_length(length), 1).y,
                                     w2 = make_input(rng, rows_length(length), 1).y;
            float want_moments[4], got_moments[4];
            plain.moments(in.y.data(), length, w1.data(), w2.data(), want_moments);
            k->moments(in.y.data(), length, w1.data(), w2.data(), got_moments);
            EXPECT_EQ(0, std::memcmp(want_moments, got_moments, sizeof want_moments)) << "moments";

            std::vector<float> want_product(static_cast<size_t>(length)), got_product(want_product.size());
            plain.product(in.y.data(), w1.data(), length, want_product.data());
            k->product(in.y.data(), w1.data(), length, got_product.data());
            EXPECT_EQ(0, std::memcmp(want_product.data(), got_product.data(), want_product.size() * sizeof(float)))
                << "product";
        }
    }
}

TEST(GoertzelKernels, SumOfSquares) {
    std::mt19937 rng(test_seed());
    std::uniform_real_distribution<float> unit(-1, 1);
    for (const GoertzelKernels* k = goertzel_kernels; k->name; ++k) {
        if (!k->available()) continue;
        for (int n : {0, 1, 7, 8, 9, 92, 276}) {
            std::vector<float> x(static_cast<size_t>(n));
            for (float& v : x) v = unit(rng);
            EXPECT_NEAR(k->energy(x.data(), n), energy(x), 1e-5 * (energy(x) + 1)) << k->name << ", " << n << " samples";
            // moments(): the same sum of squares to the bit, and the sums
            // against 1 and two rows (zeros past n, which must not count).
            std::vector<float> w1(static_cast<size_t>(rows_length(n))), w2(w1.size());
            double want[4] = {0, 0, 0, 0};
            for (int m = 0; m < n; ++m) {
                w1[m] = unit(rng);
                w2[m] = unit(rng);
                want[1] += x[m];
                want[2] += static_cast<double>(x[m]) * w1[m];
                want[3] += static_cast<double>(x[m]) * w2[m];
            }
            float got[4];
            k->moments(x.data(), n, w1.data(), w2.data(), got);
            const float e = k->energy(x.data(), n);
            EXPECT_EQ(0, std::memcmp(&got[0], &e, sizeof e)) << k->name << ", " << n << " samples: moments' sum of squares";
            for (int j = 1; j < 4; ++j)
                EXPECT_NEAR(got[j], want[j], 1e-5 * (n + 1)) << k->name << ", " << n << " samples: moment " << j;
        }
    }
}

}  // namespace
