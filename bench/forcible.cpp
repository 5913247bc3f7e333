// SPDX-License-Identifier: MIT
// A copy of the library for the benchmark only: the same entry points and
// analysis code, plus one export that forces a resonator kernel, so that
// each kernel is timed through the same kind of exported call.  The shipped
// library has no such export.
#include "testing/kernel_forcing.h"

// kind: 0 portable, 1 sse2, 2 avx2 (karven::kernel_kind).  Returns 1 when
// the kernel is now in use, 0 when this machine cannot run it.
extern "C" __attribute__((visibility("default"))) int karven_bench_force_kernel(int kind) {
    return karven::force_kernel(static_cast<karven::kernel_kind>(kind)) ? 1 : 0;
}
