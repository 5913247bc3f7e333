// SPDX-License-Identifier: MIT
// One RTP stream's time line: sequence order, segments at timestamp
// discontinuities, events on their own clock, long and redundant events.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture/rtp_timeline.h"

namespace karven::scan {
namespace {

// Records what a timeline hands out; G.711-like audio, a sample a byte.
struct Stream {
    TimelineConfig cfg;
    std::vector<uint64_t> silences;
    uint64_t audio = 0, skipped = 0, index = 0;
    std::vector<TimelineEvent> events;
    std::unique_ptr<RtpTimeline> t;

    explicit Stream(TimelineConfig c = base()) : cfg(c) {
        RtpTimeline::Sinks s;
        s.audio = [this](uint64_t silence, uint64_t skip, const RtpPacket& p) {
            silences.push_back(silence);
            skipped += skip;
            const uint64_t n = p.payload.size() > skip ? p.payload.size() - skip : 0;
            audio += n;
            return n;
        };
        s.event = [this](const TimelineEvent& e) { events.push_back(e); };
        t = std::make_unique<RtpTimeline>(cfg, s);
    }
    static TimelineConfig base() {
        TimelineConfig c;
        c.audio_pt = 0;
        c.event_clock[101] = 8000;
        return c;
    }
    void send(double time_s, uint16_t seq, uint32_t ts, int pt, std::vector<uint8_t> payload) {
        RtpPacket p;
        p.index = index++;
        p.time_s = time_s;
        p.seq = seq;
        p.ts = ts;
        p.pt = pt;
        p.payload = std::move(payload);
        t->push(std::move(p));
    }
    void audio20(double time_s, uint16_t seq, uint32_t ts) { send(time_s, seq, ts, 0, std::vector<uint8_t>(160, 0xFF)); }
    void event(double time_s, uint16_t seq, uint32_t ts, int code, bool end, uint16_t dur, int pt = 101) {
        send(time_s, seq, ts, pt, {static_cast<uint8_t>(code), static_cast<uint8_t>(end ? 0x8A : 0x0A),
                                   static_cast<uint8_t>(dur >> 8), static_cast<uint8_t>(dur)});
    }
    uint64_t total_silence() const {
        uint64_t s = 0;
        for (uint64_t x : silences) s += x;
        return s;
    }
};

TEST(RtpTimeline, OrdersWithinTheWindowAndCounts) {
    Stream r;
    // seq 0..9, 3 and 4 swapped, 6 twice, 8 lost.
    const int order[] = {0, 1, 2, 4, 3, 5, 6, 6, 7, 9};
    for (int s : order) r.audio20(s * 0.02, static_cast<uint16_t>(s), static_cast<uint32_t>(1000 + 160 * s));
    r.t->finish();
    EXPECT_EQ(r.t->packets(), 10u);
    EXPECT_EQ(r.t->duplicates(), 1u);
    EXPECT_EQ(r.t->reordered(), 1u);
    EXPECT_EQ(r.t->lost(), 1u);
    EXPECT_EQ(r.audio, 9u * 160);
    EXPECT_EQ(r.total_silence(), 160u) << "the lost packet's place";
    EXPECT_EQ(r.t->segments(), 1u);
}

// Each discontinuity: audio before and after is all given out, a new
// segment starts, and no more than max_fill_s of silence lies between.
TEST(RtpTimeline, DiscontinuitiesStartSegmentsAndKeepAudio) {
    struct Case {
        const char* name;
        uint32_t jump;  // added to the timestamp after packet 50
        double gap_s;   // capture time between the two packets
        uint64_t silence;
    } cases[] = {
        {"backward by 10 s", static_cast<uint32_t>(-80000), 0.02, 0},
        {"exactly 2^31", 0x80000000u, 0.02, 0},
        {"forward by a day", 8000u * 86400, 0.02, 0},
        {"forward by a day, 30 s of capture time: 2 s", 8000u * 86400, 30, 16000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Stream r;
        uint32_t ts = 5000;
        double t = 0;
        for (int i = 0; i < 100; ++i) {
            r.audio20(t, static_cast<uint16_t>(i), ts);
            ts += 160;
            t += 0.02;
            if (i == 49) {
                ts += c.jump;
                t += c.gap_s - 0.02;
            }
        }
        r.event(t, 100, ts, 5, true, 800);
        r.t->finish();
        EXPECT_EQ(r.audio, 100u * 160);
        EXPECT_EQ(r.t->segments(), 2u);
        EXPECT_EQ(r.total_silence(), c.silence);
        ASSERT_EQ(r.events.size(), 1u);
        EXPECT_EQ(r.events[0].start, 100u * 160 + c.silence) << "on the audio's clock";
        EXPECT_NEAR(r.events[0].time_s, t, 1e-6);
    }
}

// A sender that starts again: its sequence numbers and timestamps go back
// once, and run on from there.
TEST(RtpTimeline, RestartOnceThenOnwards) {
    Stream r;
    for (int i = 0; i < 50; ++i) r.audio20(i * 0.02, static_cast<uint16_t>(30000 + i), static_cast<uint32_t>(90000 + 160 * i));
    for (int i = 0; i < 50; ++i) r.audio20(1 + i * 0.02, static_cast<uint16_t>(10 + i), static_cast<uint32_t>(160 * i));
    r.t->finish();
    EXPECT_EQ(r.t->segments(), 2u);
    EXPECT_EQ(r.t->lost(), 0u);
    EXPECT_EQ(r.t->late(), 0u);
    EXPECT_EQ(r.audio, 100u * 160);
}

TEST(RtpTimeline, EventsOnTheirOwnClock) {
    struct Case {
        int clock;
        uint16_t dur;
        uint64_t samples;
    } cases[] = {{8000, 800, 800}, {48000, 4800, 800}, {16000, 1600, 800}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.clock);
        TimelineConfig cfg;
        cfg.event_clock[101] = 8000;
        cfg.event_clock[110] = c.clock;
        Stream r(cfg);
        const uint32_t step = static_cast<uint32_t>(c.clock);  // a second apart
        r.event(0, 1, 1000, 1, true, c.dur, 110);
        r.event(1, 2, 1000 + step, 2, true, c.dur, 110);
        r.t->finish();
        ASSERT_EQ(r.events.size(), 2u);
        EXPECT_EQ(r.events[0].duration, c.samples);
        EXPECT_EQ(r.events[1].start - r.events[0].start, 8000u);
    }
}

TEST(RtpTimeline, LongEventGoesOnUnderANewTimestamp) {
    // 9191.9 ms: 65535 samples under the first timestamp, 8000 under the next.
    Stream r;
    uint16_t seq = 0;
    double t = 0;
    for (uint32_t d = 400; d < 65535; d += 400, t += 0.05) r.event(t, seq++, 1000, 7, false, static_cast<uint16_t>(d));
    r.event(t, seq++, 1000, 7, false, 65535);
    for (uint32_t d = 400; d <= 8000; d += 400, t += 0.05)
        r.event(t, seq++, 1000 + 65535, 7, d == 8000, static_cast<uint16_t>(d));
    r.t->finish();
    ASSERT_EQ(r.events.size(), 1u);
    EXPECT_EQ(r.events[0].duration, 65535u + 8000);
    EXPECT_TRUE(r.events[0].ended);
}

TEST(RtpTimeline, RedundantEventsAreUnwrappedOnce) {
    TimelineConfig cfg;
    cfg.event_clock[101] = 8000;
    cfg.red_pt = 100;
    Stream r(cfg);
    // Key 3 at ts 8000, then key 4 at ts 16000, each packet carrying the
    // one before as a redundant block; the first of key 4 is lost, and the
    // packet that follows also carries the end of key 3 again.
    const auto red = [](uint32_t back, std::vector<uint8_t> old, std::vector<uint8_t> now) {
        std::vector<uint8_t> p = {0x80 | 101, static_cast<uint8_t>(back >> 6), static_cast<uint8_t>((back & 63) << 2),
                                  static_cast<uint8_t>(old.size()), 101};
        p.insert(p.end(), old.begin(), old.end());
        p.insert(p.end(), now.begin(), now.end());
        return p;
    };
    const std::vector<uint8_t> k3 = {3, 0x0A, 0, 160}, k3end = {3, 0x8A, 3, 32}, k4 = {4, 0x8A, 3, 32};
    r.send(1.00, 1, 8000, 100, red(0, k3, k3));
    r.send(1.02, 2, 8000, 100, red(0, k3, k3end));
    r.send(1.04, 3, 8000, 100, red(0, k3end, k3end));
    r.send(2.02, 5, 16000, 100, red(8000, k3end, k4));
    r.t->finish();
    ASSERT_EQ(r.events.size(), 2u);
    EXPECT_EQ(r.events[0].key, '3');
    EXPECT_EQ(r.events[0].duration, 800u);
    EXPECT_EQ(r.events[1].key, '4');
    EXPECT_EQ(r.events[1].start - r.events[0].start, 8000u);
}

TEST(RtpTimeline, RestartedRecordingIsPlacedByCaptureTime) {
    // Recordings of one sender replayed out of order (as sipp plays its
    // bundled pcaps): sequence numbers and timestamps jump back.
    TimelineConfig cfg;
    cfg.event_clock[101] = 8000;
    Stream r(cfg);
    struct Rec {
        int code;
        uint16_t seq;
        uint32_t ts;
    } recs[] = {{1, 8000, 13280}, {2, 8042, 23200}, {0, 7984, 6000}, {11, 8436, 92640}, {10, 8300, 80000}};
    double t = 0;
    for (const Rec& x : recs) {
        for (int i = 0; i < 3; ++i) r.event(t + i * 0.02, static_cast<uint16_t>(x.seq + i), x.ts, x.code, i == 2, 320);
        t += 3;
    }
    r.t->finish();
    std::string keys;
    for (const TimelineEvent& e : r.events) keys += e.key;
    EXPECT_EQ(keys, "120#*");
    for (size_t i = 1; i < r.events.size(); ++i) {
        EXPECT_GT(r.events[i].start, r.events[i - 1].start);
        EXPECT_GT(r.events[i].time_s, r.events[i - 1].time_s);
    }
}

}  // namespace
}  // namespace karven::scan
