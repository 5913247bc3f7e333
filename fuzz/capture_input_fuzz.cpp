// SPDX-License-Identifier: MIT
// Fuzz target: karven-scan's packet captures.  The bytes after a two-byte
// prefix are a pcap or pcapng file (or a gzipped one), read through libpcap
// from memory frame by frame into a capture session, as karven-scan reads
// one: IP fragments, SIP over UDP and TCP, RTP streams on their time lines,
// their audio decoded.
//
// Prefix:
//   byte 0   the telephone-event payload type for streams without SDP
//            (0: the default, 101)
//   byte 1   bit 0: the capture is gzipped
//
// What is checked besides crashes, hangs and memory: every stream found is
// closed once, a skipped stream gives no audio, events are keys, the
// silence between packets stays within its bound, counts add up.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "capture/capture_reader.h"

namespace {

using namespace karven::scan;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "capture_input_fuzz: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    SessionOptions opt;
    if (data[0]) opt.event_pt = data[0] & 0x7F;
    const bool gz = data[1] & 1;
    std::map<size_t, int> state;  // stream number -> 1 open, 2 closed
    CaptureSession::Sinks sinks;
    sinks.opened = [&](const StreamInfo& s) {
        if (state.count(s.number) || s.number != state.size() + 1) fail("stream numbers out of order");
        if (s.decoded() == !s.skip_reason.empty()) fail("skip reason and decoding disagree");
        state[s.number] = 1;
    };
    sinks.audio = [&](const StreamInfo& s, const int16_t*, size_t n) {
        if (state[s.number] != 1) fail("audio of a stream not open");
        if (!s.decoded()) fail("audio of a skipped stream");
        // One payload's samples (at most 64 KiB of G.711, or 120 ms of
        // Opus at 48 kHz) after at most the silence bound.
        if (n > 65536 * 2 + static_cast<size_t>(opt.max_fill_s * s.audio_rate) + 16) fail("silence beyond its bound");
    };
    sinks.event = [&](const StreamInfo& s, const TimelineEvent& e) {
        if (state[s.number] != 1) fail("event of a stream not open");
        if (!e.key || !std::strchr("0123456789*#ABCD", e.key)) fail("event that is not a key");
    };
    sinks.sip_digit = [&](const SipDigit& d) {
        if (!d.key || !std::strchr("0123456789*#ABCD", d.key)) fail("SIP INFO digit that is not a key");
    };
    sinks.closed = [&](const StreamInfo& s, const StreamStats& st) {
        if (state[s.number] != 1) fail("stream closed twice");
        state[s.number] = 2;
        if (st.packets == 0 || st.duplicates > st.packets || st.other_pt_packets > st.packets)
            fail("packet counts");
    };
    CaptureSession session(opt, sinks);
    FILE* f = fmemopen(const_cast<uint8_t*>(data + 2), size - 2, "rb");
    if (!f) return 0;
    CaptureRead read;
    const bool ok = read_capture_stream(f, gz, session, read);
    if (ok != read.error.empty()) fail("error text and result disagree");
    for (const auto& s : state)
        if (s.second != 2) fail("stream left open");
    return 0;
}
