// SPDX-License-Identifier: MIT
#include "kernel_dispatch.h"

namespace karven {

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

bool choose_and_run(const int32_t coeff[kToneCount], int32_t q1[kToneCount],
                    int32_t q2[kToneCount], const int32_t* x, int n) {
    return choose()->run(coeff, q1, q2, x, n);
}

unsigned choose_and_run_chains(const int32_t coeff[kToneCount], int chains, int32_t* const q1[],
                               int32_t* const q2[], const int32_t* const x[], int n, range_check check) {
    return choose()->run_chains(coeff, chains, q1, q2, x, n, check);
}

void choose_and_run_blocks(const int32_t coeff[kToneCount], int blocks, const int32_t* const x[],
                           int32_t energy[][kToneCount]) {
    choose()->run_blocks(coeff, blocks, x, energy);
}
bool never() { return false; }

}  // namespace

const kernel_entry unchosen = {kernel_kind::portable, "unchosen", choose_and_run_batch,
                               choose_and_run, choose_and_run_chains, choose_and_run_blocks, never};

std::atomic<const kernel_entry*> chosen{&unchosen};

}  // namespace dispatch_detail

void run_resonators(const int32_t coeff[kToneCount], int32_t q1[kToneCount],
                    int32_t q2[kToneCount], const int32_t* x, int n) {
    if (!dispatch_detail::chosen.load(std::memory_order_relaxed)->run(coeff, q1, q2, x, n))
        run_portable(coeff, q1, q2, x, n);
}

void run_resonator_blocks(const int32_t coeff[kToneCount], int blocks, const int32_t* const x[],
                          int32_t energy[][kToneCount]) {
    dispatch_detail::chosen.load(std::memory_order_relaxed)->run_blocks(coeff, blocks, x, energy);
}

}  // namespace karven
