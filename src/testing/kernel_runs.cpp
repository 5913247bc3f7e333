// SPDX-License-Identifier: MIT
#include "kernel_runs.h"

namespace karven {

namespace {

unsigned run_chains_portable(const int32_t coeff[kToneCount], int chains, int32_t* const q1[],
                             int32_t* const q2[], const int32_t* const x[], int n, range_check) {
    for (int i = 0; i < chains; ++i) run_portable(coeff, q1[i], q2[i], x[i], n);
    return (1u << chains) - 1;
}

const kernel_runs runs[kKernelCount] = {
    {run_portable, run_chains_portable},
#if defined(KARVEN_HAVE_SSE2_KERNEL)
    {run_sse2, run_chains_sse2},
#else
    {run_portable, run_chains_portable},
#endif
#if defined(KARVEN_HAVE_AVX2_KERNEL)
    {run_avx2, run_chains_avx2},
#else
    {run_portable, run_chains_portable},
#endif
};

}  // namespace

const kernel_runs& runs_of(kernel_kind kind) { return runs[static_cast<int>(kind)]; }

}  // namespace karven
