// SPDX-License-Identifier: MIT
// The minimum-delay resampler's filter, as the receiver runs it: sines in,
// and what comes out at 8000 Hz.  In the passband the sine comes out at its
// level and at its own time (the filter's delay is latency, not a shift of
// positions); beyond it, what is left (aliases, images) is at least 60 dB
// down; and an output leaves within the filter's half length.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "receiver/fir_dot.h"
#include "receiver/fir_resampler.h"

using karven::receiver::FirResampler;

namespace {

constexpr double kPi = 3.14159265358979323846;

struct Fit {
    double gain_db;    // of the sine at its own frequency, when below 4000 Hz
    double phase_deg;  // its phase against the input's at the same time
    double rest_db;    // everything else, against the input's level
};

// A sine of frequency f at rate through the filter, fed in odd buffers; the
// output fitted, after the first 20 ms, to a sine of the same frequency.
Fit through(int rate, double f) {
    FirResampler r;
    EXPECT_TRUE(r.open(rate));
    const size_t n = static_cast<size_t>(rate) / 4;
    std::vector<float> x(n), y(n * 8000 / static_cast<size_t>(rate) + 16);
    for (size_t i = 0; i < n; ++i) x[i] = static_cast<float>(0.5 * std::sin(2 * kPi * f * static_cast<double>(i) / rate));
    size_t out = 0;
    const size_t sizes[] = {1, 7, 160, 3, 441};
    for (size_t k = 0, i = 0; k < n; ++i) {
        const size_t m = std::min(sizes[i % 5], n - k);
        size_t used = 0;
        out += r.process(x.data() + k, m, y.data() + out, y.size() - out, &used);
        EXPECT_EQ(used, m);
        k += m;
    }
    r.close();
    // Least squares on sin and cos at f over the outputs from 20 ms to the
    // end (all the filter's taps then hold the sine).
    double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0, yy = 0;
    const bool in_band = f < 4000;
    size_t count = 0;
    for (size_t k = 160; k < out; ++k) {
        const double t = 2 * kPi * f * static_cast<double>(k) / 8000;
        const double s = in_band ? std::sin(t) : 0, c = in_band ? std::cos(t) : 0;
        ss += s * s;
        sc += s * c;
        cc += c * c;
        ys += y[k] * s;
        yc += y[k] * c;
        yy += static_cast<double>(y[k]) * y[k];
        ++count;
    }
    Fit fit{-999, 0, 0};
    double explained = 0;
    if (in_band) {
        const double det = ss * cc - sc * sc;
        const double a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det;
        fit.gain_db = 20 * std::log10(std::hypot(a, b) / 0.5);
        fit.phase_deg = std::atan2(b, a) * 180 / kPi;
        explained = a * ys + b * yc;
    }
    const double rest = std::max(yy - explained, 1e-30) / static_cast<double>(count);
    fit.rest_db = 10 * std::log10(rest / (0.5 * 0.5 / 2));
    return fit;
}

const int kRates[] = {4000, 5512, 6000, 7350, 8001, 11025, 16000, 22050, 32000, 44100, 48000, 96000, 192000};

TEST(MinimumDelayResampler, TheTonesPassAtTheirLevelAndTime) {
    // The DTMF tones at their limits (+-1.5 %), and the passband's end.
    const double tones[] = {697 * 0.985, 770, 852, 941, 1209, 1336, 1477, 1633 * 1.015};
    for (int rate : kRates) {
        std::vector<double> freqs(std::begin(tones), std::end(tones));
        freqs.push_back(std::min(2700.0, 0.45 * rate));  // the passband's end
        for (double f : freqs) {
            const Fit fit = through(rate, f);
            EXPECT_NEAR(fit.gain_db, 0, 0.05) << rate << " Hz, " << f << " Hz: gain";
            EXPECT_NEAR(fit.phase_deg, 0, 0.5) << rate << " Hz, " << f << " Hz: phase (time) against the input's";
            EXPECT_LT(fit.rest_db, -60) << rate << " Hz, " << f << " Hz: aliases or images";
        }
    }
}

TEST(MinimumDelayResampler, NothingFromTheStopband) {
    for (int rate : kRates) {
        if (rate < 8000) continue;  // upsampling: its images are checked above
        double worst = -999, at = 0;
        for (double f = 4000; f < rate / 2.0; f += rate / 2.0 > 24000 ? 997 : 97) {
            const double rest = through(rate, f).rest_db;
            if (rest > worst) worst = rest, at = f;
        }
        std::printf("%6d Hz: the stopband at most %.1f dB (at %.0f Hz)\n", rate, worst, at);
        EXPECT_LT(worst, -60) << rate << " Hz, at " << at << " Hz";
    }
}

// An output leaves once the input reaches its time plus the filter's half
// length: about 1.5 ms from 8000 Hz up, at any rate.
TEST(MinimumDelayResampler, TheDelayIsTheFiltersHalfLength) {
    for (int rate : kRates) {
        FirResampler r;
        ASSERT_TRUE(r.open(rate));
        const double ms = 1000.0 * static_cast<double>(r.lookahead()) / rate;
        std::printf("%6d Hz: %zu input samples ahead, %.2f ms\n", rate, r.lookahead(), ms);
        EXPECT_LT(ms, rate >= 8000 ? 1.7 : 5.5) << rate << " Hz";
        // Output k is the input at k / 8000 s: the first leaves when the
        // input holds lookahead() samples beyond time 0, not before.
        std::vector<float> x(r.lookahead() + 1, 0.0f), y(16);
        size_t used = 0;
        EXPECT_EQ(r.process(x.data(), x.size() - 1, y.data(), y.size(), &used), 0u) << rate << " Hz";
        EXPECT_GE(r.process(x.data(), 1, y.data(), y.size(), &used), 1u) << rate << " Hz";
        r.close();
    }
}

// Every instruction set's inner product gives the plain loop's float, bit
// for bit (so a receiver's presses do not depend on the processor): taps
// and samples of every size, signs that cancel, lengths from 8 to 1024.
TEST(MinimumDelayResampler, TheInnerProductIsTheSameOnEverySet) {
#if defined(KARVEN_HAVE_AVX2_KERNEL)
    if (!karven::avx2_available()) GTEST_SKIP() << "no AVX2 on this processor";
    const uint32_t seed = 27;
    std::printf("seed %u\n", seed);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> unit(-1, 1);
    std::uniform_int_distribution<int> exponent(-30, 3);
    for (int trial = 0; trial < 2000; ++trial) {
        const size_t n = 8 * (1 + rng() % 128);
        std::vector<float> a(n), b(n);
        for (size_t i = 0; i < n; ++i) {
            a[i] = std::ldexp(unit(rng), exponent(rng));
            b[i] = std::ldexp(unit(rng), exponent(rng));
        }
        const float plain = karven::receiver::fir_dot_plain(a.data(), b.data(), n);
        const float avx2 = karven::receiver::fir_dot_avx2(a.data(), b.data(), n);
        ASSERT_EQ(std::memcmp(&plain, &avx2, sizeof plain), 0)
            << "trial " << trial << ", " << n << " taps: plain " << plain << ", avx2 " << avx2;
    }
#else
    GTEST_SKIP() << "no AVX2 code in this build";
#endif
}

}  // namespace
