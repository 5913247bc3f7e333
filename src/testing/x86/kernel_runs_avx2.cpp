// SPDX-License-Identifier: MIT
// Test-only: the AVX2 kernel's chains run, on the kernel's own steps.
// Compiled with -mavx2, as the kernel is.
#include "testing/kernel_runs.h"

#if defined(KARVEN_HAVE_AVX2_KERNEL)

#include "analysis/x86/resonator_steps_avx2.h"

namespace karven {

namespace {

template <bool Checked>
unsigned avx2_chains_of(const int32_t coeff[kToneCount], int chains, int32_t* const q1[], int32_t* const q2[],
                        const int32_t* const x[], int n) {
    static_assert(kMaxChains == 4, "one case a count");
    switch (chains) {
    case 1: return avx2_chains<1, Checked>(coeff, q1, q2, x, n);
    case 2: return avx2_chains<2, Checked>(coeff, q1, q2, x, n);
    case 3: return avx2_chains<3, Checked>(coeff, q1, q2, x, n);
    case 4: return avx2_chains<4, Checked>(coeff, q1, q2, x, n);
    default: return 0;
    }
}

}  // namespace

unsigned run_chains_avx2(const int32_t coeff[kToneCount], int chains, int32_t* const q1[], int32_t* const q2[],
                         const int32_t* const x[], int n, range_check check) {
    return check == range_check::checked ? avx2_chains_of<true>(coeff, chains, q1, q2, x, n)
                                         : avx2_chains_of<false>(coeff, chains, q1, q2, x, n);
}

}  // namespace karven

#endif  // KARVEN_HAVE_AVX2_KERNEL
