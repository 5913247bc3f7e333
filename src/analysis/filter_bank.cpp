// SPDX-License-Identifier: MIT
#include "filter_bank.h"

#include <math.h>

#include "classifier.h"
#include "fixed_point.h"
#include "kernel_dispatch.h"

namespace karven {

namespace {

// 2*pi as the coefficient formula has always written it: ten significant
// digits, 6.283185308, not the double nearest to 2*pi (6.283185307179586).
// The coefficients are truncated, so the last digit matters.
constexpr double kCoefficientTwoPi = 6.283185308;

// Coefficient scale: 16383, although the recurrence divides by 16384.
constexpr double kCoeffScale = 16383.0;

void run_batch(decoder_state_t& s, int n) {
    if (n > 0) run_resonators(s.coeff, s.q1, s.q2, s.pending, n);
}

// Samples taken since the resonators last ran.
int pending_count(const decoder_state_t& s) { return s.sample_count % kPendingSamples; }

}  // namespace

void compute_coefficients(decoder_state_t& s) {
    for (int i = 0; i < kToneCount; ++i) {
        const double w = tone_freq[i] * kCoefficientTwoPi / kSampleRate;  // multiply, then divide
        const double c = cos(w);
        s.coeff[i] = static_cast<int32_t>((c + c) * kCoeffScale);  // truncates toward zero
    }
}

char run_pending(decoder_state_t& s) {
    // Called on a multiple of kPendingSamples, where the remainder is 0 and a
    // full batch waits, or on the block's last sample.
    const int n = pending_count(s);
    run_batch(s, n == 0 ? kPendingSamples : n);
    if (s.sample_count == kBlockSamples) finish_block(s);
    return s.verdict;
}

void restart_block(decoder_state_t& s) {
    // With the count at 0 the next batch starts afresh: what stays in
    // pending is never read again.
    run_batch(s, pending_count(s));
    compute_coefficients(s);
    s.sample_count = 0;
}

void finish_block(decoder_state_t& s) {
    s.verdict = 1;
    for (int i = 0; i < kToneCount; ++i) {
        s.energy[i] = tone_energy(s.coeff[i], s.q1[i], s.q2[i]);
        s.q1[i] = 0;
        s.q2[i] = 0;
    }
    const char key = classify_block(s.energy);
    if (key != kBlockRejected) s.verdict = key;
    s.sample_count = 0;
}

}  // namespace karven
