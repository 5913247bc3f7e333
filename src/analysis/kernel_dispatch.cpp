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

std::atomic<resonator_kernel> chosen{resolve_and_run};

bool resolve_and_run(const int32_t coeff[kToneCount], int32_t q1[kToneCount],
                     int32_t q2[kToneCount], const int32_t* x, int n) {
    const resonator_kernel best = kernel_table[static_cast<int>(best_kernel())].run;
    // Only the resolver is replaced: a kernel already stored stays.
    resonator_kernel expected = resolve_and_run;
    chosen.compare_exchange_strong(expected, best, std::memory_order_relaxed);
    return chosen.load(std::memory_order_relaxed)(coeff, q1, q2, x, n);
}

}  // namespace dispatch_detail

void run_resonators(const int32_t coeff[kToneCount], int32_t q1[kToneCount],
                    int32_t q2[kToneCount], const int32_t* x, int n) {
    const resonator_kernel kernel = dispatch_detail::chosen.load(std::memory_order_relaxed);
    if (!kernel(coeff, q1, q2, x, n)) run_portable(coeff, q1, q2, x, n);
}

}  // namespace karven
