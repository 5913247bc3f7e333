// SPDX-License-Identifier: MIT
// libkarven-rx as a host meets it: lifecycle, settings, events by callback
// and queue, flush and reset, and every error path.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "dtmf_signal.h"
#include "karven_rx.h"
#include "signals.h"
#include "streams.h"

namespace {

// Keys as int16 samples through karven-gen's generator.
std::vector<int16_t> keys_s16(const std::string& keys, double tone_ms = 70, double gap_ms = 70) {
    karven::common::SignalParams spec;
    spec.tone_ms = tone_ms;
    spec.gap_ms = gap_ms;
    std::vector<int16_t> out;
    for (double x : karven::common::generate_dtmf(keys, spec))
        out.push_back(static_cast<int16_t>(std::lround(x * 32767)));
    return out;
}

std::string show(const karven_rx_event& e) {
    return std::string(e.type == KARVEN_RX_PRESS_START ? "start " : "end ") + e.key + "@" +
           std::to_string(e.start) + (e.type == KARVEN_RX_PRESS_END ? "+" + std::to_string(e.duration) : "");
}

struct Log {
    std::vector<std::string> events;
    std::string blocks;
};
void log_event(void* user, const karven_rx_event* e) { static_cast<Log*>(user)->events.push_back(show(*e)); }
void log_block(void* user, uint64_t, char v) { static_cast<Log*>(user)->blocks += v == 1 ? '.' : v; }

karven_rx_config raw_config() {
    karven_rx_config c;
    karven_rx_config_init(&c);
    c.rule = KARVEN_RX_RULE_RAW;
    return c;
}

std::vector<std::string> drain(karven_rx* rx) {
    std::vector<std::string> out;
    karven_rx_event e;
    while (karven_rx_next_event(rx, &e)) out.push_back(show(e));
    return out;
}

TEST(ReceiverApi, VersionAndErrorTexts) {
    EXPECT_STREQ(karven_rx_version(), KARVEN_RX_VERSION);
    for (int code : {KARVEN_RX_OK, KARVEN_RX_EINVAL, KARVEN_RX_ENOMEM, KARVEN_RX_EOVERFLOW, 42}) {
        ASSERT_NE(karven_rx_strerror(code), nullptr) << "code " << code;
        EXPECT_GT(std::strlen(karven_rx_strerror(code)), 0u) << "code " << code;
    }
    EXPECT_STRNE(karven_rx_strerror(KARVEN_RX_EINVAL), karven_rx_strerror(KARVEN_RX_EOVERFLOW));
}

TEST(ReceiverApi, Defaults) {
    karven_rx_config c;
    std::memset(&c, 0xAB, sizeof c);
    karven_rx_config_init(&c);
    EXPECT_EQ(c.size, sizeof c);
    EXPECT_EQ(c.rule, KARVEN_RX_RULE_CONFIRMED);
    EXPECT_EQ(c.min_blocks, 2);
    EXPECT_EQ(c.gap_blocks, 2);
    EXPECT_EQ(c.queue_events, 64u);
    EXPECT_EQ(c.on_event, nullptr);
    EXPECT_EQ(c.on_block, nullptr);
    karven_rx* rx = nullptr;
    ASSERT_EQ(karven_rx_create(nullptr, &rx), KARVEN_RX_OK) << "a null config takes the defaults";
    karven_rx_destroy(rx);
    karven_rx_destroy(nullptr);
}

// Each bad setting alone; create must refuse it and leave *out null.
TEST(ReceiverApi, BadSettingsAreRefused) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        void (*spoil)(karven_rx_config&, double nan);
    } cases[] = {
        {"rule 2", [](karven_rx_config& c, double) { c.rule = 2; }},
        {"rule -1", [](karven_rx_config& c, double) { c.rule = -1; }},
        {"min_blocks 0", [](karven_rx_config& c, double) { c.min_blocks = 0; }},
        {"min_blocks 1001", [](karven_rx_config& c, double) { c.min_blocks = 1001; }},
        {"gap_blocks 0", [](karven_rx_config& c, double) { c.gap_blocks = 0; }},
        {"gap_blocks 1001", [](karven_rx_config& c, double) { c.gap_blocks = 1001; }},
        {"threshold NaN", [](karven_rx_config& c, double n) { c.threshold_dbm0 = n; }},
        {"twist NaN", [](karven_rx_config& c, double n) { c.twist_db = n; }},
        {"reverse twist NaN", [](karven_rx_config& c, double n) { c.reverse_twist_db = n; }},
        {"min tone NaN", [](karven_rx_config& c, double n) { c.min_tone_ms = n; }},
        {"min pause NaN", [](karven_rx_config& c, double n) { c.min_pause_ms = n; }},
        {"a queue of 2^30 events", [](karven_rx_config& c, double) { c.queue_events = size_t{1} << 30; }},
        {"size 0 (not initialised)", [](karven_rx_config& c, double) { c.size = 0; }},
    };
    for (const Case& k : cases) {
        for (int rule : {KARVEN_RX_RULE_CONFIRMED, KARVEN_RX_RULE_RAW}) {
            karven_rx_config c;
            karven_rx_config_init(&c);
            c.rule = rule;
            k.spoil(c, nan);
            karven_rx* rx = reinterpret_cast<karven_rx*>(&c);  // must be overwritten
            EXPECT_EQ(karven_rx_create(&c, &rx), KARVEN_RX_EINVAL) << k.what << ", rule " << rule;
            EXPECT_EQ(rx, nullptr) << k.what;
            karven_rx_destroy(rx);
        }
    }
    karven_rx_config c = raw_config();
    EXPECT_EQ(karven_rx_create(&c, nullptr), KARVEN_RX_EINVAL) << "null out";
    c.min_blocks = 1000;
    c.gap_blocks = 1;
    karven_rx* rx = nullptr;
    EXPECT_EQ(karven_rx_create(&c, &rx), KARVEN_RX_OK) << "the ends of the block ranges";
    karven_rx_destroy(rx);
}

