// SPDX-License-Identifier: MIT
// karven-mask on packet captures, as a PCI team runs it on an archived
// call: a crafted capture with in-band keys in PCMU and PCMA streams,
// RFC 4733 events (plain and inside RFC 2198), a SIP INFO digit, and
// packets that are neither (SIP with SDP, other UDP, TCP).  After masking,
// karven-scan (default and raw rule) finds no key anywhere; every packet
// but those that carried a key is byte-identical, the changed ones differ
// only in RTP payload and UDP checksum bytes; tshark reads the copy with
// the same packet count, timestamps and valid checksums; spandsp's
// dtmf_rx, fed each G.711 stream as karven-scan's capture reader decodes
// it, finds the in-band keys before and none after.  A stream in a
// codec karven-mask does not re-encode leaves OUT alone (exit 1) unless
// --allow-unmasked.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "capture_builder.h"

namespace {

using capture::Bytes;

struct Shell {
    int status = -1;
    std::string out;
};

Shell shell(const std::string& command) {
    Shell r;
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (!p) return r;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    const int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

Bytes slurp(const std::string& path);

// tshark: its output, and its stderr less the note it prints for root.
Shell tshark(const std::string& args, std::string& errors) {
    char t[] = "/tmp/karven-tshark-XXXXXX";
    close(mkstemp(t));
    Shell r = shell("tshark -n " + args + " 2>" + t);
    const Bytes e = slurp(t);
    unlink(t);
    const auto without_note = [](const std::string& all) {
        std::string kept;
        for (size_t at = 0; at < all.size();) {
            const size_t nl = std::min(all.find('\n', at), all.size());
            const std::string line = all.substr(at, nl - at);
            if (line.find("Running as user") == std::string::npos) kept += line + "\n";
            at = nl + 1;
        }
        return kept;
    };
    errors = without_note(std::string(e.begin(), e.end()));
    r.out = without_note(r.out);
    return r;
}

Bytes slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// A directory of its own for each test, removed at the end.
struct Dir {
    std::string path;
    Dir() {
        char t[] = "/tmp/karven-mask-capture-XXXXXX";
        path = mkdtemp(t);
    }
    ~Dir() { shell("rm -rf '" + path + "'"); }
    std::string put(const std::string& name, const Bytes& b) const {
        const std::string p = path + "/" + name;
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
        return p;
    }
};

// Ethernet, IPv4 without options: where the layers are in the frames built here.
constexpr size_t kUdp = 14 + 20, kRtp = kUdp + 8, kPayload = kRtp + 12;

// The UDP checksum over the IPv4 pseudo-header, as a sender fills it.
void fill_udp_checksum(Bytes& f) {
    uint32_t sum = 0;
    const auto add = [&](const uint8_t* p, size_t n) {
        for (size_t i = 0; i < n; i += 2) sum += static_cast<uint32_t>(p[i] << 8 | (i + 1 < n ? p[i + 1] : 0));
    };
    add(&f[14 + 12], 8);
    sum += 17 + static_cast<uint32_t>(f.size() - kUdp);
    f[kUdp + 6] = f[kUdp + 7] = 0;
    add(&f[kUdp], f.size() - kUdp);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    uint16_t c = static_cast<uint16_t>(~sum);
    if (c == 0) c = 0xFFFF;
    f[kUdp + 6] = static_cast<uint8_t>(c >> 8);
    f[kUdp + 7] = static_cast<uint8_t>(c);
}

const capture::Endpoint kAlice = capture::v4(192, 0, 2, 1, 4000), kBob = capture::v4(198, 51, 100, 2, 5000);
const capture::Endpoint kAliceSip = capture::v4(192, 0, 2, 1, 5060), kBobSip = capture::v4(198, 51, 100, 2, 5060);

std::string sdp_message(const std::string& first, const std::string& addr, uint16_t port, const std::string& media) {
    const std::string sdp = "v=0\r\no=- 1 1 IN IP4 " + addr + "\r\ns=-\r\nc=IN IP4 " + addr + "\r\nt=0 0\r\nm=audio " +
                            std::to_string(port) + " RTP/AVP " + media;
    return first + "\r\nVia: SIP/2.0/UDP " + addr + ":5060\r\nCall-ID: masked-call\r\nCSeq: 1 INVITE\r\n"
                   "Content-Type: application/sdp\r\nContent-Length: " + std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// An RFC 2198 payload: a redundant telephone-event block (ts_offset
// before the primary) and the primary one.
Bytes red_events(int event_pt, const Bytes& redundant, uint16_t ts_offset, const Bytes& primary) {
    Bytes b{static_cast<uint8_t>(0x80 | event_pt), static_cast<uint8_t>(ts_offset >> 6),
            static_cast<uint8_t>((ts_offset & 0x3F) << 2 | (redundant.size() >> 8)), static_cast<uint8_t>(redundant.size()),
            static_cast<uint8_t>(event_pt)};
    b.insert(b.end(), redundant.begin(), redundant.end());
    b.insert(b.end(), primary.begin(), primary.end());
    return b;
}

enum class Kind { other, audio, key };  // what each packet of the call is

struct Call {
    Bytes bytes;
    std::vector<Kind> kinds;
};

// The call: SIP with SDP both ways; alice -> bob PCMU with in-band "12",
// events for 3 (plain) and 4 (inside RFC 2198), UDP checksums filled;
// bob -> alice PCMA with in-band "5", checksums left zero (IPv4: none);
// a SIP INFO for 7; other UDP and a TCP segment between.
Call make_call(bool pcapng, const std::string& offer_media = "0 8 100 101\r\na=rtpmap:0 PCMU/8000\r\na=rtpmap:8 "
                                                              "PCMA/8000\r\na=rtpmap:100 red/8000\r\na=rtpmap:101 "
                                                              "telephone-event/8000\r\n",
               int alice_pt = 0, const Bytes* alice_audio = nullptr) {
    capture::Writer w(pcapng);
    Call c;
    const auto add = [&](double t, Bytes frame, Kind k, bool checksum) {
        if (checksum) fill_udp_checksum(frame);
        w.add(t, frame);
        c.kinds.push_back(k);
    };
    add(0.0, capture::frame(w.link(), kAliceSip, kBobSip, text(sdp_message("INVITE sip:bob@example.com SIP/2.0",
                                                                          "198.51.100.2", 5000, offer_media))),
        Kind::other, true);
    add(0.01, capture::frame(w.link(), kBobSip, kAliceSip, text(sdp_message("SIP/2.0 200 OK", "192.0.2.1", 4000, offer_media))),
        Kind::other, true);

    capture::Sender a{kAlice, kBob, 0x11111111, alice_pt};
    capture::Sender b{kBob, kAlice, 0x22222222, 8};
    const Bytes a_audio = alice_audio ? *alice_audio : capture::g711_keys_in_silence("12", false, 4000);
    std::vector<capture::Packet> ap = capture::audio_packets(a, a_audio, 0.1);
    // Events after the in-band keys: 3 plain, 4 in RFC 2198 blocks.
    const uint32_t ev_start = static_cast<uint32_t>(a_audio.size()) + 800;
    Bytes silence(6400, capture::kUlawSilence);
    for (const capture::Packet& p : capture::audio_packets(a, silence, 0.1 + a_audio.size() / 8000.0)) ap.push_back(p);
    for (const capture::Packet& p : capture::event_packets(a, 101, 3, 160000, ev_start, 800, 0.1 - 160000 / 8000.0 + 160000 / 8000.0))
        ap.push_back(p);
    const uint32_t red_ts = 160000 + ev_start + 2400;
    ap.push_back({0.1 + (ev_start + 2800) / 8000.0,
                  capture::rtp(100, 0, red_ts, a.ssrc, red_events(101, capture::event(4, false, 400), 0, capture::event(4, false, 800)))});
    ap.push_back({0.1 + (ev_start + 3200) / 8000.0,
                  capture::rtp(100, 0, red_ts, a.ssrc, red_events(101, capture::event(4, false, 800), 0, capture::event(4, true, 1200)))});
    capture::in_send_order(ap, 1000);
    const Bytes b_audio = capture::g711_keys_in_silence("5", true, 6000);
    std::vector<capture::Packet> bp = capture::audio_packets(b, b_audio, 0.105);

    // Merge by capture time, the other packets between.
    struct Item {
        double t;
        Bytes frame;
        Kind kind;
        bool checksum;
    };
    std::vector<Item> items;
    for (const capture::Packet& p : ap) {
        const int pt = p.rtp[1] & 0x7F;
        items.push_back({p.t, capture::frame(w.link(), kAlice, kBob, p.rtp), pt == alice_pt ? Kind::audio : Kind::key, true});
    }
    for (const capture::Packet& p : bp) items.push_back({p.t, capture::frame(w.link(), kBob, kAlice, p.rtp), Kind::audio, false});
    const std::string info_body = "Signal=7\r\nDuration=160\r\n";
    items.push_back({0.5, capture::frame(w.link(), kAliceSip, kBobSip,
                                         text("INFO sip:bob@example.com SIP/2.0\r\nCall-ID: masked-call\r\nCSeq: 2 INFO\r\n"
                                              "Content-Type: application/dtmf-relay\r\nContent-Length: " +
                                              std::to_string(info_body.size()) + "\r\n\r\n" + info_body)),
                     Kind::key, true});
    items.push_back({0.3, capture::frame(w.link(), capture::v4(192, 0, 2, 9, 53), capture::v4(192, 0, 2, 1, 33333),
                                         Bytes{0x12, 0x34, 0x81, 0x80, 0, 1, 0, 0}),
                     Kind::other, true});
    items.push_back({0.7, capture::link_frame(w.link(), false,
                                              capture::ip_packet(capture::v4(192, 0, 2, 1, 40000), capture::v4(192, 0, 2, 8, 80), 6,
                                                                 capture::tcp_segment(capture::v4(192, 0, 2, 1, 40000),
                                                                                      capture::v4(192, 0, 2, 8, 80), 1, 0x18,
                                                                                      "GET / HTTP/1.0\r\n\r\n"))),
                     Kind::other, false});
    std::stable_sort(items.begin(), items.end(), [](const Item& x, const Item& y) { return x.t < y.t; });
    for (Item& i : items) add(i.t, i.frame, i.kind, i.checksum);
    c.bytes = w.bytes();
    return c;
}

// The frames of a capture, as the builder writes them (little-endian pcap
// or pcapng with enhanced packet blocks), and every byte around them.
struct Frames {
    std::vector<Bytes> frames;
    Bytes rest;  // all bytes that are no frame's, in order
};
Frames split(const Bytes& b) {
    Frames f;
    const auto le32 = [&](size_t at) {
        return static_cast<uint32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24);
    };
    if (le32(0) == 0xA1B2C3D4) {
        f.rest.assign(b.begin(), b.begin() + 24);
        for (size_t at = 24; at + 16 <= b.size();) {
            const uint32_t n = le32(at + 8);
            f.rest.insert(f.rest.end(), b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + 16));
            f.frames.emplace_back(b.begin() + static_cast<std::ptrdiff_t>(at + 16), b.begin() + static_cast<std::ptrdiff_t>(at + 16 + n));
            at += 16 + n;
        }
    } else {
        for (size_t at = 0; at + 12 <= b.size();) {
            const uint32_t type = le32(at), len = le32(at + 4);
            size_t data = 0, n = 0;
            if (type == 6) {
                data = at + 28;
                n = le32(at + 20);
                f.frames.emplace_back(b.begin() + static_cast<std::ptrdiff_t>(data), b.begin() + static_cast<std::ptrdiff_t>(data + n));
                f.rest.insert(f.rest.end(), b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(data));
                f.rest.insert(f.rest.end(), b.begin() + static_cast<std::ptrdiff_t>(data + n), b.begin() + static_cast<std::ptrdiff_t>(at + len));
            } else {
                f.rest.insert(f.rest.end(), b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + len));
            }
            at += len;
        }
    }
    return f;
}

