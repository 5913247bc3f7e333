// SPDX-License-Identifier: MIT
// karven-scan's capture reader on captures built here: RTP streams found
// and put back in order, losses filled at their timestamps, telephone-events
// folded, the SDP's payload types used, and damaged captures refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "capture_builder.h"
#include "capture/capture_reader.h"
#include "capture/compare.h"
#include "container.h"
#include "raw_samples.h"
#include "stream.h"

namespace {

using namespace karven::scan;
using capture::Bytes;
using capture::kAlawSilence;
using capture::kUlawSilence;

const capture::Endpoint kAlice = capture::v4(192, 0, 2, 10, 40000);
const capture::Endpoint kBob = capture::v4(198, 51, 100, 20, 50000);

// A stream as the reader handed it out: what it said when it closed, its
// decoded audio, its events.
struct Stream {
    StreamInfo info;
    StreamStats stats;
    std::vector<int16_t> audio;
    std::vector<TimelineEvent> events;
};
struct Read {
    std::vector<Stream> streams;
    CaptureRead read;
    bool ok = false;
};

Read read(const Bytes& file, SessionOptions opt = {}) {
    Read r;
    CaptureSession::Sinks sinks;
    sinks.opened = [&](const StreamInfo& i) { r.streams.emplace_back().info = i; };
    sinks.audio = [&](const StreamInfo& i, const int16_t* x, size_t n) {
        auto& a = r.streams[i.number - 1].audio;
        a.insert(a.end(), x, x + n);
    };
    sinks.event = [&](const StreamInfo& i, const TimelineEvent& e) { r.streams[i.number - 1].events.push_back(e); };
    sinks.closed = [&](const StreamInfo& i, const StreamStats& st) {
        r.streams[i.number - 1].info = i;
        r.streams[i.number - 1].stats = st;
    };
    CaptureSession session(opt, sinks);
    FILE* f = fmemopen(const_cast<uint8_t*>(file.data()), file.size(), "rb");
    r.ok = read_capture_stream(f, false, session, r.read);
    EXPECT_TRUE(r.ok) << r.read.error;
    return r;
}

// G.711 bytes as the decoder gives them.
std::vector<int16_t> linear(const Bytes& g711, bool alaw = false) {
    std::vector<int16_t> v;
    for (uint8_t b : g711) v.push_back(alaw ? alaw_to_linear(b) : ulaw_to_linear(b));
    return v;
}

// The keys the in-band audio of a stream holds, through karven-scan's
// converter and its receiver's presses.
std::string inband_keys(const Stream& s) {
    std::string keys;
    StreamResult r;
    const Sinks sinks(nullptr, [&](const karven_rx_event& e) {
        if (e.type == KARVEN_RX_PRESS_END) keys += e.key;
        return true;
    });
    Converter c;
    EXPECT_TRUE(c.open(s.info.audio_rate, 1, ConvertOptions{}, sinks, r)) << r.error;
    std::vector<float> x;
    for (int16_t v : s.audio) x.push_back(static_cast<float>(v) / 32768.0f);
    c.push(x.data(), x.size());
    c.finish();
    EXPECT_EQ(r.error, "");
    return keys;
}

void add(capture::Writer& w, const capture::Sender& s, const std::vector<capture::Packet>& pk) {
    for (const auto& p : pk) w.udp(p.t, s.src, s.dst, p.rtp);
}

TEST(Capture, G711DecodersInvertTheEncoders) {
    // Every code decodes to a value that encodes back to the same code
    // (but the two zeros of mu-law, which both decode to 0).
    for (int c = 0; c < 256; ++c) {
        const uint8_t code = static_cast<uint8_t>(c);
        if (code != 0x7F) {
            EXPECT_EQ(capture::linear_to_ulaw(ulaw_to_linear(code)), code) << "ulaw " << c;
        }
        EXPECT_EQ(capture::linear_to_alaw(alaw_to_linear(code)), code) << "alaw " << c;
    }
    // Golden values of the reference decoders.
    EXPECT_EQ(ulaw_to_linear(0x00), -32124);
    EXPECT_EQ(ulaw_to_linear(0x80), 32124);
    EXPECT_EQ(ulaw_to_linear(kUlawSilence), 0);
    EXPECT_EQ(alaw_to_linear(0x55), -8);
    EXPECT_EQ(alaw_to_linear(kAlawSilence), 8);
    EXPECT_EQ(alaw_to_linear(0xAA), 32256);
}

TEST(Capture, MagicOfBothFileFormatsAndByteOrders) {
    const struct { Bytes b; bool capture; } cases[] = {
        {{0xD4, 0xC3, 0xB2, 0xA1}, true}, {{0xA1, 0xB2, 0xC3, 0xD4}, true}, {{0x4D, 0x3C, 0xB2, 0xA1}, true},
        {{0x0A, 0x0D, 0x0D, 0x0A}, true}, {{'R', 'I', 'F', 'F'}, false},   {{0xD4, 0xC3, 0xB2}, false}};
    for (const auto& c : cases) EXPECT_EQ(is_capture_magic(c.b.data(), c.b.size()), c.capture);
}

// One call's audio with keys, in each codec, file format and link layer.
TEST(Capture, InbandKeysInEachCodecFormatAndLink) {
    const struct { bool alaw, pcapng; capture::Link link; bool v6; } cases[] = {
        {false, false, capture::Link::ethernet, false},     {true, false, capture::Link::ethernet, false},
        {false, true, capture::Link::ethernet, false},      {true, true, capture::Link::linux_sll, false},
        {false, false, capture::Link::ethernet_vlan, true}, {false, true, capture::Link::raw_ip, false},
        {true, false, capture::Link::raw_ip, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.alaw ? "PCMA" : "PCMU") + (c.pcapng ? " pcapng" : " pcap") + " link " +
                     std::to_string(static_cast<int>(c.link)) + (c.v6 ? " IPv6" : " IPv4"));
        capture::Writer w(c.pcapng, c.link);
        capture::Sender s{c.v6 ? capture::v6(1, 4000) : kAlice, c.v6 ? capture::v6(2, 6000) : kBob, 0x1234ABCD};
        s.pt = c.alaw ? 8 : 0;
        const Bytes audio = capture::g711_keys("159#", c.alaw);
        add(w, s, capture::audio_packets(s, audio, 100.0));
        const Read r = read(w.bytes());
        ASSERT_EQ(r.streams.size(), 1u);
        const Stream& st = r.streams[0];
        EXPECT_EQ(st.info.ssrc, 0x1234ABCDu);
        EXPECT_EQ(st.info.flow.src, c.v6 ? "2001:db8::1" : "192.0.2.10");
        EXPECT_EQ(st.info.flow.dst, c.v6 ? "2001:db8::2" : "198.51.100.20");
        EXPECT_EQ(st.info.flow.sport, c.v6 ? 4000 : 40000);
        EXPECT_EQ(st.info.flow.dport, c.v6 ? 6000 : 50000);
        EXPECT_EQ(st.info.codec_name, c.alaw ? "PCMA" : "PCMU");
        EXPECT_EQ(st.info.skip_reason, "");
        EXPECT_EQ(st.stats.lost, 0u);
        EXPECT_DOUBLE_EQ(st.info.first_seen_s, 100.0);
        EXPECT_EQ(st.audio, linear(audio, c.alaw));
        EXPECT_EQ(inband_keys(st), "159#");
        EXPECT_FALSE(r.read.truncated);
    }
}

