// SPDX-License-Identifier: MIT
// Test-only: which resonator kernel the filter bank runs, and forcing one,
// so that the differential tests can run every kernel on one machine.
// Built into the karven_reference library; the shipped libraries carry no
// way to change the kernel.
#ifndef KARVEN_TESTING_KERNEL_FORCING_H
#define KARVEN_TESTING_KERNEL_FORCING_H

#include "analysis/resonator_kernels.h"

namespace karven {

// Whether this build and this processor can run the kernel.
bool kernel_available(kernel_kind kind);

// The kernel's name, e.g. "avx2".
const char* kernel_name(kernel_kind kind);

// Makes the kernel the one in use.  False, and nothing changes, when it is
// not available.
bool force_kernel(kernel_kind kind);

// Which kernel is in use; false while none is chosen yet (no resonator has
// run in this process and nothing was forced).
bool kernel_in_use(kernel_kind& kind);

}  // namespace karven

#endif  // KARVEN_TESTING_KERNEL_FORCING_H
