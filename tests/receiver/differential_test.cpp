// SPDX-License-Identifier: MIT
// Receivers against libkarven itself.  A thousand receivers are fed seeded
// random streams, interleaved, in buffers of every length; each one's block
// verdicts (on_block, under either rule) must equal what libkarven, loaded
// with dlopen, returns for the same 8-bit samples.  libkarven has one
// decoder per process, so it takes the streams one after another, each
// ending on a block boundary.
//
// Built twice: against the shipped libkarven-rx, and (KARVEN_RX_FORCE_KERNELS)
// from the receiver's sources with the test-only kernel forcing, so that the
// receivers' long resonator runs go through every kernel in turn while
// libkarven keeps its own.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "dynamic_library.h"
#include "signals.h"
#include "streams.h"

#ifdef KARVEN_RX_FORCE_KERNELS
#include "testing/kernel_forcing.h"
#endif

#ifndef KARVEN_LIBRARY_PATH
#error "KARVEN_LIBRARY_PATH must name libkarven"
#endif

namespace {

using decode_fn = char (*)(int8_t);


// What one receiver reported.
struct Record {
    std::string verdicts;  // one character per block, in order
    uint64_t bad_index = 0;  // blocks whose index was not the next one
};

void on_block(void* user, uint64_t block, char verdict) {
    Record* r = static_cast<Record*>(user);
    if (block != r->verdicts.size()) ++r->bad_index;
    r->verdicts += verdict;
}

// One receiver's schedule: its stream and how far it has been fed.
struct Subject {
    rxtest::Stream stream;
    std::vector<int8_t> reference;  // stream samples plus the silence flushes add
    size_t fed = 0;
    Record record;
    karven_rx* rx = nullptr;
};

// A buffer length: every length up to 200, and now and then 0, a block,
// 20 ms or a long buffer.
size_t buffer_length(std::mt19937& rng) {
    switch (rng() % 8) {
    case 0: return rng() % 3;  // 0, 1, 2
    case 1: return 92;
    case 2: return 160;
    case 3: return 500 + rng() % 3000;
    default: return rng() % 201;
    }
}

std::string libkarven_verdicts(decode_fn decode, const std::vector<int8_t>& samples) {
    std::string out;
    for (int8_t x : samples) {
        const char v = decode(x);
        if (v) out += v;
    }
    return out;
}

// Index of the first block where a and b differ, as text.
std::string first_difference(const std::string& got, const std::string& want) {
    size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
    auto at = [&](const std::string& s) {
        return i < s.size() ? (s[i] == 1 ? std::string("1") : std::string(1, s[i])) : std::string("end");
    };
    return "block " + std::to_string(i) + ": got " + at(got) + ", libkarven " + at(want) + " (got " +
           std::to_string(got.size()) + " blocks, libkarven " + std::to_string(want.size()) + ")";
}

void interleaved_receivers_match_libkarven(const int kReceivers) {
    const uint32_t seed = sig::test_seed();
    std::printf("seed %u (KARVEN_TEST_SEED=%u replays it)\n", seed, seed);
    std::mt19937 rng(seed);

    dynlib::handle lib = dynlib::open(KARVEN_LIBRARY_PATH);
    ASSERT_NE(lib, nullptr) << dynlib::last_error();
    const auto decode = reinterpret_cast<decode_fn>(dynlib::symbol(lib, "decode_dtmf"));
    ASSERT_NE(decode, nullptr);

    std::vector<Subject> subjects(kReceivers);
    for (int i = 0; i < kReceivers; ++i) {
        Subject& s = subjects[i];
        const auto input = static_cast<rxtest::Input>(i % rxtest::kInputKinds);
        s.stream = rxtest::make_stream(rng, input, 92 + rng() % 6000);
        karven_rx_config c;
        karven_rx_config_init(&c);
        // The verdicts are the library's whatever the rule; half of the
        // receivers run the default one.
        c.rule = (i / rxtest::kInputKinds) % 2 ? KARVEN_RX_RULE_CONFIRMED : KARVEN_RX_RULE_RAW;
        c.on_block = on_block;
        c.block_user = &s.record;
        c.queue_events = 0;
        ASSERT_EQ(karven_rx_create(&c, &s.rx), KARVEN_RX_OK) << "receiver " << i;
    }

    // Interleaved: each turn feeds one buffer to a random receiver still
    // short of its end; now and then a receiver is flushed mid-stream.
    std::vector<size_t> open(kReceivers);
    for (int i = 0; i < kReceivers; ++i) open[i] = static_cast<size_t>(i);
    while (!open.empty()) {
        const size_t pick = rng() % open.size();
        Subject& s = subjects[open[pick]];
        if (rng() % 64 == 0) {
            ASSERT_EQ(karven_rx_flush(s.rx), KARVEN_RX_OK);
            while (s.reference.size() % 92) s.reference.push_back(0);
            continue;
        }
        const size_t n = std::min(buffer_length(rng), s.stream.size() - s.fed);
        ASSERT_EQ(s.stream.feed(s.rx, s.fed, n), KARVEN_RX_OK);
        s.reference.insert(s.reference.end(), s.stream.expected.begin() + static_cast<long>(s.fed),
                           s.stream.expected.begin() + static_cast<long>(s.fed + n));
        s.fed += n;
        if (s.fed == s.stream.size()) {
            ASSERT_EQ(karven_rx_flush(s.rx), KARVEN_RX_OK);
            while (s.reference.size() % 92) s.reference.push_back(0);
            open[pick] = open.back();
            open.pop_back();
        }
    }

    int failures = 0;
    uint64_t keys = 0;
    for (int i = 0; i < kReceivers && failures < 10; ++i) {
        Subject& s = subjects[i];
        const std::string want = libkarven_verdicts(decode, s.reference);
        for (char v : want) keys += v > 1;
        karven_rx_stats st;
        ASSERT_EQ(karven_rx_get_stats(s.rx, &st), KARVEN_RX_OK);
        const std::string what = "receiver " + std::to_string(i) + " (" + rxtest::input_name(s.stream.input) +
                                 ((i / rxtest::kInputKinds) % 2 ? ", confirmed rule" : ", raw rule") +
                                 ", seed " + std::to_string(seed) + ")";
        if (s.record.verdicts != want) {
            ADD_FAILURE() << what << ": " << first_difference(s.record.verdicts, want);
            ++failures;
        }
        EXPECT_EQ(s.record.bad_index, 0u) << what << ": block indices out of order";
        EXPECT_EQ(st.samples, s.reference.size()) << what << ": samples, flush padding included";
        EXPECT_EQ(karven_rx_position(s.rx), s.reference.size()) << what;
        EXPECT_EQ(st.blocks, want.size()) << what;
        EXPECT_EQ(st.clipped, s.stream.clipped) << what << ": clipped samples";
        EXPECT_EQ(st.not_a_number, s.stream.not_a_number) << what << ": NaN samples";
        karven_rx_destroy(s.rx);
    }
    // The streams must hold keys, or the comparison proves little.
    EXPECT_GT(keys, 1000u) << "key blocks in the reference verdicts";
    std::printf("%d receivers, %llu key blocks compared\n", kReceivers, static_cast<unsigned long long>(keys));
    dynlib::close(lib);
}

#ifndef KARVEN_RX_FORCE_KERNELS

TEST(ReceiverDifferential, ThousandInterleavedReceiversMatchLibkarven) { interleaved_receivers_match_libkarven(1000); }

#else

class ReceiverKernels : public ::testing::TestWithParam<karven::kernel_kind> {};

TEST_P(ReceiverKernels, InterleavedReceiversMatchLibkarven) {
    if (!karven::kernel_available(GetParam()))
        GTEST_SKIP() << karven::kernel_name(GetParam()) << " is not available here";
    ASSERT_TRUE(karven::force_kernel(GetParam()));
    interleaved_receivers_match_libkarven(300);
}

INSTANTIATE_TEST_SUITE_P(Kernels, ReceiverKernels,
                         ::testing::Values(karven::kernel_kind::portable, karven::kernel_kind::sse2,
                                           karven::kernel_kind::avx2),
                         [](const ::testing::TestParamInfo<karven::kernel_kind>& p) {
                             return std::string(karven::kernel_name(p.param));
                         });

#endif

}  // namespace
