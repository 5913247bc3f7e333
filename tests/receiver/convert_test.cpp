// SPDX-License-Identifier: MIT
// The receiver's int16, float and double conversions against karven-scan's
// to_s8: every int16 value, and floats around every rounding tie, the clip
// edges, NaN, the infinities, subnormals and huge values; each set of
// conversions this build has, where the processor runs it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "dtmf_signal.h"
#include "receiver/convert.h"
#include "signals.h"

namespace {

using karven::receiver::Conversions;
using karven::receiver::ConvertCounts;

// Runs check once for each set of conversions the processor runs.
template <typename Check>
void for_each_set(Check check) {
    for (const Conversions* c = karven::receiver::conversions; c->name; ++c) {
        if (!c->available()) {
            std::printf("conversions %s: not run, the processor lacks them\n", c->name);
            continue;
        }
        SCOPED_TRACE(std::string("conversions ") + c->name);
        check(*c);
    }
}

// to_s8 counts NaN as clipped; the receiver counts it apart.
struct Expected {
    int8_t value;
    bool clipped, nan;
};
Expected reference(double x) {
    bool clip = false;
    const int8_t v = karven::common::to_s8(x, &clip);
    const bool nan = x != x;
    return {v, clip && !nan, nan};
}

TEST(Convert, EveryInt16) {
    std::vector<int16_t> all;
    for (int v = -32768; v <= 32767; ++v) all.push_back(static_cast<int16_t>(v));
    for_each_set([&](const Conversions& with) {
        std::vector<int32_t> out(all.size()), out_full(all.size());
        std::vector<float> full(all.size());
        ConvertCounts counts, full_counts;
        with.s16(all.data(), out.data(), all.size(), counts);
        with.s16_full(all.data(), out_full.data(), full.data(), all.size(), full_counts);
        uint64_t clipped = 0;
        for (size_t k = 0; k < all.size(); ++k) {
            const Expected e = reference(all[k] / 32768.0);
            ASSERT_EQ(out[k], e.value) << "int16 " << all[k];
            ASSERT_EQ(out_full[k], e.value) << "int16 " << all[k] << " converted with its full scale";
            ASSERT_EQ(full[k], static_cast<float>(all[k] / 32768.0)) << "int16 " << all[k] << " in full scale";
            clipped += e.clipped;
        }
        EXPECT_EQ(counts.clipped, clipped);
        EXPECT_EQ(full_counts.clipped, clipped) << "converted with the full scale";
        EXPECT_EQ(counts.not_a_number, 0u);
        // Again in pieces of every length from 1 to 40, so that each
        // vector loop ends on every remainder and starts off its alignment,
        // alone and with the full scale.
        std::vector<int32_t> pieces(all.size()), both(all.size());
        std::vector<float> both_full(all.size());
        ConvertCounts piece_counts, both_counts;
        for (size_t k = 0, length = 1; k < all.size(); k += length, length = length % 40 + 1) {
            const size_t m = length < all.size() - k ? length : all.size() - k;
            with.s16(all.data() + k, pieces.data() + k, m, piece_counts);
            with.s16_full(all.data() + k, both.data() + k, both_full.data() + k, m, both_counts);
        }
        for (size_t k = 0; k < all.size(); ++k) {
            ASSERT_EQ(pieces[k], out[k]) << "int16 " << all[k] << " in pieces";
            ASSERT_EQ(both[k], out[k]) << "int16 " << all[k] << " converted with its full scale, in pieces";
            ASSERT_EQ(both_full[k], full[k]) << "int16 " << all[k] << " in full scale, in pieces";
        }
        EXPECT_EQ(piece_counts.clipped, clipped) << "in pieces";
        EXPECT_EQ(both_counts.clipped, clipped) << "converted with the full scale, in pieces";
    });
}

TEST(Convert, EveryInt8) {
    std::vector<int8_t> all;
    for (int v = -128; v <= 127; ++v) all.push_back(static_cast<int8_t>(v));
    for_each_set([&](const Conversions& with) {
        std::vector<int32_t> out(all.size()), out_full(all.size());
        std::vector<float> full(all.size());
        ConvertCounts counts;
        with.s8(all.data(), out.data(), all.size(), counts);
        with.s8_full(all.data(), out_full.data(), full.data(), all.size(), counts);
        for (size_t k = 0; k < all.size(); ++k) {
            ASSERT_EQ(out[k], all[k]) << "int8 " << int{all[k]};
            ASSERT_EQ(out_full[k], all[k]) << "int8 " << int{all[k]} << " converted with its full scale";
            ASSERT_EQ(full[k], all[k] / 128.0f) << "int8 " << int{all[k]} << " in full scale";
        }
        EXPECT_EQ(counts.clipped, 0u);
    });
}

// Floats whose conversion is easy to get wrong: each tie k + 0.5 and its
// neighbours one ulp away, the clip edges, the special values.
std::vector<float> hard_floats() {
    std::vector<float> v;
    for (int k = -140; k <= 140; ++k) {
        const float tie = (k + 0.5f) / 128;
        const float whole = k / 128.0f;
        for (float c : {tie, whole}) {
            v.push_back(c);
            v.push_back(std::nextafter(c, 1e9f));
            v.push_back(std::nextafter(c, -1e9f));
        }
    }
    const float inf = std::numeric_limits<float>::infinity();
    for (float c : {0.0f, -0.0f, inf, -inf, std::numeric_limits<float>::quiet_NaN(),
                    -std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::max(),
                    -std::numeric_limits<float>::max(), std::numeric_limits<float>::min(),
                    std::numeric_limits<float>::denorm_min(), -std::numeric_limits<float>::denorm_min(),
                    1e20f, -1e20f, 65536.0f, 16777216.0f, -16777217.0f, 3.0e9f, -3.0e9f})
        v.push_back(c);
    return v;
}

// " (bits 0x...)" of a float, for failure messages; doubles print as they are.
std::string bits(float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    char text[32];
    std::snprintf(text, sizeof text, " (bits 0x%x)", b);
    return text;
}
std::string bits(double) { return ""; }

// Full scale keeps a float as it is, NaN as 0; a double rounds to float.
float full_scale(double x) { return x != x ? 0.0f : static_cast<float>(x); }

// The float or double conversions of every set against the reference.
template <typename T>
void check_reals(const std::vector<T>& x, const char* what) {
    constexpr bool is_float = sizeof(T) == sizeof(float);
    const char* type = is_float ? "float" : "double";
    for_each_set([&](const Conversions& with) {
        std::vector<int32_t> out(x.size()), out_full(x.size());
        std::vector<float> full(x.size());
        ConvertCounts counts, full_counts;
        if constexpr (is_float) {
            with.f32(x.data(), out.data(), x.size(), counts);
            with.f32_full(x.data(), out_full.data(), full.data(), x.size(), full_counts);
        } else {
            with.f64(x.data(), out.data(), x.size(), counts);
            with.f64_full(x.data(), out_full.data(), full.data(), x.size(), full_counts);
        }
        uint64_t clipped = 0, nan = 0;
        for (size_t k = 0; k < x.size(); ++k) {
            const Expected e = reference(x[k]);
            ASSERT_EQ(out[k], e.value) << what << ": " << type << " " << x[k] << bits(x[k]);
            ASSERT_EQ(out_full[k], e.value) << what << ": " << type << " " << x[k] << bits(x[k])
                                            << " converted with its full scale";
            ASSERT_EQ(full[k], full_scale(x[k])) << what << ": " << type << " " << x[k] << " in full scale";
            clipped += e.clipped;
            nan += e.nan;
        }
        EXPECT_EQ(counts.clipped, clipped) << what;
        EXPECT_EQ(counts.not_a_number, nan) << what;
        EXPECT_EQ(full_counts.clipped, clipped) << what << ", converted with the full scale";
        EXPECT_EQ(full_counts.not_a_number, nan) << what << ", converted with the full scale";
    });
}

TEST(Convert, FloatTiesEdgesAndSpecials) {
    check_reals(hard_floats(), "hard cases");
    std::vector<double> d;
    for (float f : hard_floats()) d.push_back(f);
    for (double c : {1e300, -1e300, std::numeric_limits<double>::denorm_min(), 4503599627370497.0,
                     std::nextafter(0.5 / 128, 1.0), std::nextafter(0.5 / 128, 0.0)})
        d.push_back(c);
    check_reals(d, "hard cases");
}

// Under the sanitizers, ten or more times slower, the sweeps below take
// every kSweepSample-th piece of bit patterns: what they check there is
// memory and undefined behaviour, which the sample meets as well; the plain
// build sweeps them all.
#if defined(KARVEN_TESTS_SANITIZED)
constexpr uint32_t kSweepSample = 8;
#else
constexpr uint32_t kSweepSample = 1;
#endif

// Every float in [-2, 2] would take minutes; every 211th bit pattern there,
// plus random bit patterns over the whole range, covers the same ground.
TEST(Convert, ManyFloats) {
    const uint32_t seed = sig::test_seed();
    std::printf("seed %u\n", seed);
    std::mt19937 rng(seed);
    std::vector<float> x;
    for (uint32_t bits = 0; bits < 0x40000000u; bits += 211 * kSweepSample) {  // 0 .. 2.0
        float f;
        std::memcpy(&f, &bits, 4);
        x.push_back(f);
        x.push_back(-f);
    }
    for (uint32_t k = 0; k < 1000000 / kSweepSample; ++k) {
        const uint32_t bits = static_cast<uint32_t>(rng());
        float f;
        std::memcpy(&f, &bits, 4);
        x.push_back(f);
    }
    check_reals(x, "swept and random bit patterns");
    std::vector<double> d(x.begin(), x.end());
    std::uniform_real_distribution<double> u(-1.2, 1.2);
    for (uint32_t k = 0; k < 1000000 / kSweepSample; ++k) d.push_back(u(rng));
    check_reals(d, "floats as doubles and random doubles");
}

}  // namespace

