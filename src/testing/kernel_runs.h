// SPDX-License-Identifier: MIT
// Test-only: the runs of each resonator kernel that only the differential
// tests drive, to hold every kernel's fast route against the portable
// kernel at its edges.  Built into the karven_reference library, never into
// a shipped one (tests/check_no_test_code.cmake).
#ifndef KARVEN_TESTING_KERNEL_RUNS_H
#define KARVEN_TESTING_KERNEL_RUNS_H

#include <cstdint>

#include "analysis/resonator_kernels.h"

namespace karven {

// Runs `chains` (1..kMaxChains) independent sets of resonators side by side,
// set i through its own n samples x[i][0..n): what resonator_kernel does for
// each, the sets hiding each other's latency.  Checked, it returns a bit for
// each set the fast route took, its q1/q2 updated, and leaves the others
// untouched, for the portable kernel.  Unchecked is for sets under the
// range bound (filter_bank.h: cleared at their block's start, no more than
// a block's samples since): no range checks, every set done.
enum class range_check : bool { unchecked, checked };
using chains_kernel = unsigned (*)(const int32_t coeff[kToneCount], int chains, int32_t* const q1[],
                                   int32_t* const q2[], const int32_t* const x[], int n, range_check check);

#if defined(KARVEN_HAVE_SSE2_KERNEL)
unsigned run_chains_sse2(const int32_t coeff[kToneCount], int chains, int32_t* const q1[], int32_t* const q2[],
                         const int32_t* const x[], int n, range_check check);
#endif
#if defined(KARVEN_HAVE_AVX2_KERNEL)
unsigned run_chains_avx2(const int32_t coeff[kToneCount], int chains, int32_t* const q1[], int32_t* const q2[],
                         const int32_t* const x[], int n, range_check check);
#endif

// A kernel's checked run (the one its batch function takes on carried
// values) and its chains run.  A kernel this build lacks has the portable
// kernel's.
struct kernel_runs {
    resonator_kernel run;
    chains_kernel run_chains;
};
const kernel_runs& runs_of(kernel_kind kind);

}  // namespace karven

#endif  // KARVEN_TESTING_KERNEL_RUNS_H