TEST(ReceiverApi, NullPointers) {
    karven_rx* rx = nullptr;
    ASSERT_EQ(karven_rx_create(nullptr, &rx), KARVEN_RX_OK);
    const int8_t s8 = 0;
    EXPECT_EQ(karven_rx_feed_s8(nullptr, &s8, 1), KARVEN_RX_EINVAL);
    EXPECT_EQ(karven_rx_feed_s16(nullptr, nullptr, 0), KARVEN_RX_EINVAL);
    EXPECT_EQ(karven_rx_feed_float(nullptr, nullptr, 0), KARVEN_RX_EINVAL);
    EXPECT_EQ(karven_rx_feed_double(nullptr, nullptr, 0), KARVEN_RX_EINVAL);
    EXPECT_EQ(karven_rx_feed_s8(rx, nullptr, 1), KARVEN_RX_EINVAL) << "null samples with a count";
    EXPECT_EQ(karven_rx_feed_s16(rx, nullptr, 5), KARVEN_RX_EINVAL);
    EXPECT_EQ(karven_rx_feed_float(rx, nullptr, 5), KARVEN_RX_EINVAL);
    EXPECT_EQ(karven_rx_feed_double(rx, nullptr, 5), KARVEN_RX_EINVAL);
    EXPECT_EQ(karven_rx_feed_s8(rx, nullptr, 0), KARVEN_RX_OK) << "null samples, count 0";
    EXPECT_EQ(karven_rx_feed_float(rx, nullptr, 0), KARVEN_RX_OK);
    EXPECT_EQ(karven_rx_position(rx), 0u) << "refused feeds take nothing";
    EXPECT_EQ(karven_rx_flush(nullptr), KARVEN_RX_EINVAL);
    EXPECT_EQ(karven_rx_reset(nullptr), KARVEN_RX_EINVAL);
    karven_rx_event e;
    EXPECT_EQ(karven_rx_next_event(nullptr, &e), 0);
    EXPECT_EQ(karven_rx_next_event(rx, nullptr), 0);
    EXPECT_EQ(karven_rx_position(nullptr), 0u);
    karven_rx_stats st;
    EXPECT_EQ(karven_rx_get_stats(nullptr, &st), KARVEN_RX_EINVAL);
    EXPECT_EQ(karven_rx_get_stats_size(rx, nullptr, sizeof st), KARVEN_RX_EINVAL);
    EXPECT_EQ(karven_rx_get_stats_size(rx, &st, 0), KARVEN_RX_EINVAL);
    karven_rx_config_init_size(nullptr, sizeof(karven_rx_config));  // must not crash
    karven_rx_destroy(rx);
}

