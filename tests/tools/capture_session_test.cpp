// SPDX-License-Identifier: MIT
// The capture reader on crafted captures, one for each way a call's keys
// used to be lost or misplaced: SIP over TCP, SIP and RTP in IP fragments,
// RFC 2198, upper-case IPv6 in the SDP, several event clocks, SIP INFO,
// the snap length, libpcap's reasons, gzip, and sender restarts.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "capture_builder.h"
#include "capture/capture_reader.h"

namespace karven::scan {
namespace {

using capture::Bytes;

struct Seen {
    std::vector<StreamInfo> streams;
    std::vector<StreamStats> stats;
    std::vector<StreamInfo> closed;  // as known at the end
    std::vector<std::vector<TimelineEvent>> events;
    std::vector<uint64_t> samples;
    std::vector<SipDigit> digits;
    CaptureRead read;
    bool ok = false;

    std::string keys(size_t stream) const {
        std::string k;
        for (const TimelineEvent& e : events.at(stream)) k += e.key;
        return k;
    }
};

Seen read_bytes(const Bytes& b, bool gz = false) {
    Seen s;
    CaptureSession::Sinks sinks;
    sinks.opened = [&](const StreamInfo& i) {
        s.streams.push_back(i);
        s.events.emplace_back();
        s.samples.push_back(0);
        s.stats.emplace_back();
        s.closed.emplace_back();
    };
    sinks.audio = [&](const StreamInfo& i, const int16_t*, size_t n) { s.samples[i.number - 1] += n; };
    sinks.event = [&](const StreamInfo& i, const TimelineEvent& e) { s.events[i.number - 1].push_back(e); };
    sinks.sip_digit = [&](const SipDigit& d) { s.digits.push_back(d); };
    sinks.closed = [&](const StreamInfo& i, const StreamStats& st) {
        s.stats[i.number - 1] = st;
        s.closed[i.number - 1] = i;
    };
    CaptureSession session(SessionOptions{}, sinks);
    FILE* f = fmemopen(const_cast<uint8_t*>(b.data()), b.size(), "rb");
    s.ok = read_capture_stream(f, gz, session, s.read);
    return s;
}

const capture::Endpoint kAlice = capture::v4(192, 0, 2, 10, 40000), kBob = capture::v4(198, 51, 100, 20, 50000);
const capture::Endpoint kAliceSip = capture::v4(192, 0, 2, 10, 5060), kBobSip = capture::v4(198, 51, 100, 20, 5060);

// Alice's leg of a call: a second of PCMU with key 5 as events of payload
// type `pt` (which only the SDP names: the default is 101).
std::vector<capture::Packet> alice_leg(int pt, double t0) {
    capture::Sender s{kAlice, kBob, 0x1234, 0};
    std::vector<capture::Packet> p = capture::audio_packets(s, Bytes(8000, capture::kUlawSilence), t0);
    const std::vector<capture::Packet> e = capture::event_packets(s, pt, 5, 160000, 2400, 800, t0);
    p.insert(p.end(), e.begin(), e.end());
    capture::in_send_order(p, 1000);
    return p;
}

void add_leg(capture::Writer& w, const std::vector<capture::Packet>& leg, const capture::Endpoint& src = kAlice,
             const capture::Endpoint& dst = kBob) {
    for (const capture::Packet& p : leg) w.udp(p.t, src, dst, p.rtp);
}

std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// The SIP that names events 96 reaches the reader in each of these ways.
TEST(CaptureSession, SdpThatArrivesInPieces) {
    const std::string invite = text(capture::sip_with_sdp(false, "198.51.100.20", 50000, 96));
    struct Case {
        const char* name;
        void (*add)(capture::Writer&, const std::string&);
    } cases[] = {
        {"UDP", [](capture::Writer& w, const std::string& m) { w.udp(0, kAliceSip, kBobSip, Bytes(m.begin(), m.end())); }},
        {"TCP, over three segments after the handshake",
         [](capture::Writer& w, const std::string& m) {
             const bool v6 = false;
             w.add(0, capture::link_frame(w.link(), v6, capture::ip_packet(kAliceSip, kBobSip, 6, capture::tcp_segment(kAliceSip, kBobSip, 99, 0x02, ""))));
             uint32_t seq = 100;
             const size_t third = m.size() / 3;
             // The middle piece comes last.
             const size_t at[] = {0, 2 * third, third}, len[] = {third, m.size() - 2 * third, third};
             for (int i = 0; i < 3; ++i)
                 w.add(0.001 * i, capture::link_frame(w.link(), v6, capture::ip_packet(kAliceSip, kBobSip, 6,
                                                       capture::tcp_segment(kAliceSip, kBobSip, seq + static_cast<uint32_t>(at[i]), 0x18, m.substr(at[i], len[i])))));
         }},
        {"IPv4 fragments, the last first",
         [](capture::Writer& w, const std::string& m) {
             std::vector<Bytes> f = capture::fragmented(w.link(), kAliceSip, kBobSip, Bytes(m.begin(), m.end()), 128, 77);
             std::reverse(f.begin(), f.end());
             for (const Bytes& b : f) w.add(0, b);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        capture::Writer w;
        c.add(w, invite);
        add_leg(w, alice_leg(96, 1));
        const Seen s = read_bytes(w.bytes());
        ASSERT_TRUE(s.ok) << s.read.error;
        ASSERT_EQ(s.streams.size(), 1u);
        EXPECT_EQ(s.streams[0].event_pt, 96);
        EXPECT_TRUE(s.streams[0].event_pt_from_sdp);
        EXPECT_EQ(s.streams[0].call_id, "test");
        EXPECT_EQ(s.keys(0), "5");
    }
}

// An SDP's own words, and what the stream then reads.
TEST(CaptureSession, SdpDetails) {
    struct Case {
        const char* name;
        std::string c_line, rtpmaps;
        int sent_pt;          // of the events
        uint32_t clock_ratio; // the events' timestamps and durations run this many times 8 kHz
        uint64_t duration;    // the press, samples at 8 kHz
    } cases[] = {
        {"upper-case IPv6 address", "c=IN IP6 2001:DB8::14", "a=rtpmap:96 telephone-event/8000\r\n", 96, 1, 800},
        {"telephone-event/48000", "c=IN IP6 2001:db8::14", "a=rtpmap:97 telephone-event/48000\r\n", 97, 6, 800},
        {"two event clocks, 48000 used", "c=IN IP6 2001:db8::14",
         "a=RTPMAP:96 telephone-event/8000\r\na=rtpmap:97 TELEPHONE-EVENT/48000\r\n", 97, 6, 800},
        {"two event clocks, 8000 used", "c=IN IP6 2001:db8::14",
         "a=rtpmap:96 telephone-event/8000\r\na=rtpmap:97 telephone-event/48000\r\n", 96, 1, 800},
    };
    const capture::Endpoint a6 = capture::v6(10, 40000), b6 = capture::v6(0x14, 50000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string sdp = "v=0\r\no=- 1 1 IN IP6 x\r\ns=-\r\n" + c.c_line + "\r\nt=0 0\r\nm=audio 50000 RTP/AVP 0 96 97\r\n" +
                                "a=rtpmap:0 PCMU/8000\r\n" + c.rtpmaps;
        const std::string msg = "SIP/2.0 200 OK\r\nCall-ID: six\r\nCSeq: 1 INVITE\r\nContent-Type: application/sdp\r\n"
                                "Content-Length: " + std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
        capture::Writer w;
        w.udp(0, capture::v6(0x14, 5060), capture::v6(10, 5060), Bytes(msg.begin(), msg.end()));
        capture::Sender s{a6, b6, 0x66, 0};
        s.ts = 0;
        std::vector<capture::Packet> p = capture::audio_packets(s, Bytes(4000, capture::kUlawSilence), 1);
        // Events as an 8 kHz sender would send them, timestamps and
        // durations then scaled to the events' clock.
        for (capture::Packet& e : capture::event_packets(s, c.sent_pt, 9, 0, 800, 800, 1)) {
            const uint16_t d = static_cast<uint16_t>((e.rtp[14] << 8 | e.rtp[15]) * c.clock_ratio);
            e.rtp[14] = static_cast<uint8_t>(d >> 8);
            e.rtp[15] = static_cast<uint8_t>(d);
            p.push_back(e);
        }
        capture::in_send_order(p, 1);
        add_leg(w, p, a6, b6);
        const Seen r = read_bytes(w.bytes());
        ASSERT_EQ(r.streams.size(), 1u);
        EXPECT_EQ(r.closed[0].event_pt, c.sent_pt);
        ASSERT_EQ(r.keys(0), "9");
        EXPECT_EQ(r.events[0][0].duration, c.duration);
    }
}

TEST(CaptureSession, SipInfoDigits) {
    capture::Writer w;
    const char* bodies[][2] = {{"application/dtmf-relay", "Signal=4\r\nDuration=160\r\n"}, {"application/dtmf", "#"}};
    double t = 0;
    for (const auto& b : bodies) {
        const std::string body = b[1];
        const std::string m = std::string("INFO sip:bob@example.com SIP/2.0\r\nCall-ID: info-call\r\nCSeq: 2 INFO\r\n") +
                              "Content-Type: " + b[0] + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        w.udp(t += 1, kAliceSip, kBobSip, Bytes(m.begin(), m.end()));
    }
    const Seen s = read_bytes(w.bytes());
    ASSERT_EQ(s.digits.size(), 2u);
    EXPECT_EQ(s.digits[0].key, '4');
    EXPECT_EQ(s.digits[0].duration_ms, 160);
    EXPECT_EQ(s.digits[0].call_id, "info-call");
    EXPECT_EQ(s.digits[1].key, '#');
    EXPECT_DOUBLE_EQ(s.digits[1].time_s, 2);
}

// RTP in fragments: IPv4 fragments of an oversized packet, and IPv6
// atomic fragments (a fragment header on a whole datagram).
TEST(CaptureSession, RtpInFragments) {
    for (bool v6 : {false, true}) {
        SCOPED_TRACE(v6 ? "IPv6 atomic fragments" : "IPv4 fragments");
        const capture::Endpoint a = v6 ? capture::v6(1, 4000) : kAlice, b = v6 ? capture::v6(2, 5000) : kBob;
        capture::Writer w;
        capture::Sender s{a, b, 0x77, 0};
        uint16_t id = 1;
        for (const capture::Packet& p : capture::audio_packets(s, Bytes(16000, capture::kUlawSilence), 0)) {
            const std::vector<Bytes> f = capture::fragmented(w.link(), a, b, p.rtp, v6 ? 4096 : 96, id++);
            for (const Bytes& x : f) w.add(p.t, x);
        }
        const Seen r = read_bytes(w.bytes());
        ASSERT_EQ(r.streams.size(), 1u);
        EXPECT_EQ(r.samples[0], 16000u);
        EXPECT_EQ(r.stats[0].lost, 0u);
    }
}

TEST(CaptureSession, SnapLengthCutsAreCounted) {
    capture::Writer w;
    capture::Sender s{kAlice, kBob, 0x99, 0};
    for (const capture::Packet& p : capture::audio_packets(s, Bytes(8000, capture::kUlawSilence), 0))
        w.add(p.t, capture::frame(w.link(), kAlice, kBob, p.rtp), 96);  // 96 bytes: headers and a little payload
    const Seen r = read_bytes(w.bytes());
    ASSERT_EQ(r.streams.size(), 1u);
    EXPECT_EQ(r.streams[0].codec_name, "PCMU");
    EXPECT_EQ(r.stats[0].cut, 50u);
    EXPECT_EQ(r.read.cut_frames, 50u);
    EXPECT_EQ(r.stats[0].lost, 0u);
}

TEST(CaptureSession, LibpcapsReasonIsGiven) {
    capture::Writer w(true);
    w.interface(113);  // Linux cooked: libpcap refuses a second link type
    w.add(0, capture::frame(w.link(), kAlice, kBob, Bytes(20, 0)));
    w.add(1, capture::frame(capture::Link::linux_sll, kAlice, kBob, Bytes(20, 0)), SIZE_MAX, 1);
    const Seen r = read_bytes(w.bytes());
    ASSERT_TRUE(r.ok);
    EXPECT_FALSE(r.read.truncated);
    EXPECT_NE(r.read.stopped.find("interface"), std::string::npos) << r.read.stopped;
}

Bytes gzip(const Bytes& data) {
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    Bytes out(deflateBound(&z, data.size()) + 32);
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    return out;
}

TEST(CaptureSession, GzippedCapture) {
    capture::Writer w;
    w.udp(0, kBobSip, kAliceSip, capture::sip_with_sdp(false, "198.51.100.20", 50000, 96));
    add_leg(w, alice_leg(96, 1));
    const Bytes gz = gzip(w.bytes());
    Seen r = read_bytes(gz, true);
    ASSERT_TRUE(r.ok) << r.read.error;
    EXPECT_EQ(r.keys(0), "5");
    EXPECT_FALSE(r.read.truncated);
    r = read_bytes(Bytes(gz.begin(), gz.begin() + static_cast<std::ptrdiff_t>(gz.size() * 2 / 3)), true);
    EXPECT_TRUE(r.read.truncated);
}

// A timestamp that jumps back: the audio after it is still read.
TEST(CaptureSession, BackwardJumpKeepsAudio) {
    capture::Writer w;
    capture::Sender s{kAlice, kBob, 0x42, 0};
    std::vector<capture::Packet> p = capture::audio_packets(s, Bytes(8000, capture::kUlawSilence), 0);
    s.ts -= 80000;
    const std::vector<capture::Packet> q = capture::audio_packets(s, Bytes(8000, capture::kUlawSilence), 1);
    p.insert(p.end(), q.begin(), q.end());
    add_leg(w, p);
    const Seen r = read_bytes(w.bytes());
    ASSERT_EQ(r.streams.size(), 1u);
    EXPECT_EQ(r.samples[0], 16000u);
    EXPECT_EQ(r.stats[0].segments, 2u);
}

}  // namespace
}  // namespace karven::scan
