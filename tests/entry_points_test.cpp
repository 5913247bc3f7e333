// SPDX-License-Identifier: MIT
// The entry points through the real shared library, loaded the way a host
// loads it: dlopen, dlsym, dlclose (LoadLibrary, GetProcAddress, FreeLibrary
// on Windows).
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "dynamic_library.h"
#include "reference_model.h"
#include "signals.h"

#ifndef KARVEN_LIBRARY_PATH
#error "KARVEN_LIBRARY_PATH must name the library under test"
#endif

namespace {

using init_fn = void (*)();
using decode_fn = char (*)(int8_t);
using set_l_fn = void (*)(int32_t);

std::string show(char v) {
    if (v == 0) return "0 (open)";
    if (v == 1) return "1 (no key)";
    return std::string("key ") + v;
}

class Library : public ::testing::Test {
protected:
    void SetUp() override { load(); }
    void TearDown() override {
        if (handle_) dynlib::close(handle_);
    }

    void load() {
        handle_ = dynlib::open(KARVEN_LIBRARY_PATH);
        ASSERT_NE(handle_, nullptr) << dynlib::last_error();
        init = reinterpret_cast<init_fn>(dynlib::symbol(handle_, "init_dtmf_decoder"));
        decode = reinterpret_cast<decode_fn>(dynlib::symbol(handle_, "decode_dtmf"));
        set_l = reinterpret_cast<set_l_fn>(dynlib::symbol(handle_, "set_l"));
        n_karven = static_cast<int32_t*>(dynlib::symbol(handle_, dynlib::export_name("nKARVEN")));
        ASSERT_TRUE(init && decode && set_l && n_karven) << "missing export";
    }

    // Unloads and checks that the loader really dropped the library.
    void unload() {
        ASSERT_TRUE(dynlib::close(handle_)) << dynlib::last_error();
        handle_ = nullptr;
        ASSERT_FALSE(dynlib::resident(KARVEN_LIBRARY_PATH)) << "library stayed resident after unloading";
    }

    // Feeds samples, expecting 0 for every call but the last; returns the last.
    char feed_block(const std::vector<int8_t>& samples, const char* what) {
        for (size_t k = 0; k + 1 < samples.size(); ++k) {
            char v = decode(samples[k]);
            if (v != 0) {
                ADD_FAILURE() << what << ": call " << k + 1 << " got " << show(v) << ", expected 0";
                return v;
            }
        }
        return decode(samples.back());
    }

    dynlib::handle handle_ = nullptr;
    init_fn init = nullptr;
    decode_fn decode = nullptr;
    set_l_fn set_l = nullptr;
    int32_t* n_karven = nullptr;
};

TEST_F(Library, FreshLoadDecodesWithoutInit) {
    EXPECT_EQ(show(feed_block(sig::key('5', 40, 92), "first block")), "key 5");
    EXPECT_EQ(show(feed_block(std::vector<int8_t>(92, 0), "silent block")), "1 (no key)");
    EXPECT_EQ(*n_karven, 0);
}

TEST_F(Library, ReloadGivesFreshState) {
    // Leave a loud, half-fed block and a written nKARVEN behind.
    for (int8_t x : sig::key('9', 60, 40)) ASSERT_EQ(decode(x), 0);
    *n_karven = 1234;
    unload();
    load();
    EXPECT_EQ(*n_karven, 0) << "nKARVEN survived the reload";
    // A stale open block would ring into this silence and report a key, and a
    // stale count would end the block early.
    EXPECT_EQ(show(feed_block(std::vector<int8_t>(92, 0), "after reload")), "1 (no key)");
}

TEST_F(Library, InitInMidBlockCarriesTheResonators) {
    // 40 samples of 1336 Hz, then init, then 92 samples of 770 Hz.  Alone,
    // the 770 Hz block is a single tone and no key; with the 40 carried-over
    // samples its sums hold both tones of key 5.
    for (int8_t x : sig::tones({1336}, 60, 40)) ASSERT_EQ(decode(x), 0);
    init();
    EXPECT_EQ(show(feed_block(sig::tones({770}, 40, 92, 40), "block after init")), "key 5");
    EXPECT_EQ(show(feed_block(sig::tones({770}, 40, 92, 132), "next block")), "1 (no key)");
}

TEST_F(Library, InitTwiceBehavesAsOnce) {
    ref::Decoder model;
    auto signal = sig::key('#', 45, 92 * 4);
    for (int k = 0; k < 92 * 4; ++k) {
        if (k == 130) {  // in mid-block
            init();
            init();
            model.init();
        }
        ASSERT_EQ(show(decode(signal[k])), show(model.step(signal[k]))) << "sample " << k;
    }
}

TEST_F(Library, RandomStreamWithInitAndSetLMatchesReference) {
    const uint32_t seed = sig::test_seed();
    SCOPED_TRACE("seed " + std::to_string(seed) + " (rerun with KARVEN_TEST_SEED)");
    std::mt19937 rng(seed);
    ref::Decoder model;
    std::string keys = "0123456789*#ABCD";
    long n = 0;
    for (int burst = 0; burst < 400; ++burst) {
        auto signal = sig::key(keys[rng() % 16], 5 + rng() % 60, 1 + rng() % 400, rng() % 92);
        for (int8_t x : signal) {
            unsigned op = rng() % 1000;
            if (op < 3) {
                init();
                model.init();
            } else if (op < 10) {
                set_l(static_cast<int32_t>(rng()));
            }
            x = sig::clip8(x + int(rng() % 11) - 5);
            ASSERT_EQ(show(decode(x)), show(model.step(x))) << "sample " << n;
            ++n;
        }
    }
}

TEST_F(Library, SetLChangesNothing) {
    ref::Decoder model;
    const int32_t values[] = {0, 1, -1, INT32_MIN, INT32_MAX, 92, 8000};
    auto signal = sig::key('0', 50, 92 * 3);
    set_l(INT32_MIN);  // before any sample
    for (int k = 0; k < 92 * 3; ++k) {
        set_l(values[k % 7]);
        ASSERT_EQ(show(decode(signal[k])), show(model.step(signal[k]))) << "sample " << k;
    }
}

}  // namespace

namespace {

// init_dtmf_decoder again and again before a block completes, with full-scale
// input resonant with a bin: the resonators grow until they wrap, and the
// library must go on matching the reference's defined wrap-around.
TEST_F(Library, RepeatedInitWithResonantInputStaysDefined) {
    ref::Decoder model;
    for (int tone = 0; tone < 8; tone += 3) {
        for (int n = 0; n < 20000; ++n) {
            if (n % 91 == 90 && n % 4600 < 4500) {
                init();
                model.init();
            }
            int8_t x = sig::clip8(127.5 * std::sin(2 * M_PI * ref::kFreq[tone] * n / 8000));
            ASSERT_EQ(show(decode(x)), show(model.step(x))) << "tone " << tone << ", sample " << n;
        }
    }
}

}  // namespace