// Events by callback and by queue, in the same order, with sample positions.
TEST(ReceiverApi, PressesByCallbackAndQueue) {
    for (int rule : {KARVEN_RX_RULE_RAW, KARVEN_RX_RULE_CONFIRMED}) {
        Log log;
        karven_rx_config c;
        karven_rx_config_init(&c);
        c.rule = rule;
        c.on_event = log_event;
        c.event_user = &log;
        karven_rx* rx = nullptr;
        ASSERT_EQ(karven_rx_create(&c, &rx), KARVEN_RX_OK);
        const std::vector<int16_t> x = keys_s16("15#");
        ASSERT_EQ(karven_rx_feed_s16(rx, x.data(), x.size()), KARVEN_RX_OK);
        ASSERT_EQ(karven_rx_flush(rx), KARVEN_RX_OK);
        const std::vector<std::string> queued = drain(rx);
        EXPECT_EQ(queued, log.events) << "rule " << rule << ": the queue holds what the callback saw";
        ASSERT_EQ(queued.size(), 6u) << "rule " << rule;
        std::string keys;
        for (const std::string& e : queued)
            if (e.compare(0, 4, "end ") == 0) keys += e[4];
        EXPECT_EQ(keys, "15#") << "rule " << rule;
        // 70 ms tone, 70 ms gap: the second press starts about 1120 samples in.
        karven_rx_event e;
        karven_rx_reset(rx);
        karven_rx_feed_s16(rx, x.data(), x.size());
        karven_rx_flush(rx);
        std::vector<karven_rx_event> all;
        while (karven_rx_next_event(rx, &e)) all.push_back(e);
        ASSERT_EQ(all.size(), 6u);
        EXPECT_EQ(all[2].type, KARVEN_RX_PRESS_START);
        if (rule == KARVEN_RX_RULE_RAW) {
            EXPECT_NEAR(static_cast<double>(all[2].start), 1120, 92);
            EXPECT_EQ(all[2].start % 92, 0u) << "raw presses start on a block";
            EXPECT_NEAR(static_cast<double>(all[3].duration), 560, 2 * 92);
        } else {
            // Measured at sample resolution, to within about 1.5 ms.
            EXPECT_NEAR(static_cast<double>(all[2].start), 1120, 12) << "confirmed";
            EXPECT_NEAR(static_cast<double>(all[3].duration), 560, 12) << "confirmed";
        }
        EXPECT_EQ(all[3].start, all[2].start) << "an end names its press's start";
        karven_rx_destroy(rx);
    }
}

// Blocks of the raw rule by hand: verdicts come from on_block before the
// events that they decide.
TEST(ReceiverApi, FlushCompletesTheBlockAndEndsThePress) {
    Log log;
    karven_rx_config c = raw_config();
    c.on_block = log_block;
    c.block_user = &log;
    c.on_event = log_event;
    c.event_user = &log;
    karven_rx* rx = nullptr;
    ASSERT_EQ(karven_rx_create(&c, &rx), KARVEN_RX_OK);
    const std::vector<int16_t> x = keys_s16("7", 60, 0);  // 480 samples: 5 blocks and 20 samples
    ASSERT_EQ(karven_rx_feed_s16(rx, x.data(), x.size()), KARVEN_RX_OK);
    EXPECT_EQ(log.blocks.size(), 5u);
    EXPECT_EQ(log.events.size(), 1u) << "only the start so far";
    ASSERT_EQ(karven_rx_flush(rx), KARVEN_RX_OK);
    EXPECT_EQ(karven_rx_position(rx), 6u * 92) << "flush pads the open block";
    EXPECT_EQ(log.blocks.size(), 6u);
    ASSERT_EQ(log.events.size(), 2u);
    EXPECT_EQ(log.events[1].substr(0, 5), "end 7");
    ASSERT_EQ(karven_rx_flush(rx), KARVEN_RX_OK) << "a second flush";
    EXPECT_EQ(karven_rx_position(rx), 6u * 92) << "nothing open: nothing to pad";
    EXPECT_EQ(log.events.size(), 2u);
    // Feeding on continues the stream: positions go on counting.
    ASSERT_EQ(karven_rx_feed_s16(rx, x.data(), x.size()), KARVEN_RX_OK);
    karven_rx_flush(rx);
    ASSERT_EQ(log.events.size(), 4u);
    EXPECT_EQ(log.events[2].substr(0, 12), "start 7@" + std::to_string(6 * 92)) << log.events[2];
    karven_rx_destroy(rx);
}