std::string mask_cmd(const std::string& args) { return std::string(KARVEN_MASK_PATH) + " " + args; }
std::string scan_cmd(const std::string& args) { return std::string(KARVEN_SCAN_PATH) + " " + args; }

struct MaskCase {
    bool pcapng;
    const char* fill;
};

class MaskCapture : public ::testing::TestWithParam<MaskCase> {};

TEST_P(MaskCapture, NoKeyLeftAndNothingElseChanged) {
    const MaskCase mc = GetParam();
    Dir dir;
    const Call call = make_call(mc.pcapng);
    const std::string in = dir.put(mc.pcapng ? "call.pcapng" : "call.pcap", call.bytes);
    const std::string out = dir.path + (mc.pcapng ? "/out.pcapng" : "/out.pcap");
    const std::string report = dir.path + "/report.jsonl";

    // Before: every key is there, so that "none after" means something.
    const Shell before = shell(scan_cmd("--format jsonl '" + in + "'"));
    for (const char* want : {"\"key\":\"1\"", "\"key\":\"2\"", "\"key\":\"3\"", "\"key\":\"4\"", "\"key\":\"5\"", "\"key\":\"7\""})
        EXPECT_NE(before.out.find(want), std::string::npos) << "before masking, karven-scan should find " << want << "; got:\n"
                                                            << before.out;

    const Shell m = shell(mask_cmd(std::string("--fill ") + mc.fill + " --report '" + report + "' --report-keys '" + in +
                                 "' '" + out + "'"));
    ASSERT_EQ(m.status, 0) << m.out;
    EXPECT_EQ(m.out, "") << "no warning expected for a G.711 call";

    // spandsp, a detector of its own, on each stream's audio: the keys
    // before (so that the check can see them), none after.
#ifdef KARVEN_MASK_CHECK_PATH
    const auto spandsp = [](const std::string& capture) {
        return shell(std::string(KARVEN_MASK_CHECK_PATH) + " spandsp-capture '" + capture + "'");
    };
    const Shell heard = spandsp(in);
    EXPECT_EQ(heard.status, 0) << heard.out;
    EXPECT_EQ(heard.out, "stream 1 (ssrc 0x11111111, PCMU): 12\nstream 2 (ssrc 0x22222222, PCMA): 5\n");
    const Shell masked = spandsp(out);
    EXPECT_EQ(masked.status, 0) << masked.out;
    EXPECT_EQ(masked.out, "stream 1 (ssrc 0x11111111, PCMU): \nstream 2 (ssrc 0x22222222, PCMA): \n")
        << "spandsp found keys in the masked capture";
#else
    std::printf("note: spandsp's check left out (libspandsp-dev was not found when configuring)\n");
#endif

    for (const char* rule : {"", "--rule raw "}) {
        const Shell after = shell(scan_cmd(std::string(rule) + "--format jsonl '" + out + "'"));
        EXPECT_EQ(after.status, 0) << after.out;
        EXPECT_EQ(after.out.find("\"type\":\"press\""), std::string::npos)
            << "karven-scan " << rule << "found a key in the masked capture:\n" << after.out;
        EXPECT_NE(after.out.find("\"type\":\"summary\""), std::string::npos) << "the streams are still there:\n" << after.out;
    }

    // The report: one line per press removed, per stream, by way of each.
    const Bytes rep = slurp(report);
    const std::string r(rep.begin(), rep.end());
    for (const char* want : {"\"stream\":1,\"ssrc\":\"0x11111111\",\"via\":\"inband\"", "\"via\":\"rfc4733\"",
                             "\"stream\":2,\"ssrc\":\"0x22222222\",\"via\":\"inband\"", "\"via\":\"sip-info\"",
                             "\"key\":\"3\"", "\"key\":\"4\"", "\"key\":\"7\"", "\"key\":\"5\""})
        EXPECT_NE(r.find(want), std::string::npos) << "report lacks " << want << ":\n" << r;
    EXPECT_EQ(std::count(r.begin(), r.end(), '\n'), 6) << r;

    // Packet by packet: only those that carried a key changed, and only in
    // their RTP payload (or SIP body) and UDP checksum.
    const Frames a = split(call.bytes), b = split(slurp(out));
    ASSERT_EQ(a.frames.size(), call.kinds.size());
    ASSERT_EQ(b.frames.size(), a.frames.size());
    EXPECT_EQ(a.rest, b.rest) << "a byte outside the frames changed";
    size_t changed = 0;
    for (size_t i = 0; i < a.frames.size(); ++i) {
        ASSERT_EQ(a.frames[i].size(), b.frames[i].size()) << "packet " << i;
        if (a.frames[i] == b.frames[i]) continue;
        ++changed;
        EXPECT_NE(call.kinds[i], Kind::other) << "packet " << i << " carries no key, yet changed";
        for (size_t k = 0; k < a.frames[i].size(); ++k) {
            if (a.frames[i][k] != b.frames[i][k] && k != kUdp + 6 && k != kUdp + 7) {
                EXPECT_GE(k, call.kinds[i] == Kind::audio ? kPayload : kRtp) << "packet " << i << " byte " << k;
            }
        }
        if (call.kinds[i] == Kind::audio && a.frames[i][kUdp + 6] == 0 && a.frames[i][kUdp + 7] == 0) {
            EXPECT_EQ(b.frames[i][kUdp + 6] | b.frames[i][kUdp + 7], 0) << "a zero checksum (none) must stay zero";
        }
    }
    const size_t keys = static_cast<size_t>(std::count(call.kinds.begin(), call.kinds.end(), Kind::key));
    EXPECT_GT(changed, keys) << "in-band audio packets must have changed too";
    size_t audio = static_cast<size_t>(std::count(call.kinds.begin(), call.kinds.end(), Kind::audio));
    EXPECT_LT(changed, keys + audio / 2) << "most audio lies outside the presses and must stay";

    // tshark: reads it without complaint, the same packets at the same times, checksums valid.
    if (shell("command -v tshark").status != 0) GTEST_SKIP() << "tshark is not installed (scripts/deps test)";
    const std::string fields = " -T fields -e frame.time_epoch -e frame.len";
    std::string errors;
    const Shell ta = tshark("-r '" + in + "'" + fields, errors);
    const Shell tb = tshark("-r '" + out + "'" + fields, errors);
    ASSERT_EQ(tb.status, 0) << errors;
    EXPECT_EQ(errors, "");
    EXPECT_EQ(ta.out, tb.out);
    EXPECT_EQ(static_cast<size_t>(std::count(tb.out.begin(), tb.out.end(), '\n')), a.frames.size());
    const Shell bad = tshark("-r '" + out + "' -o udp.check_checksum:TRUE -Y 'udp.checksum.status == 0'", errors);
    EXPECT_EQ(bad.status, 0) << errors;
    EXPECT_EQ(bad.out, "") << "UDP checksums tshark finds bad after masking";
    const Shell events = tshark("-r '" + out + "' -d udp.port==4000,rtp -d udp.port==5000,rtp -o rtp.rfc2198_payload_type:100 "
                             "-Y 'rtpevent.event_id <= 15' -T fields -e frame.number", errors);
    EXPECT_EQ(events.out, "") << "telephone-events of a key that tshark still sees";
}

