// SPDX-License-Identifier: MIT
// The entry points through the real shared library, loaded the way a host
// loads it: dlopen, dlsym, dlclose (LoadLibrary, GetProcAddress, FreeLibrary
// on Windows).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "dynamic_library.h"
#include "reference_model.h"
#include "signals.h"
#include "verdict_text.h"

#ifndef KARVEN_LIBRARY_PATH
#error "KARVEN_LIBRARY_PATH must name the library under test"
#endif

namespace {

using init_fn = void (*)();
using decode_fn = char (*)(int8_t);
using set_l_fn = void (*)(int32_t);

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

// Scripted streams: a signal, and calls of init_dtmf_decoder and set_l
// before given samples; every verdict must be the reference model's, which
// sees the same restarts (set_l does nothing there).
enum class Op { none, init, init_twice, set_l };

struct Script {
    std::string name;
    std::vector<int8_t> signal;
    std::function<Op(size_t n, int32_t& set_l_value)> before;  // the call before sample n
};

std::vector<int8_t> resonant(int tone, int n) {
    std::vector<int8_t> s(n);
    for (int k = 0; k < n; ++k) s[k] = sig::clip8(127.5 * std::sin(2 * M_PI * ref::kFreq[tone] * k / 8000));
    return s;
}

std::vector<Script> scripts() {
    static const int32_t kSetLValues[] = {0, 1, -1, INT32_MIN, INT32_MAX, 92, 8000};
    std::vector<Script> all = {
        {"init twice in mid-block behaves as once", sig::key('#', 45, 92 * 4),
         [](size_t n, int32_t&) { return n == 130 ? Op::init_twice : Op::none; }},
        {"set_l before every sample, with any value, changes nothing", sig::key('0', 50, 92 * 3),
         [](size_t n, int32_t& v) {
             v = kSetLValues[n % 7];
             return Op::set_l;
         }},
    };
    // init_dtmf_decoder again and again before a block completes, with
    // full-scale input resonant with a bin: the resonators grow until they
    // wrap, and the library must go on matching the reference's defined
    // wrap-around.
    for (int tone = 0; tone < 8; tone += 3)
        all.push_back({"repeated init, full-scale tone " + std::to_string(tone) + " resonant with its bin",
                       resonant(tone, 20000),
                       [](size_t n, int32_t&) { return n % 91 == 90 && n % 4600 < 4500 ? Op::init : Op::none; }});
    return all;
}

TEST_F(Library, ScriptedStreamsMatchTheReference) {
    for (const Script& s : scripts()) {
        SCOPED_TRACE(s.name);
        ASSERT_NO_FATAL_FAILURE(unload());
        ASSERT_NO_FATAL_FAILURE(load());
        ref::Decoder model;
        for (size_t n = 0; n < s.signal.size(); ++n) {
            int32_t value = 0;
            switch (s.before(n, value)) {
            case Op::none: break;
            case Op::init_twice: init(); [[fallthrough]];
            case Op::init:
                init();
                model.init();
                break;
            case Op::set_l: set_l(value); break;
            }
            ASSERT_EQ(show(decode(s.signal[n])), show(model.step(s.signal[n]))) << "sample " << n;
        }
    }
}

TEST_F(Library, RandomStreamWithInitAndSetLMatchesReference) {
    const uint32_t seed = sig::test_seed();
    SCOPED_TRACE("seed " + std::to_string(seed) + " (rerun with KARVEN_TEST_SEED)");
    std::mt19937 rng(seed);
    ref::Decoder model;
    long n = 0;
    for (int burst = 0; burst < 400; ++burst) {
        auto signal = sig::key(karven::key_at(static_cast<int>(rng() % karven::kKeyCount)), 5 + rng() % 60, 1 + rng() % 400, rng() % 92);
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

}  // namespace
