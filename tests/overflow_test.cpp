// SPDX-License-Identifier: MIT
// Restarting the block count again and again keeps the resonators running
// without ever being cleared, until their values wrap around.  The library
// defines that regime as two's-complement wrap-around; this test drives it
// far past 32 bits and is also built with UBSan, with no recovery.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "analysis/filter_bank.h"
#include "testing/reference_step.h"
#include "reference_model.h"
#include "signals.h"
#include "verdict_text.h"

namespace {

TEST(Overflow, RepeatedRestartsWrapLikeTheReference) {
    karven::decoder_state_t s{};
    karven::compute_coefficients(s);
    ref::Decoder model;
    int32_t widest = 0;
    bool wrapped_product = false;
    // Full-scale input at each tone in turn, resonant with its bin, so every
    // bin grows.  A restart every 91 samples means no block ever completes;
    // every 5000 samples one block is allowed to complete and is compared.
    for (int tone = 0; tone < 8; ++tone) {
        for (int n = 0; n < 20000; ++n) {
            int8_t x = sig::clip8(127.5 * std::sin(2 * M_PI * ref::kFreq[tone] * n / 8000));
            if (n % 5000 < 4900 && n % 91 == 90) {
                s.sample_count = 0;  // what init_dtmf_decoder does to the count
                model.count = 0;
            }
            char got = karven::step_sample(s, x), want = model.step(x);
            ASSERT_EQ(show(got), show(want)) << "tone " << tone << ", sample " << n;
            for (int i = 0; i < 8; ++i) {
                ASSERT_EQ(s.q1[i], model.q1[i]) << "tone " << tone << ", sample " << n << ", bin " << i;
                ASSERT_EQ(s.q2[i], model.q2[i]);
                int32_t m = s.q1[i] < 0 ? -(s.q1[i] + 1) : s.q1[i];
                if (m > widest) widest = m;
                if (std::llabs(int64_t(s.coeff[i]) * s.q1[i]) > INT32_MAX) wrapped_product = true;
            }
            if (want > 0) {
                for (int i = 0; i < 8; ++i) ASSERT_EQ(s.energy[i], model.energy[i]);
            }
        }
    }
    // The regime was really reached: values past 16 bits and products past 32.
    EXPECT_GT(widest, 32767);
    EXPECT_TRUE(wrapped_product);
}

TEST(Overflow, WrapsAtThe32BitBoundary) {
    // coeff * q1 = 19071 * 2^20 does not fit 32 bits: it wraps, then divides.
    karven::decoder_state_t s{};
    karven::compute_coefficients(s);
    s.q1[4] = 1 << 20;
    s.q2[4] = INT32_MIN;
    karven::step_sample(s, -1);
    const int32_t product = static_cast<int32_t>(static_cast<uint32_t>(19071u << 20));
    const int64_t t = int64_t(product / 16384) - INT32_MIN - 1;
    EXPECT_EQ(s.q1[4], static_cast<int32_t>(static_cast<uint32_t>(t)));
}

}  // namespace
