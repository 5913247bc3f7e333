// SPDX-License-Identifier: MIT
#include "reference_step.h"

#include "analysis/filter_bank.h"
#include "analysis/fixed_point.h"

namespace karven {

char step_sample(decoder_state_t& s, int8_t sample) {
    const int32_t x = sample;
    ++s.sample_count;
    for (int i = 0; i < kToneCount; ++i) {
        const int32_t t = resonator_step(s.coeff[i], s.q1[i], s.q2[i], x);
        s.q2[i] = s.q1[i];
        s.q1[i] = t;
    }
    s.verdict = 0;
    if (s.sample_count == kBlockSamples) finish_block(s);
    return s.verdict;
}

}  // namespace karven