namespace {

// Every float bit pattern (a sample under the sanitizers, above), each set
// against the plain loops: the same 8-bit values, full-scale floats (to the
// bit) and counts.  The patterns are split over threads, 2^16 at a time,
// the plain loops' results made once for every set.
TEST(Convert, EveryFloatBitPattern) {
    std::vector<const Conversions*> sets;
    for_each_set([&](const Conversions& with) {
        if (&with != &karven::receiver::conversions[0]) sets.push_back(&with);
    });
    if (sets.empty()) GTEST_SKIP() << "no set but the plain loops";
    const Conversions& plain = karven::receiver::conversions[0];
    constexpr uint32_t kPiece = 1u << 16;
    const unsigned threads = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
    std::atomic<uint64_t> next{0};
    std::vector<std::atomic<uint64_t>> first_bad(sets.size());
    for (auto& b : first_bad) b = ~uint64_t{0};
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            std::vector<float> x(kPiece), full(kPiece), want_full(kPiece);
            std::vector<int32_t> out(kPiece), out_full(kPiece), want(kPiece);
            for (uint64_t start; (start = next.fetch_add(kPiece * kSweepSample)) < (uint64_t{1} << 32);) {
                for (uint32_t i = 0; i < kPiece; ++i) {
                    const uint32_t bits = static_cast<uint32_t>(start) + i;
                    std::memcpy(&x[i], &bits, 4);
                }
                ConvertCounts ref;
                plain.f32_full(x.data(), want.data(), want_full.data(), kPiece, ref);
                for (size_t s = 0; s < sets.size(); ++s) {
                    ConvertCounts got, got_full;
                    sets[s]->f32(x.data(), out.data(), kPiece, got);
                    sets[s]->f32_full(x.data(), out_full.data(), full.data(), kPiece, got_full);
                    const bool same = std::memcmp(out.data(), want.data(), kPiece * 4) == 0 &&
                                      std::memcmp(out_full.data(), want.data(), kPiece * 4) == 0 &&
                                      std::memcmp(full.data(), want_full.data(), kPiece * 4) == 0 &&
                                      got.clipped == ref.clipped && got.not_a_number == ref.not_a_number &&
                                      got_full.clipped == ref.clipped && got_full.not_a_number == ref.not_a_number;
                    uint64_t b = first_bad[s].load();
                    while (!same && start < b && !first_bad[s].compare_exchange_weak(b, start)) {
                    }
                }
            }
        });
    for (std::thread& t : pool) t.join();
    for (size_t s = 0; s < sets.size(); ++s)
        EXPECT_EQ(first_bad[s].load(), ~uint64_t{0})
            << "conversions " << sets[s]->name << ": the 2^16 bit patterns from 0x" << std::hex << first_bad[s].load()
            << " differ from the plain loops'";
}

}  // namespace
