// SPDX-License-Identifier: MIT
// The template exports, used the way a C++ host links against them.
#include <gtest/gtest.h>

#include <string>

#include "karven.h"
#include "reference_model.h"
#include "signals.h"
#include "verdict_text.h"

extern "C" int32_t peer_read_n();
extern "C" void peer_write_n(int32_t);
extern "C" int32_t peer_fn();

namespace {

// One test, because the library's state is shared by the whole process and
// the order of these probes matters.
TEST(TemplateExports, InAProcessWithTwoModules) {
    EXPECT_EQ(nKARVEN, 0) << "fresh library";
    EXPECT_EQ(fnKARVEN(), 42) << "before decoding";

    nKARVEN = 17;
    EXPECT_EQ(peer_read_n(), 17) << "host write, peer read";
    peer_write_n(-99);
    EXPECT_EQ(nKARVEN, -99) << "peer write, host read";
    EXPECT_EQ(peer_fn(), 42) << "fnKARVEN through the peer";

    // Objects of the class do nothing to the decoder.
    ref::Decoder model;
    auto signal = sig::key('7', 50, 92 * 4);
    CKARVEN a, b;
    for (int k = 0; k < 92 * 4; ++k) {
        CKARVEN c;
        CKARVEN d(c);
        if (k % 3 == 0) a = b;
        CKARVEN& r = (b = d);
        EXPECT_EQ(&r, &b) << "operator= returns the assigned object";
        ASSERT_EQ(show(decode_dtmf(signal[k])), show(model.step(signal[k]))) << "sample " << k;
    }
    EXPECT_EQ(fnKARVEN(), 42) << "after decoding";
    EXPECT_EQ(nKARVEN, -99) << "decoding leaves nKARVEN alone";
}

}  // namespace