TEST(ReceiverApi, ResetStartsOver) {
    Log log;
    karven_rx_config c = raw_config();
    c.on_block = log_block;
    c.block_user = &log;
    karven_rx* rx = nullptr;
    ASSERT_EQ(karven_rx_create(&c, &rx), KARVEN_RX_OK);
    const std::vector<int16_t> x = keys_s16("3*9");
    karven_rx_feed_s16(rx, x.data(), x.size());
    karven_rx_flush(rx);
    const std::string first = log.blocks;
    const std::vector<std::string> first_events = drain(rx);
    // Interrupt a second run mid-block and mid-press, then reset.
    log.blocks.clear();
    karven_rx_feed_s16(rx, x.data(), 700);
    ASSERT_EQ(karven_rx_reset(rx), KARVEN_RX_OK);
    karven_rx_stats st;
    karven_rx_get_stats(rx, &st);
    EXPECT_EQ(st.samples, 0u);
    EXPECT_EQ(st.blocks, 0u);
    EXPECT_EQ(karven_rx_position(rx), 0u);
    karven_rx_event e;
    EXPECT_EQ(karven_rx_next_event(rx, &e), 0) << "reset empties the queue";
    log.blocks.clear();
    karven_rx_feed_s16(rx, x.data(), x.size());
    karven_rx_flush(rx);
    EXPECT_EQ(log.blocks, first) << "after reset, as a new receiver";
    EXPECT_EQ(drain(rx), first_events);
    karven_rx_destroy(rx);
}

TEST(ReceiverApi, FullQueueReportsOverflowAndCountsDrops) {
    karven_rx_config c = raw_config();
    c.queue_events = 3;
    karven_rx* rx = nullptr;
    ASSERT_EQ(karven_rx_create(&c, &rx), KARVEN_RX_OK);
    const std::vector<int16_t> x = keys_s16("1234");  // 8 events, all before the end
    // The first buffer holds the first press whole: 2 events fit.
    const size_t first = 1100;
    EXPECT_EQ(karven_rx_feed_s16(rx, x.data(), first), KARVEN_RX_OK);
    EXPECT_EQ(karven_rx_feed_s16(rx, x.data() + first, x.size() - first), KARVEN_RX_EOVERFLOW);
    karven_rx_stats st;
    karven_rx_get_stats(rx, &st);
    EXPECT_EQ(st.samples, x.size()) << "all samples are taken even so";
    EXPECT_EQ(st.events_dropped, 5u) << "8 events, 3 kept";
    const std::vector<std::string> kept = drain(rx);
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_EQ(kept[0].substr(0, 7), "start 1") << "the oldest are kept";
    EXPECT_EQ(kept[2].substr(0, 7), "start 2");
    // Drained, the queue has room again.
    const std::vector<int16_t> more = keys_s16("5");
    EXPECT_EQ(karven_rx_feed_s16(rx, more.data(), more.size()), KARVEN_RX_OK);
    EXPECT_EQ(karven_rx_flush(rx), KARVEN_RX_OK);
    EXPECT_EQ(drain(rx).size(), 2u);
    karven_rx_destroy(rx);

    c.queue_events = 0;  // no queue: nothing to overflow
    ASSERT_EQ(karven_rx_create(&c, &rx), KARVEN_RX_OK);
    EXPECT_EQ(karven_rx_feed_s16(rx, x.data(), x.size()), KARVEN_RX_OK);
    karven_rx_event e;
    EXPECT_EQ(karven_rx_next_event(rx, &e), 0);
    karven_rx_get_stats(rx, &st);
    EXPECT_EQ(st.events_dropped, 0u);
    karven_rx_destroy(rx);
}

