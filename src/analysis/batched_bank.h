// SPDX-License-Identifier: MIT
// The filter bank as the entry points run it: the same results as
// step_sample, with the resonator work batched.
//
// The calls of a block that return 0 need nothing from the resonators, so
// take_sample only stores the sample and counts it; every kPendingSamples
// samples, and on the sample that completes the block, the stored samples go
// through the resonators at once (resonator_kernels.h).  Between calls q1/q2
// therefore lag behind by up to kPendingSamples - 1 samples, held in pending;
// restart_block brings them up to date before it restarts the count.
#ifndef KARVEN_BATCHED_BANK_H
#define KARVEN_BATCHED_BANK_H

#include <cstdint>

#include "decoder_state.h"

namespace karven {

// Runs the pending samples and, when the block is complete, finishes it.
// Returns the verdict of the call that got here.
char run_pending(decoder_state_t& s);

// Takes one sample; returns what step_sample would: 0, 1 or a key.
inline char take_sample(decoder_state_t& s, int8_t sample) {
    const unsigned n = s.sample_count;
    s.pending[n % kPendingSamples] = sample;
    s.sample_count = static_cast<uint8_t>(n + 1);
    s.verdict = 0;
    if ((n + 1) % kPendingSamples != 0 && n + 1 != kBlockSamples) return 0;
    return run_pending(s);
}

// What init_dtmf_decoder does: run the pending samples, so q1/q2 hold every
// sample of the open block, then recompute the coefficients and restart the
// count.
void restart_block(decoder_state_t& s);

}  // namespace karven

#endif  // KARVEN_BATCHED_BANK_H
