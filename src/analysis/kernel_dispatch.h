// SPDX-License-Identifier: MIT
// Which kernel the filter bank runs: the best one this build and this
// processor have, chosen once per process, on first use; and the table of
// every kernel (resonator_kernels.h), which kernel_dispatch.cpp holds.
//
// The choice is one atomic pointer to a kernel's table entry, constant-
// initialised to a resolver's entry, so it is valid before any constructor
// has run.  The first use in the process -- from any thread, for any
// decoder -- reaches the resolver, which asks the processor, stores the
// chosen entry and runs its kernel.  Threads that get there together each
// compute the same choice and store the same value; relaxed atomics make
// that well defined without a lock, and from then on every batch costs two
// plain loads and an indirect call.  Nothing is done at load time beyond
// what the load hook already does.
#ifndef KARVEN_KERNEL_DISPATCH_H
#define KARVEN_KERNEL_DISPATCH_H

#include <atomic>

#include "decoder_state.h"
#include "resonator_kernels.h"

namespace karven {

// The kernel the choice makes on this processor.
kernel_kind best_kernel();

namespace dispatch_detail {

// Stands in the pointer until the first use: its functions choose, then run
// the chosen kernel.
extern const kernel_entry unchosen;

// The kernel in use.  Only this file's functions and the test-only library
// (which forces a kernel for the differential tests) touch it.
extern std::atomic<const kernel_entry*> chosen;

}  // namespace dispatch_detail

// Runs the batch that the last sample completed through the chosen kernel;
// returns 0, or the block's verdict when the batch completes the block.
inline char run_batch(decoder_state_t& s) {
    return dispatch_detail::chosen.load(std::memory_order_relaxed)->batch(s);
}

// Runs whole blocks from cleared resonators through the chosen kernel and
// gives their energies (see blocks_kernel).
void run_resonator_blocks(const int32_t coeff[kToneCount], int blocks, const int32_t* const x[],
                          int32_t energy[][kToneCount]);

}  // namespace karven

#endif  // KARVEN_KERNEL_DISPATCH_H
