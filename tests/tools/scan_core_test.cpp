// SPDX-License-Identifier: MIT
// karven-scan's input path through the real library: bit-exact verdicts
// against the reference model, and streams kept apart.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../reference_model.h"
#include "../signals.h"
#include "dtmf_signal.h"
#include "scan_core.h"

namespace {

using namespace karven::scan;

std::vector<uint8_t> bytes_of(const std::vector<int8_t>& s) { return {s.begin(), s.end()}; }

// Verdicts of a raw s8 8000 Hz stream through decode_bytes.
std::string verdicts(const std::vector<int8_t>& s, StreamResult* res = nullptr) {
    std::string v;
    StreamResult r;
    RawFormat raw;
    const std::vector<uint8_t> b = bytes_of(s);
    const Status st = decode_bytes(b.data(), b.size(), &raw, ConvertOptions{},
                                   [&](uint64_t, char x) { v += x > 1 ? x : '.'; return true; }, r);
    EXPECT_EQ(st, Status::ok) << r.error;
    if (res) *res = r;
    return v;
}

// What the reference model says, from fresh state, with the last block
// completed by silence.
std::string reference(const std::vector<int8_t>& s) {
    ref::Decoder d;
    std::string v;
    size_t n = 0;
    for (; n < s.size() || n % 92; ++n) {
        const char x = d.step(n < s.size() ? s[n] : 0);
        if (x) v += x > 1 ? x : '.';
    }
    return v;
}

TEST(ScanCore, RawS8IsFedUnchanged) {
    const uint32_t seed = sig::test_seed();
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> key(0, 15), len(1, 400), amp(0, 60);
    std::vector<int8_t> s;
    while (s.size() < 40000) {
        const auto part = sig::key(karven::key_at(key(rng)), amp(rng), len(rng));
        s.insert(s.end(), part.begin(), part.end());
    }
    s.resize(40000 + 37);  // ends inside a block
    EXPECT_EQ(verdicts(s), reference(s)) << "seed " << seed << " (set KARVEN_TEST_SEED to replay)";
}

TEST(ScanCore, StreamsStayApart) {
    // The first stream ends 50 samples into a block, inside a loud tone; the
    // second is silence.  Its first block must not see the tone.
    std::vector<int8_t> tone = sig::key('5', 40, 92 * 3 + 50);
    const std::string first = verdicts(tone);
    EXPECT_EQ(first, "5555") << "the partial last block is completed and reported";
    const std::string second = verdicts(std::vector<int8_t>(92 * 2, 0));
    EXPECT_EQ(second, "..") << "audio of the first stream leaked into the second";
}

TEST(ScanCore, PartialFrameIsTruncation) {
    RawFormat raw;
    raw.encoding = RawEncoding::s16le;
    std::vector<uint8_t> b(2 * 920 + 1, 0);
    StreamResult r;
    size_t blocks = 0;
    EXPECT_EQ(decode_bytes(b.data(), b.size(), &raw, {}, [&](uint64_t, char) { return ++blocks, true; }, r),
              Status::ok);
    EXPECT_TRUE(r.truncated);
    EXPECT_EQ(blocks, 10u);
}

TEST(ScanCore, SinkCanStop) {
    StreamResult r;
    RawFormat raw;
    std::vector<uint8_t> b(92 * 10, 0);
    int seen = 0;
    EXPECT_EQ(decode_bytes(b.data(), b.size(), &raw, {}, [&](uint64_t, char) { return ++seen < 3; }, r),
              Status::stopped);
    EXPECT_EQ(seen, 3);
    // The decoder is left at a block boundary for the next stream.
    EXPECT_EQ(verdicts(std::vector<int8_t>(92, 0)), ".");
}

TEST(ScanCore, BadInputFailsCleanly) {
    const std::string junk = "this is not audio at all, just text";
    StreamResult r;
    EXPECT_EQ(decode_bytes(reinterpret_cast<const uint8_t*>(junk.data()), junk.size(), nullptr, {},
                           [](uint64_t, char) { return true; }, r),
              Status::failed);
    EXPECT_FALSE(r.error.empty());

    RawFormat raw;
    ConvertOptions two;
    two.channel = 1;
    StreamResult r2;
    EXPECT_EQ(decode_bytes(reinterpret_cast<const uint8_t*>(junk.data()), junk.size(), &raw, two,
                           [](uint64_t, char) { return true; }, r2),
              Status::failed);
    EXPECT_NE(r2.error.find("no channel 2"), std::string::npos) << r2.error;
}

TEST(ScanCore, GainAndClipping) {
    // 0.5 of full scale is 64; +6.02 dB doubles it to 128, which clips.
    std::vector<int8_t> s(92, 64);
    RawFormat raw;
    ConvertOptions loud;
    loud.gain_db = 20 * std::log10(2.0);
    StreamResult r;
    const std::vector<uint8_t> b = bytes_of(s);
    decode_bytes(b.data(), b.size(), &raw, loud, [](uint64_t, char) { return true; }, r);
    EXPECT_EQ(r.clipped, 92u);
}

// NaN and infinite samples become silence and are counted: every channel's
// for the mix, only the decoded one's for --channel.  The verdicts are those
// of the same input with zeros in their place, and the mix is the channels'
// mean as before.
TEST(ScanCore, NonFiniteSamplesAreSilencedAndCounted) {
    const float inf = std::numeric_limits<float>::infinity(), nan = std::nanf("");
    const auto left = sig::key('5', 60, 92 * 6), right = sig::key('9', 30, 92 * 6);
    std::vector<float> clean, dirty;
    for (size_t n = 0; n < left.size(); ++n) {
        clean.push_back(left[n] / 128.0f), clean.push_back(right[n] / 128.0f);
        dirty.push_back(clean[2 * n]), dirty.push_back(clean[2 * n + 1]);
    }
    // Left: two NaN, one +inf; right: one -inf, one NaN.
    for (size_t k : {3u, 500u}) dirty[2 * k] = nan, clean[2 * k] = 0;
    dirty[2 * 201] = inf, clean[2 * 201] = 0;
    dirty[2 * 77 + 1] = -inf, clean[2 * 77 + 1] = 0;
    dirty[2 * 300 + 1] = nan, clean[2 * 300 + 1] = 0;
    struct Case {
        const char* what;
        int channel;
        uint64_t nan, inf;
    } cases[] = {{"mix", kMixChannels, 3, 2}, {"channel 1", 0, 2, 1}, {"channel 2", 1, 1, 1}};
    for (const Case& c : cases) {
        RawFormat raw;
        raw.encoding = RawEncoding::f32le;
        raw.channels = 2;
        ConvertOptions o;
        o.channel = c.channel;
        auto run = [&](const std::vector<float>& x, StreamResult& r) {
            std::vector<uint8_t> b(x.size() * sizeof(float));
            std::memcpy(b.data(), x.data(), b.size());
            std::string v;
            const Status st = decode_bytes(b.data(), b.size(), &raw, o,
                                           [&](uint64_t, char k) { v += k > 1 ? k : '.'; return true; }, r);
            EXPECT_EQ(st, Status::ok) << c.what << ": " << r.error;
            return v;
        };
        StreamResult rd, rc;
        EXPECT_EQ(run(dirty, rd), run(clean, rc)) << c.what;
        EXPECT_EQ(rd.not_a_number, c.nan) << c.what;
        EXPECT_EQ(rd.infinite, c.inf) << c.what;
        EXPECT_EQ(rc.not_a_number + rc.infinite, 0u) << c.what;
    }
}

// A press's start and length, in seconds, agree with where the key sits in
// the signal: to within a block for the start, two for the length (a tone
// that straddles a block boundary may count in one block, both or neither).
TEST(ScanCore, PressTimesMatchTheSignal) {
    struct Case {
        int lead_samples, tone_samples;
    };
    const Case kCases[] = {{0, 800}, {92 * 10, 560}, {4000, 320}, {12345, 2000}, {80000, 400}};
    for (const Case& c : kCases) {
        std::vector<int8_t> s(c.lead_samples, 0);
        const auto tone = sig::key('8', 40, c.tone_samples);
        s.insert(s.end(), tone.begin(), tone.end());
        s.resize(s.size() + 800, 0);
        const std::vector<uint8_t> b = bytes_of(s);
        std::vector<karven_rx_event> got;
        const Sinks sinks(nullptr, [&](const karven_rx_event& e) {
            if (e.type == KARVEN_RX_PRESS_END) got.push_back(e);
            return true;
        });
        StreamResult r;
        RawFormat raw;
        decode_bytes(b.data(), b.size(), &raw, ConvertOptions{}, sinks, r);
        const double block_s = karven::kBlockSeconds;
        const double lead_s = double(c.lead_samples) / karven::kSampleRate;
        const double tone_s = double(c.tone_samples) / karven::kSampleRate;
        ASSERT_EQ(got.size(), 1u) << "lead " << c.lead_samples << ", tone " << c.tone_samples;
        EXPECT_EQ(got[0].key, '8');
        EXPECT_NEAR(double(got[0].start) / karven::kSampleRate, lead_s, block_s)
            << "lead " << c.lead_samples << ", tone " << c.tone_samples;
        EXPECT_NEAR(double(got[0].duration) / karven::kSampleRate, tone_s, 2 * block_s)
            << "lead " << c.lead_samples << ", tone " << c.tone_samples;
    }
}

// A pipe delivers in pieces that split frames anywhere: the verdicts are
// those of the same bytes read at once, and a peek keeps what it saw.
TEST(ScanCore, PipeReadInPiecesAsAtOnce) {
    const uint32_t seed = sig::test_seed();
    std::mt19937 rng(seed);
    RawFormat fmt;
    fmt.encoding = RawEncoding::s24le;
    fmt.channels = 2;
    fmt.rate = 11025;
    karven::common::SignalParams spec;
    spec.rate = fmt.rate;
    std::vector<uint8_t> bytes;
    for (double x : karven::common::generate_dtmf("7,9", spec)) {
        for (int ch = 0; ch < 2; ++ch) {
            const int32_t v = static_cast<int32_t>(std::lround(x * 8388607)) + static_cast<int32_t>(rng() % 16);
            for (int b = 0; b < 3; ++b) bytes.push_back(static_cast<uint8_t>(v >> (8 * b)));
        }
    }
    auto run = [&](ByteSource& src, StreamResult& r) {
        std::string v;
        EXPECT_EQ(decode_raw(src, fmt, ConvertOptions{}, [&](uint64_t, char x) { v += x > 1 ? x : '.'; return true; },
                             r),
                  Status::ok)
            << r.error;
        return v;
    };
    ByteSource mem = ByteSource::from_memory(bytes.data(), bytes.size());
    StreamResult whole;
    const std::string want = run(mem, whole);
    ASSERT_NE(want.find('7'), std::string::npos);
    ASSERT_NE(want.find('9'), std::string::npos);

    int p[2];
    ASSERT_EQ(pipe(p), 0);
    std::thread writer([&] {
        std::mt19937 sizes(seed + 1);
        for (size_t at = 0; at < bytes.size();) {
            const size_t n = std::min<size_t>(1 + sizes() % 97, bytes.size() - at);
            if (write(p[1], bytes.data() + at, n) != static_cast<ssize_t>(n)) break;
            at += n;
            if (sizes() % 8 == 0) std::this_thread::yield();
        }
        close(p[1]);
    });
    ByteSource src = ByteSource::from_fd(p[0]);
    uint8_t head[5];
    ASSERT_EQ(src.peek(0, head, 5), 5u);
    EXPECT_EQ(std::vector<uint8_t>(head, head + 5), std::vector<uint8_t>(bytes.begin(), bytes.begin() + 5));
    StreamResult piped;
    EXPECT_EQ(run(src, piped), want) << "seed " << seed;
    EXPECT_EQ(piped.frames, whole.frames);
    EXPECT_FALSE(piped.truncated);
    writer.join();
    close(p[0]);
}

TEST(Generator, LevelsFollowG711) {
    EXPECT_NEAR(karven::common::dbm0_to_peak(0), 0.69663, 1e-5);
    EXPECT_NEAR(karven::common::dbm0_to_peak(-10) * 128, 28.19, 0.01);
    karven::common::SignalParams spec;
    spec.tone_ms = 10;
    spec.gap_ms = 5;
    const auto s = karven::common::generate_dtmf("1,", spec);
    EXPECT_EQ(s.size(), 240u) << "a key and a pause, each 10 + 5 ms";
    for (size_t k = 80; k < s.size(); ++k) ASSERT_EQ(s[k], 0.0) << "sample " << k << " should be silent";
    EXPECT_EQ(karven::common::invalid_key("12a#,*"), 0);
    EXPECT_EQ(karven::common::invalid_key("12x"), 'x');
}

}  // namespace
