// SPDX-License-Identifier: MIT
// The eight Goertzel resonators and their block accounting, as the entry
// points run them.
//
// The calls of a block that return 0 need nothing from the resonators, so
// take_sample only stores the sample and counts it; every kPendingSamples
// samples, and on the sample that completes the block, the stored samples go
// through the resonators at once (resonator_kernels.h).  Between calls q1/q2
// therefore lag behind by up to kPendingSamples - 1 samples, held in pending;
// restart_block brings them up to date before it restarts the count.
//
// The results are those of the straightforward step -- every resonator
// advanced on every sample -- which the test-only reference library keeps
// (src/testing/reference_step.h) and the differential tests compare against.
#ifndef KARVEN_FILTER_BANK_H
#define KARVEN_FILTER_BANK_H

#include <cstdint>

#include "decoder_state.h"

namespace karven {

// Fills s.coeff from tone_freq; touches no other field.  Always yields the
// same eight values, so calling it again changes nothing.
void compute_coefficients(decoder_state_t& s = decoder_state);

// Runs the pending samples and, when the block is complete, finishes it.
// Returns the verdict of the call that got here.
char run_pending(decoder_state_t& s);

// Takes one sample; returns 0 while the block is open, and on the 92nd
// sample of a block its verdict: 1 or a key character.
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

// Completes the block whose last sample the resonators have just taken:
// computes the energies, clears the resonators, classifies the block into
// verdict and restarts the count.
void finish_block(decoder_state_t& s);

}  // namespace karven

#endif  // KARVEN_FILTER_BANK_H