// Loss, reordering and duplicates: the audio is what was sent, a lost
// packet's place is silence, and nothing moves in time.
TEST(Capture, LossReorderingAndDuplicates) {
    capture::Sender s{kAlice, kBob, 7};
    const Bytes audio = capture::g711_keys("24680", false);
    std::vector<capture::Packet> pk = capture::audio_packets(s, audio, 0);
    ASSERT_GT(pk.size(), 32u);
    Bytes expected = audio;
    // Lose packets 10 and 11, swap 20 and 21, send 30 twice, and lose the
    // last one.
    std::fill(expected.begin() + 10 * 160, expected.begin() + 12 * 160, kUlawSilence);
    expected.resize((pk.size() - 1) * 160);
    std::swap(pk[20], pk[21]);
    pk.insert(pk.begin() + 31, pk[30]);
    pk.erase(pk.begin() + 10, pk.begin() + 12);
    pk.pop_back();
    capture::Writer w;
    add(w, s, pk);
    const Stream st = read(w.bytes()).streams.at(0);
    EXPECT_EQ(st.stats.lost, 2u);  // the last packet's loss cannot be seen
    EXPECT_EQ(st.stats.reordered, 1u);
    EXPECT_EQ(st.stats.duplicates, 1u);
    EXPECT_EQ(st.audio, linear(expected));
    EXPECT_EQ(inband_keys(st), "24680");
}

