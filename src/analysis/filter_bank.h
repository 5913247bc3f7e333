// SPDX-License-Identifier: MIT
// The eight Goertzel resonators and their block accounting, as the entry
// points run them.
//
// The calls of a block that return 0 need nothing from the resonators, so
// take_sample only stores the sample and counts it; every kBatchSamples
// samples the stored ones go through the resonators at once, and on the
// batch that completes the block the energies are taken and the block is
// classified (resonator_kernels.h).  Between calls q1/q2 therefore lag
// behind by up to kBatchSamples - 1 samples, held in samples;
// restart_block brings them up to date before it restarts the count.
//
// The range bound.  From cleared resonators (a fresh decoder, or the block
// after a completed one), 92 samples of 8-bit input keep every q1/q2 within
// +-14504, well inside 16 bits: the SIMD kernels then run without checking
// the range.  Only a restart in mid-block carries values into a block that
// may grow past that; it sets `carried`, and until the block completes the
// SIMD kernels check every value and hand over to the portable kernel's
// wrap-around arithmetic when one leaves 16 bits.
//
// The results are those of the straightforward step -- every resonator
// advanced on every sample -- which the test-only reference library keeps
// (src/testing/reference_step.h) and the differential tests compare against.
#ifndef KARVEN_FILTER_BANK_H
#define KARVEN_FILTER_BANK_H

#include <cstdint>

#include "decoder_state.h"
#include "kernel_dispatch.h"

namespace karven {

// Fills s.coeff from tone_freq; touches no other field.  Always yields the
// same eight values, so calling it again changes nothing.
void compute_coefficients(decoder_state_t& s = decoder_state);

// Takes one sample; returns 0 while the block is open, and on the 92nd
// sample of a block its verdict: 1 or a key character.
inline char take_sample(decoder_state_t& s, int8_t sample) {
    const unsigned n = s.sample_count;
    s.samples[n] = sample;
    const uint8_t taken = static_cast<uint8_t>(n + 1);
    s.sample_count = taken;
    if (taken % kBatchSamples != 0) return 0;
    return run_batch(s);
}

// What init_dtmf_decoder does: run the pending samples, so q1/q2 hold every
// sample of the open block, then recompute the coefficients and restart the
// count.
void restart_block(decoder_state_t& s);

// Completes the block whose last sample the resonators have just taken:
// computes the energies, clears the resonators, classifies the block into
// verdict and restarts the count.
void finish_block(decoder_state_t& s);

// The rest of finish_block once the energies are in and the resonators are
// cleared: classifies the block into verdict, restarts the count, and
// returns the verdict.
char classify_and_restart(decoder_state_t& s);

}  // namespace karven

#endif  // KARVEN_FILTER_BANK_H
