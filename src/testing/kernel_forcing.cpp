// SPDX-License-Identifier: MIT
#include "kernel_forcing.h"

#include "analysis/kernel_dispatch.h"

namespace karven {

bool kernel_available(kernel_kind kind) {
    return kernel_table[static_cast<int>(kind)].available();
}

const char* kernel_name(kernel_kind kind) { return kernel_table[static_cast<int>(kind)].name; }

bool force_kernel(kernel_kind kind) {
    if (!kernel_available(kind)) return false;
    dispatch_detail::chosen.store(&kernel_table[static_cast<int>(kind)], std::memory_order_relaxed);
    return true;
}

bool kernel_in_use(kernel_kind& kind) {
    const kernel_entry* k = dispatch_detail::chosen.load(std::memory_order_relaxed);
    for (const kernel_entry& e : kernel_table) {
        if (&e == k) {
            kind = e.kind;
            return true;
        }
    }
    return false;
}

}  // namespace karven
