// SPDX-License-Identifier: MIT
#include "fir_resampler.h"

#include "fir_dot.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

namespace karven {
namespace receiver {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr uint64_t kOutputRate = 8000;

uint64_t gcd(uint64_t a, uint64_t b) {
    while (b) {
        const uint64_t t = a % b;
        a = b;
        b = t;
    }
    return a;
}

// The modified Bessel function I0, by its power series (x up to ~10 here).
double bessel_i0(double x) {
    double sum = 1, term = 1;
    for (int k = 1; k < 200 && term > 1e-16 * sum; ++k) {
        const double h = x / (2 * k);
        term *= h * h;
        sum += term;
    }
    return sum;
}

double sinc(double x) { return x == 0 ? 1 : sin(kPi * x) / (kPi * x); }

#if defined(KARVEN_HAVE_AVX2_KERNEL)
bool avx2_cpu() { return avx2_available(); }
#endif

}  // namespace

// Eight running sums (fir_dot.h), which the compiler keeps in vector lanes.
float fir_dot_plain(const float* a, const float* b, size_t n) {
    float s[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    for (size_t i = 0; i < n; i += 8)
        for (size_t k = 0; k < 8; ++k) s[k] += a[i + k] * b[i + k];
    return ((s[0] + s[4]) + (s[1] + s[5])) + ((s[2] + s[6]) + (s[3] + s[7]));
}

FirDot best_fir_dot() {
#if defined(KARVEN_HAVE_AVX2_KERNEL)
    if (avx2_cpu()) return fir_dot_avx2;
#endif
    return fir_dot_plain;
}

bool FirResampler::open(int rate) {
    close();
    const double fs = rate;
    // Below 8000 Hz the band is the input's: 0.9 of its Nyquist, and the
    // first image of that band starts at rate - pass.
    const double pass = fs * 0.45 < kPassbandHz ? fs * 0.45 : kPassbandHz;
    const double stop = fs - pass < kStopbandHz ? fs - pass : kStopbandHz;
    const double cutoff = (pass + stop) / 2;
    // Kaiser's estimates: the window's shape for the attenuation, and the
    // length for the transition band.
    const double beta = 0.1102 * (kStopbandDb - 8.7);
    const double seconds = (kStopbandDb - 7.95) / (2.285 * 2 * kPi * (stop - pass));
    const double half = seconds / 2 * fs;  // the filter's half length, in input samples
    ahead_ = static_cast<size_t>(ceil(half));
    // The older side reaches one sample further (the output's phase lies
    // between two inputs); whole groups of 8 taps, the extra ones 0.
    length_ = (ahead_ + ahead_ + 1 + 7) / 8 * 8;

    const uint64_t g = gcd(static_cast<uint64_t>(rate), kOutputRate);
    period_in_ = static_cast<uint64_t>(rate) / g;
    period_out_ = kOutputRate / g;
    step_ = period_in_ / period_out_;
    step_phase_ = period_in_ % period_out_;
    interpolate_ = period_out_ > kMaxExactPhases;
    rows_ = interpolate_ ? kTablePhases + 1 : period_out_;
    taps_ = static_cast<float*>(malloc(rows_ * length_ * sizeof(float)));
    history_ = static_cast<float*>(malloc((length_ + kRun) * sizeof(float)));
    if (!taps_ || !history_) {
        close();
        return false;
    }
    dot_ = best_fir_dot();
    const double i0_beta = bessel_i0(beta);
    for (uint64_t row = 0; row < rows_; ++row) {
        const double frac = static_cast<double>(row) / static_cast<double>(interpolate_ ? kTablePhases : period_out_);
        // Tap i holds the input sample this far from the output's time.
        const auto tap = [&](size_t i) {
            const double u = static_cast<double>(ahead_) - static_cast<double>(length_ - 1 - i) - frac;
            if (fabs(u) >= half) return 0.0;
            const double r = u / half;
            return 2 * cutoff / fs * sinc(2 * cutoff / fs * u) * bessel_i0(beta * sqrt(1 - r * r)) / i0_beta;
        };
        // Unit gain at 0 Hz in every phase.
        double sum = 0;
        for (size_t i = 0; i < length_; ++i) sum += tap(i);
        float* t = taps_ + row * length_;
        for (size_t i = 0; i < length_; ++i) t[i] = static_cast<float>(tap(i) / sum);
    }
    restart();
    return true;
}

void FirResampler::close() {
    free(taps_);
    free(history_);
    taps_ = history_ = nullptr;
}

void FirResampler::restart() {
    // The length_ samples before the first, silence.
    memset(history_, 0, length_ * sizeof(float));
    fill_ = length_;
    written_ = next_ = phase_ = 0;
    window_ = ahead_ + 1;
}

float FirResampler::output() const {
    const float* x = history_ + window_;
    if (!interpolate_) return dot_(taps_ + phase_ * length_, x, length_);
    const uint64_t at = phase_ * kTablePhases;
    const float* below = taps_ + at / period_out_ * length_;
    const float frac = static_cast<float>(at % period_out_) / static_cast<float>(period_out_);
    const float a = dot_(below, x, length_);
    return a + frac * (dot_(below + length_, x, length_) - a);
}

// The next output's time, and where its window starts in the ring.
void FirResampler::advance() {
    size_t step = step_;
    phase_ += step_phase_;
    if (phase_ >= period_out_) {
        phase_ -= period_out_;
        ++step;
    }
    next_ += step;
    window_ += step;
}

size_t FirResampler::process(const float* x, size_t n, float* y, size_t room, size_t* used) {
    size_t out = 0, in = 0;
    for (;;) {
        // Every output whose newest tap has come.
        while (next_ + ahead_ < written_) {
            if (out == room) {
                *used = in;
                return out;
            }
            y[out++] = output();
            advance();
        }
        if (in == n) break;
        // The input up to the next output's newest tap.
        const uint64_t wanted = next_ + ahead_ + 1 - written_;
        size_t take = n - in < wanted ? n - in : static_cast<size_t>(wanted);
        written_ += take;
        while (take > 0) {
            // Full: the last length_ samples, all a window can reach, back
            // to the start.
            if (fill_ == length_ + kRun) {
                memmove(history_, history_ + kRun, length_ * sizeof(float));
                fill_ = length_;
                window_ -= kRun;
            }
            const size_t run = take < length_ + kRun - fill_ ? take : length_ + kRun - fill_;
            memcpy(history_ + fill_, x + in, run * sizeof(float));
            fill_ += run;
            in += run;
            take -= run;
        }
    }
    *used = in;
    return out;
}

}  // namespace receiver
}  // namespace karven
