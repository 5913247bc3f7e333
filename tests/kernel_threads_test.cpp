// SPDX-License-Identifier: MIT
// Decoders on several threads at once, from a fresh process: the kernel is
// chosen by whichever thread gets there first, while the others run.  Each
// thread's verdicts must be the reference's; built under ThreadSanitizer
// too (scripts/test), where the choice must show no race.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "analysis/filter_bank.h"
#include "signals.h"
#include "testing/kernel_forcing.h"
#include "testing/reference_step.h"

namespace {

TEST(KernelThreads, DecodersOnEightThreadsChooseTheKernelOnce) {
    karven::kernel_kind kind;
    ASSERT_FALSE(karven::kernel_in_use(kind)) << "a kernel was chosen before the threads started";
    constexpr int kThreads = 8;
    std::vector<std::string> mismatch(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &mismatch] {
            const std::vector<int8_t> x = sig::key("0123456789*#ABCD"[t], 20 + 5 * t, 92 * 200, t);
            karven::decoder_state_t s{}, ref{};
            karven::compute_coefficients(s);
            karven::compute_coefficients(ref);
            for (size_t n = 0; n < x.size(); ++n) {
                const char got = karven::take_sample(s, x[n]), want = karven::step_sample(ref, x[n]);
                if (got != want) {
                    mismatch[t] = "sample " + std::to_string(n) + ": got " + std::to_string(int(got)) +
                                  ", expected " + std::to_string(int(want));
                    return;
                }
            }
        });
    }
    for (std::thread& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatch[t], "") << "thread " << t;
    EXPECT_TRUE(karven::kernel_in_use(kind));
}

}  // namespace
