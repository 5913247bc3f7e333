// SPDX-License-Identifier: MIT
// Receivers on eight threads at once, each thread owning its own.  Built
// into a program of its own so that the threads are the library's first
// users (the kernel choice and the confirmer's shared tables included); run
// under ThreadSanitizer too.  Each receiver's verdicts must equal those of
// the same stream decoded alone afterwards.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "signals.h"
#include "streams.h"

namespace {

constexpr int kThreads = 8;
constexpr int kPerThread = 6;

void on_block(void* user, uint64_t, char verdict) { *static_cast<std::string*>(user) += verdict; }
void on_event(void* user, const karven_rx_event* e) {
    if (e->type == KARVEN_RX_PRESS_END) *static_cast<std::string*>(user) += e->key;
}

struct Result {
    std::string verdicts, keys;
    int status = KARVEN_RX_OK;
};

// Decodes the streams on one receiver each, fed in buffers of varying length.
void decode(const std::vector<rxtest::Stream>& streams, std::vector<Result>& out, int rule, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<karven_rx*> rx(streams.size());
    std::vector<size_t> fed(streams.size());
    for (size_t i = 0; i < streams.size(); ++i) {
        karven_rx_config c;
        karven_rx_config_init(&c);
        c.rule = rule;
        c.on_block = on_block;
        c.block_user = &out[i].verdicts;
        c.on_event = on_event;
        c.event_user = &out[i].keys;
        out[i].status = karven_rx_create(&c, &rx[i]);
        if (out[i].status != KARVEN_RX_OK) return;
    }
    for (bool more = true; more;) {
        more = false;
        for (size_t i = 0; i < streams.size(); ++i) {
            const size_t n = std::min<size_t>(rng() % 400, streams[i].size() - fed[i]);
            const int st = streams[i].feed(rx[i], fed[i], n);
            if (st != KARVEN_RX_OK && st != KARVEN_RX_EOVERFLOW) out[i].status = st;
            fed[i] += n;
            more |= fed[i] < streams[i].size();
        }
    }
    for (size_t i = 0; i < streams.size(); ++i) {
        karven_rx_flush(rx[i]);
        karven_rx_destroy(rx[i]);
    }
}

TEST(ReceiverThreads, EightThreadsEachWithTheirOwnReceivers) {
    const uint32_t seed = sig::test_seed();
    std::printf("seed %u (KARVEN_TEST_SEED=%u replays it)\n", seed, seed);
    std::mt19937 rng(seed);
    std::vector<std::vector<rxtest::Stream>> streams(kThreads);
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kPerThread; ++i)
            streams[t].push_back(rxtest::make_stream(rng, static_cast<rxtest::Input>((t + i) % rxtest::kInputKinds),
                                                     20000 + rng() % 20000));

    for (int rule : {KARVEN_RX_RULE_RAW, KARVEN_RX_RULE_CONFIRMED}) {
        std::vector<std::vector<Result>> together(kThreads, std::vector<Result>(kPerThread));
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back(decode, std::cref(streams[t]), std::ref(together[t]), rule, seed + t);
        for (std::thread& th : threads) th.join();

        for (int t = 0; t < kThreads; ++t) {
            for (int i = 0; i < kPerThread; ++i) {
                std::vector<rxtest::Stream> one(1, streams[t][i]);
                std::vector<Result> alone(1);
                decode(one, alone, rule, seed);
                const std::string what = "rule " + std::to_string(rule) + ", thread " + std::to_string(t) +
                                         ", receiver " + std::to_string(i) + ", seed " + std::to_string(seed);
                EXPECT_EQ(together[t][i].status, KARVEN_RX_OK) << what;
                EXPECT_EQ(together[t][i].verdicts, alone[0].verdicts) << what;
                EXPECT_EQ(together[t][i].keys, alone[0].keys) << what;
                EXPECT_FALSE(alone[0].verdicts.empty()) << what;
            }
        }
    }
}

}  // namespace
