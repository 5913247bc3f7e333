// SPDX-License-Identifier: MIT
// karven-scan on packet captures, as a user runs it: a capture of two calls
// at once, each with in-band keys and telephone-events, some of which
// disagree, is written here and scanned; the output is one record per
// stream, its presses marked inband or rfc4733, and a summary of where the
// two disagree.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "capture_builder.h"

namespace {

using capture::Bytes;

struct ScanRun {
    int status;
    std::vector<std::string> lines;
};

// A shell command's exit status and its output lines, stderr included.
ScanRun shell(const std::string& command) {
    const std::string cmd = command + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    ScanRun r{-1, {}};
    if (!p) return r;
    char buf[4096];
    std::string all;
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) all.append(buf, n);
    const int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    size_t at = 0;
    while (at < all.size()) {
        const size_t nl = all.find('\n', at);
        r.lines.push_back(all.substr(at, nl == std::string::npos ? std::string::npos : nl - at));
        at = nl == std::string::npos ? all.size() : nl + 1;
    }
    return r;
}

// karven-scan with the raw rule, whose starts and lengths are whole blocks:
// the figures below are exact.
ScanRun scan(const std::string& args) { return shell(std::string(KARVEN_SCAN_PATH) + " --rule raw " + args); }

// A temporary capture file, removed at the end.
struct TempFile {
    std::string path;
    explicit TempFile(const Bytes& b, const char* suffix = ".pcap") {
        char tmpl[] = "/tmp/karven-capture-XXXXXX";
        const int fd = mkstemp(tmpl);
        path = std::string(tmpl) + suffix;
        close(fd);
        rename(tmpl, path.c_str());
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()),
                                                    static_cast<std::streamsize>(b.size()));
    }
    ~TempFile() { unlink(path.c_str()); }
};

// Two calls at once.  Call 1 (PCMU, SDP names events 96): Alice dials 1 2 3
// in-band and as events, but the gateway sent 8 for the 2, and the 3's
// event comes 300 ms late.  Call 2 (PCMA, no SDP, events as 101): 4 5 in
// both, then a 6 as an event only.  Bob's side of call 1 is G.723, which
// is not decoded.
Bytes two_calls() {
    capture::Writer w;
    const capture::Endpoint alice = capture::v4(192, 0, 2, 10, 40000), bob = capture::v4(198, 51, 100, 20, 50000);
    const capture::Endpoint carol = capture::v4(10, 0, 0, 1, 7000), dave = capture::v4(10, 0, 0, 2, 7002);
    w.udp(0, capture::v4(192, 0, 2, 10, 5060), capture::v4(198, 51, 100, 20, 5060),
          capture::sip_with_sdp(false, "192.0.2.10", 40000, 96));
    w.udp(0.05, capture::v4(198, 51, 100, 20, 5060), capture::v4(192, 0, 2, 10, 5060),
          capture::sip_with_sdp(true, "198.51.100.20", 50000, 96));
    std::vector<capture::Packet> sent[3];
    auto take = [&](const std::vector<capture::Packet>& pk, int who) {
        sent[who].insert(sent[who].end(), pk.begin(), pk.end());
    };

    // Keys 140 ms apart: 70 ms tone, 70 ms gap, after 0.5 s of silence.
    capture::Sender a{alice, bob, 0xA11CE};
    const uint32_t abase = a.ts;
    take(capture::audio_packets(a, capture::g711_keys_in_silence("123", false, 4000), 0.1), 0);
    take(capture::event_packets(a, 96, 1, abase, 4000, 560, 0.1), 0);
    take(capture::event_packets(a, 96, 8, abase, 4000 + 1120, 560, 0.1), 0);
    take(capture::event_packets(a, 96, 3, abase, 4000 + 2240 + 2400, 560, 0.1), 0);

    capture::Sender b{bob, alice, 0xB0B};
    b.pt = 4;
    take(capture::audio_packets(b, Bytes(16000, 0), 0.12), 1);

    capture::Sender c{carol, dave, 0xC4401};
    c.pt = 8;
    const uint32_t cbase = c.ts;
    take(capture::audio_packets(c, capture::g711_keys_in_silence("45", true, 8000), 0.2), 2);
    take(capture::event_packets(c, 101, 4, cbase, 8000, 560, 0.2), 2);
    take(capture::event_packets(c, 101, 5, cbase, 8000 + 1120, 560, 0.2), 2);
    take(capture::event_packets(c, 101, 6, cbase, 8000 + 6000, 560, 0.2), 2);

    std::vector<std::pair<capture::Packet, int>> all;
    for (int who = 0; who < 3; ++who) {
        capture::in_send_order(sent[who], static_cast<uint16_t>(1000 * (who + 1)));
        for (const auto& p : sent[who]) all.push_back({p, who});
    }
    std::stable_sort(all.begin(), all.end(), [](const auto& x, const auto& y) { return x.first.t < y.first.t; });
    const capture::Sender* who[3] = {&a, &b, &c};
    for (const auto& p : all) w.udp(p.first.t, who[p.second]->src, who[p.second]->dst, p.first.rtp);
    return w.bytes();
}