// Sequence numbers and timestamps that wrap around mid-stream.
TEST(Capture, SequenceAndTimestampWrapAround) {
    capture::Sender s{kAlice, kBob, 99};
    s.seq = 65530;
    s.ts = 0xFFFFFFFFu - 800;
    const Bytes audio = capture::g711_keys("37", false);
    std::vector<capture::Packet> pk = capture::audio_packets(s, audio, 0);
    std::swap(pk[5], pk[6]);  // across the sequence wrap
    capture::Writer w;
    add(w, s, pk);
    const Stream st = read(w.bytes()).streams.at(0);
    EXPECT_EQ(st.stats.lost, 0u);
    EXPECT_EQ(st.audio, linear(audio));
}

// A silence-suppressed pause: the timestamp jumps, the gap is silence; a
// pause longer than the silence bound starts a new segment after at most
// that much silence.
TEST(Capture, TimestampGapIsSilence) {
    capture::Sender s{kAlice, kBob, 5};
    const Bytes a = capture::g711_keys("1", false), b = capture::g711_keys("2", false);
    std::vector<capture::Packet> pk = capture::audio_packets(s, a, 0);
    s.ts += 8000;  // one second not sent
    const auto more = capture::audio_packets(s, b, static_cast<double>(a.size()) / 8000 + 1);
    pk.insert(pk.end(), more.begin(), more.end());
    capture::Writer w;
    add(w, s, pk);
    const Stream st = read(w.bytes()).streams.at(0);
    EXPECT_EQ(st.stats.lost, 0u);
    ASSERT_EQ(st.audio.size(), a.size() + 8000 + b.size());
    EXPECT_EQ(std::vector<int16_t>(st.audio.begin() + static_cast<std::ptrdiff_t>(a.size() + 8000), st.audio.end()),
              linear(b));
    EXPECT_EQ(st.stats.segments, 1u);

    SessionOptions opt;
    opt.max_fill_s = 0.5;
    const Stream cl = read(w.bytes(), opt).streams.at(0);
    EXPECT_EQ(cl.audio.size(), a.size() + 4000 + b.size());
    EXPECT_EQ(cl.stats.segments, 2u);
    EXPECT_EQ(inband_keys(cl), "12");
}

// Telephone-events: updates and three end packets make one event, at its
// stream time, with its final duration.
TEST(Capture, TelephoneEventsFoldIntoOnePerPress) {
    capture::Sender s{kAlice, kBob, 0xCAFE};
    const uint32_t base = s.ts;
    std::vector<capture::Packet> pk = capture::audio_packets(s, Bytes(8000 * 2, kUlawSilence), 0);
    const auto e1 = capture::event_packets(s, 101, 5, base, 4000, 800, 0);
    const auto e2 = capture::event_packets(s, 101, 11, base, 8000, 1200, 0);
    const auto e3 = capture::event_packets(s, 101, 16, base, 12000, 800, 0);  // flash: not a key
    for (const auto* e : {&e1, &e2, &e3}) pk.insert(pk.end(), e->begin(), e->end());
    std::stable_sort(pk.begin(), pk.end(), [](const auto& x, const auto& y) { return x.t < y.t; });
    capture::Writer w;
    add(w, s, pk);
    const Stream st = read(w.bytes()).streams.at(0);
    EXPECT_EQ(st.info.event_pt, 101);
    EXPECT_FALSE(st.info.event_pt_from_sdp);
    ASSERT_EQ(st.events.size(), 2u);
    EXPECT_EQ(st.events[0].key, '5');
    EXPECT_EQ(st.events[0].start, 4000u);
    EXPECT_EQ(st.events[0].duration, 800u);
    EXPECT_TRUE(st.events[0].ended);
    EXPECT_EQ(st.events[1].key, '#');
    EXPECT_EQ(st.events[1].start, 8000u);
    EXPECT_EQ(st.events[1].duration, 1200u);
    EXPECT_EQ(st.stats.lost, 0u);  // events share the sequence numbers
    EXPECT_EQ(st.audio.size(), 16000u);

    // Another payload type for events, by option, when there is no SDP.
    SessionOptions opt;
    opt.event_pt = 96;
    const Stream other = read(w.bytes(), opt).streams.at(0);
    EXPECT_TRUE(other.events.empty());
    EXPECT_EQ(other.stats.other_pt_packets, e1.size() + e2.size() + e3.size());
}