INSTANTIATE_TEST_SUITE_P(Formats, MaskCapture,
                         ::testing::Values(MaskCase{false, "silence"}, MaskCase{true, "silence"}, MaskCase{false, "noise"}),
                         [](const auto& i) {
                             return std::string(i.param.pcapng ? "pcapng_" : "pcap_") + i.param.fill;
                         });

// Opus cannot be re-encoded without changing what is around the keys: the
// stream is named, OUT left alone, unless --allow-unmasked.
TEST(MaskCaptureCodec, OtherCodecIsNamedAndRefusedUnlessAllowed) {
    Dir dir;
    Bytes opus;
    for (int i = 0; i < 40 * 3; ++i) opus.push_back(0xFC), opus.push_back(0xFF), opus.push_back(0xFE);  // 20 ms silent frames
    const Call call = make_call(false,
                                "111 101\r\na=rtpmap:111 opus/48000/2\r\na=rtpmap:101 telephone-event/8000\r\n", 111, &opus);
    const std::string in = dir.put("opus.pcap", call.bytes), out = dir.path + "/out.pcap";
    const Shell refused = shell(mask_cmd("'" + in + "' '" + out + "'"));
    EXPECT_EQ(refused.status, 1) << refused.out;
    EXPECT_NE(refused.out.find("(ssrc 0x11111111, 192.0.2.1:4000 -> 198.51.100.2:5000): Opus audio is not re-encoded"),
              std::string::npos)
        << refused.out;
    struct stat st;
    EXPECT_NE(stat(out.c_str(), &st), 0) << "OUT written although a stream could not be masked";

    const Shell allowed = shell(mask_cmd("--allow-unmasked '" + in + "' '" + out + "'"));
    EXPECT_EQ(allowed.status, 0) << allowed.out;
    EXPECT_NE(allowed.out.find("Opus"), std::string::npos) << "still named with --allow-unmasked: " << allowed.out;
    const Shell after = shell(scan_cmd("--format jsonl '" + out + "'"));
    EXPECT_EQ(after.out.find("\"via\":\"rfc4733\""), std::string::npos) << "the telephone-events are removed all the same:\n" << after.out;
}

}  // namespace
