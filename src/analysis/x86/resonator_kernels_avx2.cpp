// SPDX-License-Identifier: MIT
// The AVX2 kernel: all eight tones in one register, on x86-64 processors
// that have AVX2 (cpu.h).  Compiled with -mavx2; run only after the probe.
#include "analysis/resonator_kernels.h"

#if defined(KARVEN_HAVE_AVX2_KERNEL)

#include "analysis/filter_bank.h"
#include "resonator_steps_avx2.h"

namespace karven {

void run_blocks_avx2(const int32_t coeff[kToneCount], int blocks, const int32_t* const x[],
                     int32_t energy[][kToneCount]) {
    static_assert(kMaxChains == 4, "one case a count");
    switch (blocks) {
    case 1: return avx2_blocks<1>(coeff, x, energy);
    case 2: return avx2_blocks<2>(coeff, x, energy);
    case 3: return avx2_blocks<3>(coeff, x, energy);
    case 4: return avx2_blocks<4>(coeff, x, energy);
    default: return;
    }
}

bool run_avx2(const int32_t coeff[kToneCount], int32_t q1[kToneCount], int32_t q2[kToneCount],
              const int32_t* x, int n) {
    int32_t* const p1[] = {q1};
    int32_t* const p2[] = {q2};
    const int32_t* const px[] = {x};
    return avx2_chains<1, true>(coeff, p1, p2, px, n) != 0;
}

char batch_avx2(decoder_state_t& s) {
    if (s.carried) return batch_checked(s, run_avx2);
    const __m256i c = load8(s.coeff);
    const __m256i k8 = _mm256_or_si256(c, load8(kMaddHighLanes));
    __m256i a = load8(s.q1), b = load8(s.q2);
    const int32_t* x = batch_samples(s);
    for (int k = 0; k < kBatchSamples; ++k) avx2_step8(a, b, k8, _mm256_set1_epi32(x[k]));
    if (s.sample_count != kBlockSamples) {
        store8(s.q1, a), store8(s.q2, b);
        return 0;
    }
    store8(s.energy, avx2_energies(c, a, b));
    store8(s.q1, _mm256_setzero_si256()), store8(s.q2, _mm256_setzero_si256());
    return classify_and_restart(s);
}

}  // namespace karven

#endif  // KARVEN_HAVE_AVX2_KERNEL