TEST(CaptureCli, TwoCallsAsJsonLines) {
    TempFile f(two_calls());
    const ScanRun r = scan("--format jsonl " + f.path);
    ASSERT_EQ(r.status, 0);
    const std::string file = "\"file\":\"" + f.path + "\"";
    const auto rec = [&](const char* type, const std::string& rest) { return "{\"type\":\"" + std::string(type) + "\"," + file + rest; };
    const std::string t = ",\"time\":\"1970-01-01T00:00:0";
    // Each stream when it is found; each press as its stream passes it (a
    // telephone-event as its end packet comes, an in-band press as the
    // receiver ends it); each summary when the stream ends.
    const std::vector<std::string> want = {
        rec("stream", ",\"stream\":1" + t + "0.100Z\",\"call_id\":\"test\",\"ssrc\":\"0x000a11ce\",\"src\":\"192.0.2.10\","
                      "\"src_port\":40000,\"dst\":\"198.51.100.20\",\"dst_port\":50000,\"codec\":\"PCMU\",\"payload_type\":0,"
                      "\"event_payload_type\":96,\"event_payload_type_from\":\"sdp\",\"skipped\":null}"),
        rec("stream", ",\"stream\":2" + t + "0.120Z\",\"call_id\":\"test\",\"ssrc\":\"0x00000b0b\",\"src\":\"198.51.100.20\","
                      "\"src_port\":50000,\"dst\":\"192.0.2.10\",\"dst_port\":40000,\"codec\":\"G723\",\"payload_type\":4,"
                      "\"event_payload_type\":96,\"event_payload_type_from\":\"sdp\","
                      "\"skipped\":\"codec G723 is not decoded (PCMU, PCMA, G722, Opus, G729, GSM, AMR and AMR-WB are)\"}"),
        rec("stream", ",\"stream\":3" + t + "0.200Z\",\"call_id\":null,\"ssrc\":\"0x000c4401\",\"src\":\"10.0.0.1\","
                      "\"src_port\":7000,\"dst\":\"10.0.0.2\",\"dst_port\":7002,\"codec\":\"PCMA\",\"payload_type\":8,"
                      "\"event_payload_type\":101,\"event_payload_type_from\":\"default\",\"skipped\":null}"),
        rec("press", ",\"stream\":1,\"key\":\"1\",\"start_s\":0.5000,\"duration_ms\":70.0,\"via\":\"rfc4733\"" + t + "0.600Z\",\"call_id\":\"test\"}"),
        rec("press", ",\"stream\":1,\"key\":\"1\",\"start_s\":0.4945,\"duration_ms\":80.5,\"via\":\"inband\"" + t + "0.595Z\",\"call_id\":\"test\"}"),
        rec("press", ",\"stream\":1,\"key\":\"8\",\"start_s\":0.6400,\"duration_ms\":70.0,\"via\":\"rfc4733\"" + t + "0.740Z\",\"call_id\":\"test\"}"),
        rec("press", ",\"stream\":1,\"key\":\"2\",\"start_s\":0.6325,\"duration_ms\":80.5,\"via\":\"inband\"" + t + "0.732Z\",\"call_id\":\"test\"}"),
        rec("press", ",\"stream\":1,\"key\":\"3\",\"start_s\":0.7820,\"duration_ms\":69.0,\"via\":\"inband\"" + t + "0.882Z\",\"call_id\":\"test\"}"),
        rec("press", ",\"stream\":1,\"key\":\"3\",\"start_s\":1.0800,\"duration_ms\":70.0,\"via\":\"rfc4733\"" + t + "1.180Z\",\"call_id\":\"test\"}"),
        rec("press", ",\"stream\":3,\"key\":\"4\",\"start_s\":1.0000,\"duration_ms\":70.0,\"via\":\"rfc4733\"" + t + "1.200Z\",\"call_id\":null}"),
        rec("press", ",\"stream\":3,\"key\":\"4\",\"start_s\":1.0005,\"duration_ms\":69.0,\"via\":\"inband\"" + t + "1.200Z\",\"call_id\":null}"),
        rec("press", ",\"stream\":3,\"key\":\"5\",\"start_s\":1.1400,\"duration_ms\":70.0,\"via\":\"rfc4733\"" + t + "1.340Z\",\"call_id\":null}"),
        rec("press", ",\"stream\":3,\"key\":\"5\",\"start_s\":1.1385,\"duration_ms\":69.0,\"via\":\"inband\"" + t + "1.339Z\",\"call_id\":null}"),
        rec("press", ",\"stream\":3,\"key\":\"6\",\"start_s\":1.7500,\"duration_ms\":70.0,\"via\":\"rfc4733\"" + t + "1.950Z\",\"call_id\":null}"),
        rec("summary", ",\"stream\":1,\"packets\":83,\"lost\":0,\"duplicates\":0,\"reordered\":0,\"late\":0,\"cut\":0,"
                       "\"segments\":1,\"event_payload_type\":96,\"inband\":3,\"rfc4733\":3,\"disagreements\":["
                       "{\"kind\":\"key\",\"start_s\":0.6325,\"inband\":\"2\",\"rfc4733\":\"8\"},"
                       "{\"kind\":\"time\",\"start_s\":0.7820,\"inband\":\"3\",\"rfc4733\":\"3\",\"rfc4733_start_s\":1.0800}]}"),
        rec("summary", ",\"stream\":2,\"packets\":100,\"lost\":0,\"duplicates\":0,\"reordered\":0,\"late\":0,\"cut\":0,"
                       "\"segments\":1,\"event_payload_type\":96,\"inband\":null,\"rfc4733\":0,\"disagreements\":[]}"),
        rec("summary", ",\"stream\":3,\"packets\":126,\"lost\":0,\"duplicates\":0,\"reordered\":0,\"late\":0,\"cut\":0,"
                       "\"segments\":1,\"event_payload_type\":101,\"inband\":2,\"rfc4733\":3,\"disagreements\":["
                       "{\"kind\":\"rfc4733_only\",\"start_s\":1.7500,\"rfc4733\":\"6\"}]}"),
        rec("status", ",\"status\":\"ok\",\"error\":null}"),
    };
    ASSERT_EQ(r.lines.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(r.lines[i], want[i]) << "line " << i + 1;
}

TEST(CaptureCli, TextAndDigits) {
    TempFile f(two_calls(), ".pcapng");
    const ScanRun text = scan(f.path);
    ASSERT_EQ(text.status, 0);
    ASSERT_GE(text.lines.size(), 17u);
    EXPECT_EQ(text.lines[0], "stream 1: ssrc 0x000a11ce 192.0.2.10:40000 -> 198.51.100.20:50000, PCMU, "
                             "events as payload type 96 (from the SDP), call test, from 1970-01-01T00:00:00.100Z");
    EXPECT_EQ(text.lines[1], "stream 2: ssrc 0x00000b0b 198.51.100.20:50000 -> 192.0.2.10:40000, G723: "
                             "skipped: codec G723 is not decoded (PCMU, PCMA, G722, Opus, G729, GSM, AMR and AMR-WB are), call test, "
                             "from 1970-01-01T00:00:00.120Z");
    EXPECT_EQ(text.lines[3], "stream 1: 0.500 s  1  70.0 ms  rfc4733  1970-01-01T00:00:00.600Z");
    EXPECT_EQ(text.lines[4], "stream 1: 0.494 s  1  80.5 ms  inband  1970-01-01T00:00:00.595Z");
    EXPECT_EQ(text.lines[14], "stream 1: summary: 83 packets, 0 lost; 3 inband, 3 rfc4733; disagree: 0.632 s key 2 "
                              "inband, 8 rfc4733; 0.782 s 3 rfc4733 298 ms later");
    EXPECT_EQ(text.lines[15], "stream 2: summary: 100 packets, 0 lost; inband not decoded, 0 rfc4733");
    EXPECT_EQ(text.lines.back(), "stream 3: summary: 126 packets, 0 lost; 2 inband, 3 rfc4733; disagree: 1.750 s 6 rfc4733 only");

    const ScanRun digits = scan("--format digits " + f.path);
    ASSERT_EQ(digits.status, 0);
    const std::vector<std::string> want = {f.path + "\t1\t123\t183", f.path + "\t2\t\t", f.path + "\t3\t45\t456"};
    EXPECT_EQ(digits.lines, want);
}

// A capture on stdin, from a pipe or a file, is found by its magic; the
// raw options make it raw samples; --blocks does not apply.
TEST(CaptureCli, OnStdinAndRefusedOptions) {
    TempFile f(two_calls());
    const ScanRun file = scan("--format digits " + f.path);
    const ScanRun piped = scan("--format digits - < " + f.path);
    const ScanRun cat = shell("cat " + f.path + " | " KARVEN_SCAN_PATH " --format digits -");
    ASSERT_EQ(file.status, 0);
    ASSERT_EQ(file.lines.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        const std::string tail = file.lines[i].substr(f.path.size());
        EXPECT_EQ(piped.lines.at(i), "-" + tail);
        EXPECT_EQ(cat.lines.at(i), "-" + tail);
    }
    const ScanRun blocks = scan("--blocks " + f.path);
    EXPECT_EQ(blocks.status, 1);
    EXPECT_EQ(blocks.lines, std::vector<std::string>{"karven-scan: " + f.path + ": --blocks does not apply to packet captures"});
    const ScanRun raw = scan("--format digits --raw-format ulaw " + f.path);
    ASSERT_FALSE(raw.lines.empty());
    EXPECT_EQ(raw.lines[0], "karven-scan: " + f.path + ": warning: begins like a packet capture file; decoded as raw ulaw, "
                            "as the raw options say");
}

// A capture cut short: what is there is reported, with a warning and exit 1.
TEST(CaptureCli, TruncatedCapture) {
    Bytes b = two_calls();
    b.resize(b.size() - 10);
    TempFile f(b);
    const ScanRun r = scan("--format digits " + f.path);
    EXPECT_EQ(r.status, 1);
    ASSERT_FALSE(r.lines.empty());
    EXPECT_NE(std::find(r.lines.begin(), r.lines.end(), "karven-scan: " + f.path + ": warning: truncated; decoded what is there"),
              r.lines.end());
}

}  // namespace

