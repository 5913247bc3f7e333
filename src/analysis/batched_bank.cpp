// SPDX-License-Identifier: MIT
#include "batched_bank.h"

#include "filter_bank.h"
#include "resonator_kernels.h"

namespace karven {

namespace {

void run_batch(decoder_state_t& s, int n) {
    if (n > 0) run_resonators(s.coeff, s.q1, s.q2, s.pending, n);
}

// Samples taken since the resonators last ran.
int pending_count(const decoder_state_t& s) { return s.sample_count % kPendingSamples; }

}  // namespace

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

}  // namespace karven
