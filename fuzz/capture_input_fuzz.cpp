// SPDX-License-Identifier: MIT
// Fuzz target: karven-scan's packet captures.  The bytes after a one-byte
// prefix are a pcap or pcapng file, read through libpcap from memory; each
// RTP stream found is checked for consistency, and its audio decoded as
// karven-scan decodes it, with its presses compared to its telephone-events.
//
// Prefix:
//   byte 0   the telephone-event payload type for streams without SDP
//            (0: the default, 101)
//
// Timestamp gaps are capped at 5 s and a stream's audio at 60 s, so that a
// few bytes cannot ask for hours of silence.  What is checked besides
// crashes, hangs and memory: the caps hold, a skipped stream has no audio
// and says why, events are keys in time order, counts add up.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "capture/capture_file.h"
#include "capture/compare.h"
#include "scan_core.h"

namespace {

using namespace karven::scan;

constexpr uint64_t kMaxBlocks = 2000;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "capture_input_fuzz: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    CaptureOptions opt;
    if (data[0]) opt.event_pt = data[0] & 0x7F;
    opt.max_gap_samples = 8000 * 5;
    opt.max_stream_samples = 8000 * 60;
    CaptureResult r;
    const bool ok = read_capture_memory(data + 1, size - 1, opt, r);
    if (ok != r.error.empty()) fail("error text and result disagree");
    for (const RtpStream& s : r.streams) {
        if (s.audio.size() > opt.max_stream_samples) fail("audio beyond the cap");
        const bool decoded = s.codec == Codec::pcmu || s.codec == Codec::pcma;
        if (decoded == !s.skip_reason.empty()) fail("skip reason and codec disagree");
        if (!decoded && !s.audio.empty()) fail("audio kept for a skipped stream");
        if (s.packets == 0 || s.duplicates >= s.packets || s.other_pt_packets > s.packets) fail("packet counts");
        for (size_t i = 0; i < s.events.size(); ++i) {
            if (!s.events[i].key || !std::strchr("0123456789*#ABCD", s.events[i].key)) fail("event that is not a key");
            if (i && s.events[i].start < s.events[i - 1].start) fail("events out of order");
        }
        if (!decoded) continue;
        RawFormat raw;
        raw.encoding = s.codec == Codec::pcma ? RawEncoding::alaw : RawEncoding::ulaw;
        std::vector<InbandPress> presses;
        uint64_t blocks = 0;
        StreamResult res;
        decode_bytes(s.audio.data(), s.audio.size(), &raw, ConvertOptions{},
                     [&](uint64_t b, char v) {
                         if (v > 1) presses.push_back({v, b * 92, 92});
                         return ++blocks < kMaxBlocks;
                     },
                     res);
        for (const Disagreement& d : compare_presses(presses, s.events))
            if ((d.kind != Disagreement::rfc4733_only) != (d.inband != nullptr) ||
                (d.kind != Disagreement::inband_only) != (d.event != nullptr))
                fail("disagreement without its sides");
    }
    return 0;
}
