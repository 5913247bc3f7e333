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

std::atomic<batch_fn> chosen{resolve_and_run};

char resolve_and_run(decoder_state_t& s) {
    const batch_fn best = kernel_table[static_cast<int>(best_kernel())].batch;
    // Only the resolver is replaced: a kernel already stored stays.
    batch_fn expected = resolve_and_run;
    chosen.compare_exchange_strong(expected, best, std::memory_order_relaxed);
    return chosen.load(std::memory_order_relaxed)(s);
}

}  // namespace dispatch_detail

}  // namespace karven