// A host built against an older, shorter header: the fields it does not
// know take their defaults, and stats fill only what it has room for.
TEST(ReceiverApi, ShorterStructsFromOlderHosts) {
    const size_t old_size = offsetof(karven_rx_config, min_blocks);  // size and rule only
    unsigned char buf[sizeof(karven_rx_config) + 16];
    std::memset(buf, 0x5A, sizeof buf);
    karven_rx_config_init_size(reinterpret_cast<karven_rx_config*>(buf), old_size);
    for (size_t k = old_size; k < sizeof buf; ++k) ASSERT_EQ(buf[k], 0x5A) << "init wrote byte " << k;
    karven_rx_config old;
    std::memset(&old, 0xFF, sizeof old);  // the fields beyond old_size are garbage
    std::memcpy(&old, buf, old_size);
    EXPECT_EQ(old.size, old_size);
    old.rule = KARVEN_RX_RULE_RAW;
    karven_rx* rx = nullptr;
    ASSERT_EQ(karven_rx_create(&old, &rx), KARVEN_RX_OK) << "the garbage beyond size is not read";
    const std::vector<int16_t> x = keys_s16("5");
    karven_rx_feed_s16(rx, x.data(), x.size());
    karven_rx_flush(rx);
    EXPECT_EQ(drain(rx).size(), 2u) << "default queue and block counts";

    unsigned char sb[sizeof(karven_rx_stats) + 8];
    std::memset(sb, 0x5A, sizeof sb);
    const size_t stats_old = offsetof(karven_rx_stats, clipped);
    ASSERT_EQ(karven_rx_get_stats_size(rx, reinterpret_cast<karven_rx_stats*>(sb), stats_old), KARVEN_RX_OK);
    for (size_t k = stats_old; k < sizeof sb; ++k) ASSERT_EQ(sb[k], 0x5A) << "stats wrote byte " << k;
    karven_rx_stats st;
    std::memcpy(&st, sb, stats_old);
    EXPECT_EQ(st.size, stats_old);
    EXPECT_EQ(st.samples, (x.size() + 91) / 92 * 92) << "samples, flush padding included";
    karven_rx_stats big[2];
    ASSERT_EQ(karven_rx_get_stats_size(rx, big, sizeof big), KARVEN_RX_OK);
    EXPECT_EQ(big[0].size, sizeof(karven_rx_stats)) << "a newer host learns how much was filled";
    karven_rx_destroy(rx);

    karven_rx_config tiny;
    karven_rx_config_init(&tiny);
    tiny.size = sizeof(size_t);  // not even the rule
    EXPECT_EQ(karven_rx_create(&tiny, &rx), KARVEN_RX_EINVAL);
}

TEST(ReceiverApi, ConversionCounters) {
    karven_rx* rx = nullptr;
    karven_rx_config c = raw_config();
    ASSERT_EQ(karven_rx_create(&c, &rx), KARVEN_RX_OK);
    const float f[] = {0.5f, 1.0f, -1.5f, std::numeric_limits<float>::quiet_NaN(), 0.999f};
    ASSERT_EQ(karven_rx_feed_float(rx, f, 5), KARVEN_RX_OK);
    const int16_t s[] = {32767, 32640, 32639, -32768};
    ASSERT_EQ(karven_rx_feed_s16(rx, s, 4), KARVEN_RX_OK);
    karven_rx_stats st;
    karven_rx_get_stats(rx, &st);
    EXPECT_EQ(st.not_a_number, 1u);
    // 1.0, -1.5, 0.999 (127.87 rounds to 128), then 32767 and 32640 (127.5: ties to 128)
    EXPECT_EQ(st.clipped, 5u);
    EXPECT_EQ(st.samples, 9u);
    karven_rx_destroy(rx);
}

// The confirmed rule measures the samples themselves, which reach it in
// stretches cut wherever the host's buffers end: however a stream is cut,
// the events are those of the whole buffer.  Every input type; pieces of 0
// to 500 samples.
TEST(ReceiverApi, ConfirmedEventsDoNotDependOnTheBuffers) {
    const uint32_t seed = sig::test_seed();
    std::printf("seed %u (KARVEN_TEST_SEED=%u replays it)\n", seed, seed);
    std::mt19937 rng(seed);
    size_t presses = 0;
    for (int kind = 0; kind < rxtest::kInputKinds; ++kind) {
        const rxtest::Stream stream = rxtest::make_stream(rng, static_cast<rxtest::Input>(kind), 80000);
        SCOPED_TRACE(std::string(rxtest::input_name(stream.input)) + ", seed " + std::to_string(seed));
        std::vector<std::string> want, got;
        for (int cut = 0; cut < 2; ++cut) {
            Log log;
            karven_rx_config c;
            karven_rx_config_init(&c);
            c.on_event = log_event;
            c.event_user = &log;
            c.queue_events = 0;
            karven_rx* rx = nullptr;
            ASSERT_EQ(karven_rx_create(&c, &rx), KARVEN_RX_OK);
            for (size_t at = 0; at < stream.size();) {
                const size_t n = cut ? std::min<size_t>(rng() % 501, stream.size() - at) : stream.size();
                ASSERT_EQ(stream.feed(rx, at, n), KARVEN_RX_OK);
                at += n;
            }
            ASSERT_EQ(karven_rx_flush(rx), KARVEN_RX_OK);
            karven_rx_destroy(rx);
            (cut ? got : want) = log.events;
        }
        EXPECT_EQ(got, want) << "events of the stream in pieces (got) against whole (expected)";
        presses += want.size() / 2;
    }
    // Streams without presses would prove nothing.
    EXPECT_GT(presses, 20u) << "confirmed presses in the streams";
}

}  // namespace
