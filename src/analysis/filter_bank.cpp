// SPDX-License-Identifier: MIT
#include "filter_bank.h"

#include <math.h>

#include "classifier.h"
#include "fixed_point.h"

namespace karven {

void compute_coefficients(decoder_state_t& s) {
    for (int i = 0; i < kToneCount; ++i) {
        const double w = tone_freq[i] * kTwoPi / kSampleRate;  // multiply, then divide
        const double c = cos(w);
        s.coeff[i] = static_cast<int32_t>((c + c) * kCoeffScale);  // truncates toward zero
    }
}

int32_t tone_energy(int32_t coeff, int32_t q1, int32_t q2) {
    const int32_t squares = add32(mul32(q1, q1), mul32(q2, q2));
    return sub32(squares, div_coeff64(mul64x3(coeff, q1, q2)));
}

char step_sample(decoder_state_t& s, int8_t sample) {
    const int32_t x = sample;
    ++s.sample_count;
    for (int i = 0; i < kToneCount; ++i) {
        const int32_t t = add32(sub32(div_coeff32(mul32(s.coeff[i], s.q1[i])), s.q2[i]), x);
        s.q2[i] = s.q1[i];
        s.q1[i] = t;
    }
    s.verdict = 0;
    if (s.sample_count == kBlockSamples) finish_block(s);
    return s.verdict;
}

void finish_block(decoder_state_t& s) {
    s.verdict = 1;
    for (int i = 0; i < kToneCount; ++i) {
        s.energy[i] = tone_energy(s.coeff[i], s.q1[i], s.q2[i]);
        s.q1[i] = 0;
        s.q2[i] = 0;
    }
    const char key = classify_block(s.energy);
    if (key != kNoKey) s.verdict = key;
    s.sample_count = 0;
}

}  // namespace karven
