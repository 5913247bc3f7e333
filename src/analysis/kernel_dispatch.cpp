// SPDX-License-Identifier: MIT
#include "kernel_dispatch.h"

namespace karven {

namespace {

bool any_cpu() { return true; }
bool no_cpu() { return false; }

}  // namespace

const kernel_entry kernel_table[kKernelCount] = {
    {kernel_kind::portable, "portable", batch_portable, run_blocks_portable, any_cpu},
#if defined(KARVEN_HAVE_SSE2_KERNEL)
    {kernel_kind::sse2, "sse2", batch_sse2, run_blocks_sse2, any_cpu},
#else
    {kernel_kind::sse2, "sse2", batch_portable, run_blocks_portable, no_cpu},
#endif
#if defined(KARVEN_HAVE_AVX2_KERNEL)
    {kernel_kind::avx2, "avx2", batch_avx2, run_blocks_avx2, avx2_available},
#else
    {kernel_kind::avx2, "avx2", batch_portable, run_blocks_portable, avx2_available},  // always no
#endif
};

kernel_kind best_kernel() {
    // The table is in ascending order of speed.
    for (int k = kKernelCount - 1; k > 0; --k)
        if (kernel_table[k].available()) return kernel_table[k].kind;
    return kernel_kind::portable;
}

namespace dispatch_detail {

namespace {

// Stores the best kernel unless one is there already (forced, or chosen by
// another thread), and returns the one in use.
const kernel_entry* choose() {
    const kernel_entry* expected = &unchosen;
    chosen.compare_exchange_strong(expected, &kernel_table[static_cast<int>(best_kernel())],
                                   std::memory_order_relaxed);
    return chosen.load(std::memory_order_relaxed);
}

char choose_and_run_batch(decoder_state_t& s) { return choose()->batch(s); }

void choose_and_run_blocks(const int32_t coeff[kToneCount], int blocks, const int32_t* const x[],
                           int32_t energy[][kToneCount]) {
    choose()->run_blocks(coeff, blocks, x, energy);
}

}  // namespace

const kernel_entry unchosen = {kernel_kind::portable, "unchosen", choose_and_run_batch, choose_and_run_blocks,
                               no_cpu};

std::atomic<const kernel_entry*> chosen{&unchosen};

}  // namespace dispatch_detail

void run_resonator_blocks(const int32_t coeff[kToneCount], int blocks, const int32_t* const x[],
                          int32_t energy[][kToneCount]) {
    dispatch_detail::chosen.load(std::memory_order_relaxed)->run_blocks(coeff, blocks, x, energy);
}

}  // namespace karven
