// SPDX-License-Identifier: MIT
// The kernel a fresh process runs when nothing forces one.  Its own program,
// so that no other test has run or forced a kernel first; the expectation
// comes from the compiler's processor checks, not from the library's.
#include <gtest/gtest.h>

#include <string>

#include "analysis/resonator_kernels.h"
#include "karven.h"
#include "testing/kernel_forcing.h"

namespace {

using karven::kernel_kind;

kernel_kind expected_kernel() {
#if defined(__x86_64__)
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") ? kernel_kind::avx2 : kernel_kind::sse2;
#elif defined(__SSE2__)
    return kernel_kind::sse2;
#else
    return kernel_kind::portable;
#endif
}

TEST(KernelChoice, FreshProcessRunsTheBestKernelOfThisProcessor) {
    kernel_kind kind = kernel_kind::portable;
    EXPECT_FALSE(karven::kernel_in_use(kind))
        << "a kernel (" << karven::kernel_name(kind) << ") was chosen before any sample";
    init_dtmf_decoder();
    for (int n = 0; n < 2 * 92; ++n) decode_dtmf(static_cast<int8_t>(n % 7 - 3));
    ASSERT_TRUE(karven::kernel_in_use(kind)) << "no kernel chosen after two blocks";
    EXPECT_EQ(std::string(karven::kernel_name(kind)), karven::kernel_name(expected_kernel()));
}

}  // namespace
