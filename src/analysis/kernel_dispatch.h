// SPDX-License-Identifier: MIT
// Which resonator kernel the filter bank runs: the best one this build and
// this processor have, chosen once per process, on first use.
//
// The choice is one atomic pointer, constant-initialised to a resolver, so
// it is valid before any constructor has run.  The first run_resonators call
// in the process -- from any thread, for any decoder -- reaches the
// resolver, which asks the processor, stores the chosen kernel and runs it.
// Threads that get there together each compute the same kernel and store
// the same value; relaxed atomics make that well defined without a lock, and
// from then on every call costs one plain load.  Nothing is done at load
// time beyond what the load hook already does.
#ifndef KARVEN_KERNEL_DISPATCH_H
#define KARVEN_KERNEL_DISPATCH_H

#include <atomic>
#include <cstdint>

#include "resonator_kernels.h"

namespace karven {

// Runs n samples through the chosen kernel, falling back to the portable
// kernel when its fast route does not apply.
void run_resonators(const int32_t coeff[kToneCount], int32_t q1[kToneCount],
                    int32_t q2[kToneCount], const int32_t* x, int n);

// The kernel the choice makes on this processor.
kernel_kind best_kernel();

namespace dispatch_detail {

// Stands in the pointer until the first call.
bool resolve_and_run(const int32_t coeff[kToneCount], int32_t q1[kToneCount],
                     int32_t q2[kToneCount], const int32_t* x, int n);

// The kernel in use.  Only this file's functions and the test-only library
// (which forces a kernel for the differential tests) touch it.
extern std::atomic<resonator_kernel> chosen;

}  // namespace dispatch_detail

}  // namespace karven

#endif  // KARVEN_KERNEL_DISPATCH_H