// One telephone-event packet: its event code, timestamp (from the stream's
// first), duration and end bit.
struct EventPacket {
    int code;
    int32_t ts;
    uint16_t duration;
    bool end;
};

// The presses a stream's telephone-events fold into, sent in this order
// after a second of audio (whose first packet sets the stream's time 0).
std::vector<TimelineEvent> folded(const std::vector<EventPacket>& events) {
    capture::Sender s{kAlice, kBob, 0xF01D};
    const uint32_t base = s.ts;
    std::vector<capture::Packet> pk = capture::audio_packets(s, Bytes(8000, kUlawSilence), 0);
    double t = 1;
    for (const EventPacket& e : events)
        pk.push_back({t += 0.01, capture::rtp(101, s.seq++, base + static_cast<uint32_t>(e.ts), s.ssrc,
                                              capture::event(e.code, e.end, e.duration))});
    capture::Writer w;
    add(w, s, pk);
    return read(w.bytes()).streams.at(0).events;
}

// How packets of one timestamp, and of the next, make presses: a long press
// goes on in segments, each under a new timestamp where the last one's
// duration ran out and none ended; anything else is a press of its own.
TEST(Capture, TelephoneEventSegmentsAndRepeats) {
    struct Press {
        char key;
        uint64_t start, duration;
        bool ended;
    };
    const struct {
        const char* what;
        std::vector<EventPacket> packets;
        std::vector<Press> presses;
    } cases[] = {
        {"a long press in three segments, the last of one packet",
         {{5, 1000, 400, false}, {5, 1000, 800, false}, {5, 1800, 400, false}, {5, 1800, 800, false},
          {5, 2600, 600, true}},
         {{'5', 1000, 2200, true}}},
        {"the same key again where an ended press stops",
         {{5, 1000, 800, true}, {5, 1800, 400, false}, {5, 1800, 800, true}},
         {{'5', 1000, 800, true}, {'5', 1800, 800, true}}},
        {"another key where an unended press runs out",
         {{5, 1000, 800, false}, {6, 1800, 800, true}},
         {{'5', 1000, 800, false}, {'6', 1800, 800, true}}},
        {"the same key later than an unended press runs out (its end packets lost)",
         {{5, 1000, 800, false}, {5, 4000, 800, true}},
         {{'5', 1000, 800, false}, {'5', 4000, 800, true}}},
        {"two keys under one timestamp",
         {{1, 1000, 400, false}, {1, 1000, 800, true}, {2, 1000, 400, false}, {2, 1000, 800, true}},
         {{'1', 1000, 800, true}, {'2', 1000, 800, true}}},
        {"a stale update after a longer one: the longest counts",
         {{3, 1000, 1200, false}, {3, 1000, 400, false}, {3, 1000, 1200, true}},
         {{'3', 1000, 1200, true}}},
        {"an update after the end packet does not reopen the press",
         {{3, 1000, 800, true}, {3, 1000, 400, false}, {3, 1800, 800, true}},
         {{'3', 1000, 800, true}, {'3', 1800, 800, true}}},
        {"the keys of codes 10 to 15",
         {{10, 1000, 800, true}, {11, 3000, 800, true}, {12, 5000, 800, true}, {15, 7000, 800, true}},
         {{'*', 1000, 800, true}, {'#', 3000, 800, true}, {'A', 5000, 800, true}, {'D', 7000, 800, true}}},
        {"an event that began before the stream's first packet starts at 0",
         {{7, -160, 800, true}},
         {{'7', 0, 800, true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<TimelineEvent> got = folded(c.packets);
        ASSERT_EQ(got.size(), c.presses.size());
        for (size_t i = 0; i < got.size(); ++i) {
            SCOPED_TRACE("press " + std::to_string(i + 1));
            EXPECT_EQ(got[i].key, c.presses[i].key);
            EXPECT_EQ(got[i].start, c.presses[i].start);
            EXPECT_EQ(got[i].duration, c.presses[i].duration);
            EXPECT_EQ(got[i].ended, c.presses[i].ended);
        }
    }
}

// The SDP of the call names the events' payload type; the default is not
// taken for that stream.
TEST(Capture, EventPayloadTypeFromTheSdp) {
    capture::Writer w;
    w.udp(0, capture::v4(192, 0, 2, 10, 5060), capture::v4(198, 51, 100, 20, 5060),
          capture::sip_with_sdp(false, "192.0.2.10", 40000, 96));
    w.udp(0.1, capture::v4(198, 51, 100, 20, 5060), capture::v4(192, 0, 2, 10, 5060),
          capture::sip_with_sdp(true, "198.51.100.20", 50000, 97));
    // Alice sends to Bob, who takes events as 97; Bob to Alice, 96.
    capture::Sender a{kAlice, kBob, 1}, b{kBob, kAlice, 2};
    const uint32_t abase = a.ts, bbase = b.ts;
    std::vector<capture::Packet> pa = capture::audio_packets(a, Bytes(8000, kUlawSilence), 1);
    std::vector<capture::Packet> pb = capture::audio_packets(b, Bytes(8000, kUlawSilence), 1);
    const auto ea = capture::event_packets(a, 97, 1, abase, 2000, 800, 1);
    const auto ea_wrong = capture::event_packets(a, 101, 2, abase, 5000, 800, 1);
    const auto eb = capture::event_packets(b, 96, 3, bbase, 2000, 800, 1);
    pa.insert(pa.end(), ea.begin(), ea.end());
    pa.insert(pa.end(), ea_wrong.begin(), ea_wrong.end());
    pb.insert(pb.end(), eb.begin(), eb.end());
    add(w, a, pa);
    add(w, b, pb);
    const Read r = read(w.bytes());
    ASSERT_EQ(r.streams.size(), 2u);
    EXPECT_EQ(r.streams[0].info.ssrc, 1u);
    EXPECT_EQ(r.streams[0].info.event_pt, 97);
    EXPECT_TRUE(r.streams[0].info.event_pt_from_sdp);
    ASSERT_EQ(r.streams[0].events.size(), 1u);
    EXPECT_EQ(r.streams[0].events[0].key, '1');
    EXPECT_EQ(r.streams[0].stats.other_pt_packets, ea_wrong.size());
    EXPECT_EQ(r.streams[1].info.event_pt, 96);
    ASSERT_EQ(r.streams[1].events.size(), 1u);
    EXPECT_EQ(r.streams[1].events[0].key, '3');
}

// Two calls at once, interleaved: four streams, kept apart, in order of
// their first packets.
TEST(Capture, TwoCallsAtOnce) {
    capture::Sender s[4] = {{kAlice, kBob, 11}, {kBob, kAlice, 12},
                            {capture::v4(10, 0, 0, 1, 7000), capture::v4(10, 0, 0, 2, 7002), 21},
                            {capture::v4(10, 0, 0, 2, 7002), capture::v4(10, 0, 0, 1, 7000), 22}};
    s[2].pt = s[3].pt = 8;
    const char* keys[4] = {"12", "34", "56", "78"};
    std::vector<std::pair<capture::Packet, int>> all;
    for (int i = 0; i < 4; ++i)
        for (auto& p : capture::audio_packets(s[i], capture::g711_keys(keys[i], s[i].pt == 8), 0.001 * i))
            all.push_back({p, i});
    std::stable_sort(all.begin(), all.end(), [](const auto& x, const auto& y) { return x.first.t < y.first.t; });
    capture::Writer w;
    for (const auto& p : all) w.udp(p.first.t, s[p.second].src, s[p.second].dst, p.first.rtp);
    const Read r = read(w.bytes());
    ASSERT_EQ(r.streams.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(r.streams[i].info.ssrc, s[i].ssrc);
        EXPECT_EQ(inband_keys(r.streams[i]), keys[i]);
    }
}

// A dynamic payload type that the SDP names PCMA is decoded as PCMA; one it
// names with an unknown codec is skipped by that name.
TEST(Capture, DynamicPayloadTypesNamedByTheSdp) {
    const std::string sdp = "v=0\r\nc=IN IP4 198.51.100.20\r\nm=audio 50000 RTP/AVP 97 111\r\n"
                            "a=rtpmap:97 PCMA/8000\r\na=rtpmap:111 iLBC/8000\r\n";
    const std::string msg = "SIP/2.0 200 OK\r\nContent-Type: application/sdp\r\n\r\n" + sdp;
    capture::Writer w;
    w.udp(0, capture::v4(198, 51, 100, 20, 5060), capture::v4(192, 0, 2, 10, 5060), Bytes(msg.begin(), msg.end()));
    capture::Sender pcma{kAlice, kBob, 1}, ilbc{capture::v4(192, 0, 2, 11, 40002), kBob, 2};
    pcma.pt = 97;
    ilbc.pt = 111;
    add(w, pcma, capture::audio_packets(pcma, capture::g711_keys("38", true), 1));
    add(w, ilbc, capture::audio_packets(ilbc, Bytes(1600, 0), 1));
    const Read r = read(w.bytes());
    ASSERT_EQ(r.streams.size(), 2u);
    EXPECT_EQ(r.streams[0].info.codec_name, "PCMA");
    EXPECT_EQ(inband_keys(r.streams[0]), "38");
    EXPECT_EQ(r.streams[0].info.event_pt, -1) << "the SDP offers no telephone-events";
    EXPECT_EQ(r.streams[1].info.codec_name, "ILBC");
    EXPECT_EQ(r.streams[1].info.skip_reason, "codec ILBC is not decoded (PCMU, PCMA, G722, Opus, G729, GSM, AMR and AMR-WB are)");
}

// Streams that are not decoded say why; UDP that is not RTP is no stream.
TEST(Capture, SkippedCodecsAndOtherTraffic) {
    capture::Writer w;
    capture::Sender g723{kAlice, kBob, 1}, dyn{kBob, kAlice, 2};
    g723.pt = 4;
    dyn.pt = 111;
    add(w, g723, capture::audio_packets(g723, Bytes(1600, 0), 0));
    add(w, dyn, capture::audio_packets(dyn, Bytes(1600, 0), 0));
    // DNS-like datagrams, and a few with the RTP version bits but no order.
    for (int i = 0; i < 20; ++i) {
        w.udp(0.5, kAlice, capture::v4(192, 0, 2, 53, 53), Bytes{0x12, static_cast<uint8_t>(i), 1, 0, 0, 1});
        w.udp(0.6, kAlice, capture::v4(192, 0, 2, 54, 9),
              capture::rtp(96, static_cast<uint16_t>(i * 7919), static_cast<uint32_t>(i) * 2654435761u, 3, Bytes(20, 0)));
    }
    const Read r = read(w.bytes());
    ASSERT_EQ(r.streams.size(), 2u);
    EXPECT_EQ(r.streams[0].info.codec_name, "G723");
    EXPECT_EQ(r.streams[0].info.skip_reason, "codec G723 is not decoded (PCMU, PCMA, G722, Opus, G729, GSM, AMR and AMR-WB are)");
    EXPECT_TRUE(r.streams[0].audio.empty());
    EXPECT_EQ(r.streams[1].info.codec_name, "payload type 111");
    EXPECT_EQ(r.streams[1].info.skip_reason, "payload type 111 is dynamic and the capture holds no SDP naming it");
    EXPECT_EQ(r.read.packets, 60u);
}

// Files that are not captures, and captures cut short.
TEST(Capture, DamagedCaptures) {
    const auto refused = [](const Bytes& b) {
        CaptureSession session(SessionOptions{}, {});
        CaptureRead rd;
        FILE* f = fmemopen(const_cast<uint8_t*>(b.data()), b.size(), "rb");
        EXPECT_FALSE(read_capture_stream(f, false, session, rd));
        return rd.error;
    };
    const Bytes text = {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '\n', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const std::string e = refused(text);
    EXPECT_NE(e.find("not a capture"), std::string::npos) << e;

    capture::Writer w;
    capture::Sender s{kAlice, kBob, 9};
    add(w, s, capture::audio_packets(s, capture::g711_keys("9", false), 0));
    const Bytes& whole = w.bytes();
    for (size_t cut : {whole.size() - 1, whole.size() - 100, size_t{24 + 8}}) {
        SCOPED_TRACE("cut to " + std::to_string(cut));
        const Bytes part(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
        EXPECT_TRUE(read(part).read.truncated);
    }
    // Another link layer than those parsed is refused by name.
    Bytes other = whole;
    other[20] = 105;  // IEEE 802.11
    const std::string e2 = refused(other);
    EXPECT_NE(e2.find("IEEE802_11"), std::string::npos) << e2;
}

// In-band presses against telephone-events: each kind of disagreement,
// and agreement within the tolerance.
TEST(Capture, InbandAgainstEvents) {
    const std::vector<InbandPress> inband = {
        {'1', 1000, 560}, {'2', 9000, 560}, {'3', 17000, 560}, {'4', 25000, 560}, {'6', 45000, 560}};
    std::vector<RtpEvent> events(5);
    const struct { char key; uint64_t start; } ev[] = {
        {'1', 1000 + 790}, {'2', 9000 - 200}, {'7', 17000}, {'4', 25000 + 1600}, {'5', 33000}};
    for (size_t i = 0; i < 5; ++i) {
        events[i].key = ev[i].key;
        events[i].start = ev[i].start;
        events[i].duration = 640;
        events[i].ended = true;
    }
    const auto d = compare_presses(inband, events);
    ASSERT_EQ(d.size(), 4u);
    EXPECT_EQ(d[0].kind, Disagreement::key);
    EXPECT_EQ(d[0].inband->key, '3');
    EXPECT_EQ(d[0].event->key, '7');
    EXPECT_EQ(d[1].kind, Disagreement::time);
    EXPECT_EQ(d[1].event->start, 26600u);
    EXPECT_EQ(d[2].kind, Disagreement::rfc4733_only);
    EXPECT_EQ(d[2].event->key, '5');
    EXPECT_EQ(d[3].kind, Disagreement::inband_only);
    EXPECT_EQ(d[3].inband->key, '6');
    // The nearest pairs first: a press between two events goes to the nearer.
    const std::vector<InbandPress> one = {{'9', 5000, 560}};
    std::vector<RtpEvent> two(2);
    two[0].key = two[1].key = '9';
    two[0].start = 4000;
    two[1].start = 5100;
    const auto d2 = compare_presses(one, two);
    ASSERT_EQ(d2.size(), 1u);
    EXPECT_EQ(d2[0].kind, Disagreement::rfc4733_only);
    EXPECT_EQ(d2[0].event->start, 4000u);
    EXPECT_TRUE(compare_presses({}, {}).empty());
}

// The comparison at its limits, and the order of what it reports: by the
// earlier start of each pair or lone press, whichever side it is on.
TEST(Capture, InbandAgainstEventsAtTheLimits) {
    using K = Disagreement::Kind;
    const struct {
        const char* what;
        std::vector<InbandPress> inband;
        std::vector<std::pair<char, uint64_t>> events;  // key, start
        std::vector<std::pair<K, uint64_t>> found;      // kind, the inband start (or the event's)
    } cases[] = {
        {"starts kPairWindow apart: still a pair, late", {{'1', 1000, 560}}, {{'1', 1000 + kPairWindow}},
         {{Disagreement::time, 1000}}},
        {"starts one sample more apart: two lone presses", {{'1', 1000, 560}}, {{'1', 1000 + kPairWindow + 1}},
         {{Disagreement::inband_only, 1000}, {Disagreement::rfc4733_only, 1000 + kPairWindow + 1}}},
        {"starts kTimeTolerance apart: agree", {{'1', 1000, 560}}, {{'1', 1000 + kTimeTolerance}}, {}},
        {"a pair whose event comes first sorts by the event's start",
         {{'2', 1600, 560}, {'4', 1300, 560}}, {{'1', 1000}, {'3', 1300}},
         {{Disagreement::key, 1600}, {Disagreement::key, 1300}}},
        {"a lone press before a lone event", {{'1', 1000, 560}}, {{'2', 20000}},
         {{Disagreement::inband_only, 1000}, {Disagreement::rfc4733_only, 20000}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<RtpEvent> events;
        for (const auto& e : c.events) {
            RtpEvent r;
            r.key = e.first;
            r.start = e.second;
            r.duration = 560;
            r.ended = true;
            events.push_back(r);
        }
        const std::vector<Disagreement> d = compare_presses(c.inband, events);
        ASSERT_EQ(d.size(), c.found.size());
        for (size_t i = 0; i < d.size(); ++i) {
            EXPECT_EQ(d[i].kind, c.found[i].first) << "disagreement " << i + 1;
            EXPECT_EQ(d[i].inband ? d[i].inband->start : d[i].event->start, c.found[i].second)
                << "disagreement " << i + 1;
        }
    }
}

}  // namespace