// --interface: what it refuses, each with a reason (libpcap's own, and what
// to do without the capability to capture).
TEST(CaptureCli, LiveInterfaceErrors) {
    const struct {
        const char* what;
        std::string command;
        int status;
        std::string line;
    } cases[] = {
        {"no such interface", std::string(KARVEN_SCAN_PATH) + " --interface no-such-if0", 1,
         "karven-scan: no-such-if0: cannot capture on no-such-if0: No such device exists"},
        {"a filter libpcap cannot parse", std::string(KARVEN_SCAN_PATH) + " --interface lo --filter 'udp portt 5'", 1,
         "karven-scan: lo: --filter 'udp portt 5': can't parse filter expression: syntax error"},
        {"--filter alone", std::string(KARVEN_SCAN_PATH) + " --filter udp x.pcap", 2, "karven-scan: --filter needs --interface"},
        {"--interface with files", std::string(KARVEN_SCAN_PATH) + " --interface lo x.pcap", 2,
         "karven-scan: --interface captures live: no input files with it"},
        // Root without the two capabilities (where the test runs as root).
        {"no capability", "setpriv --bounding-set=-net_raw,-net_admin " KARVEN_SCAN_PATH " --interface lo", 1,
         "karven-scan: lo: cannot capture on lo: socket: Operation not permitted (capturing needs root or the "
         "CAP_NET_RAW and CAP_NET_ADMIN capabilities)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (std::string(c.what) == "no capability" && geteuid() != 0) continue;
        const ScanRun r = shell(c.command);
        EXPECT_EQ(r.status, c.status);
        ASSERT_FALSE(r.lines.empty());
        EXPECT_EQ(r.lines[0], c.line);
    }
}
