// SPDX-License-Identifier: MIT
// karven-scan's packet captures: the RTP streams of a pcap or pcapng file
// (read through libpcap), each put back in sequence order with its losses
// filled by silence, its G.711 audio ready to decode, and its RFC 4733
// telephone-events folded into one event per key press.
#ifndef KARVEN_TOOLS_SCAN_RTP_CAPTURE_H
#define KARVEN_TOOLS_SCAN_RTP_CAPTURE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace karven::scan {

// Whether bytes begin like a capture file: the pcap magic in either byte
// order (microsecond or nanosecond times), or a pcapng section header.
bool is_capture_magic(const uint8_t* data, size_t size);

constexpr int kDefaultEventPayloadType = 101;

struct CaptureOptions {
    // Payload type of telephone-events in streams whose SDP the capture
    // does not hold.
    int event_pt = kDefaultEventPayloadType;
    // A timestamp jump beyond this many samples is not filled with silence:
    // the stream goes on as if the jump were this long.
    uint64_t max_gap_samples = 8000ull * 600;
    // Audio kept per stream, in samples; what comes later is dropped with a note.
    uint64_t max_stream_samples = 8000ull * 3600 * 24;
};

enum class Codec { none, pcmu, pcma, other };

// A key press carried as RFC 4733 telephone-event packets.
struct RtpEvent {
    char key = 0;
    uint64_t start = 0;     // stream time, in samples at 8 kHz
    uint64_t duration = 0;  // samples, the longest any of its packets gave
    bool ended = false;     // an end packet arrived
};

struct RtpStream {
    uint32_t ssrc = 0;
    std::string src, dst;  // addresses, dotted IPv4 or IPv6 text
    uint16_t sport = 0, dport = 0;
    double first_seen_s = 0;  // capture time of the stream's first packet

    Codec codec = Codec::none;
    int payload_type = -1;    // of the audio; -1 when only events came
    std::string codec_name;   // "PCMU", "PCMA", from the SDP, or "payload type N"
    int event_pt = -1;        // payload type taken for telephone-events
    bool event_pt_from_sdp = false;
    std::string skip_reason;  // set when the audio is not decoded

    uint64_t packets = 0;       // RTP packets of this stream, events included
    uint64_t lost = 0;          // sequence numbers that never arrived
    uint64_t duplicates = 0;    // packets that arrived twice
    uint64_t reordered = 0;     // packets that arrived after a later one
    uint64_t other_pt_packets = 0;  // neither the audio's nor the events' type
    uint64_t gap_clamped = 0;   // timestamp jumps shortened to max_gap_samples
    bool audio_capped = false;  // more audio than max_stream_samples

    // The audio as G.711 bytes at 8 kHz from the stream's first timestamp,
    // losses and gaps filled with the codec's silence.  Empty when skipped.
    std::vector<uint8_t> audio;
    std::vector<RtpEvent> events;  // in time order
};

struct CaptureResult {
    std::vector<RtpStream> streams;  // in order of first appearance
    uint64_t packets = 0;            // all packets the capture held
    bool truncated = false;          // the capture ended inside a record
    std::string error;               // set when the capture could not be read at all
};

// Reads a capture from a stream (a file, a pipe, memory through fmemopen).
// Returns false with result.error set if it is not a capture libpcap reads;
// a capture that ends inside a packet is read as far as it goes and
// flagged truncated.  The FILE is closed either way.
bool read_capture(FILE* file, const CaptureOptions& options, CaptureResult& result);
// The same for bytes in memory: the entry point for fuzzing.
bool read_capture_memory(const uint8_t* data, size_t size, const CaptureOptions& options,
                         CaptureResult& result);

// A key press heard in a stream's audio, in stream time (samples at 8 kHz).
struct InbandPress {
    char key = 0;
    uint64_t start = 0, duration = 0;
};

// Where a stream's in-band presses and its telephone-events disagree.
struct Disagreement {
    enum Kind { key, time, inband_only, rfc4733_only } kind;
    const InbandPress* inband = nullptr;  // null for rfc4733_only
    const RtpEvent* event = nullptr;      // null for inband_only
};

// Events and presses within kPairWindow of each other are taken as the same
// press; a pair disagrees when its keys differ or its starts lie more than
// kTimeTolerance apart.  Nearest pairs are made first.
constexpr uint64_t kPairWindow = 8000;     // 1 s
constexpr uint64_t kTimeTolerance = 800;   // 100 ms
std::vector<Disagreement> compare_presses(const std::vector<InbandPress>& inband,
                                          const std::vector<RtpEvent>& events);

// G.711 to linear 16-bit, as the ITU-T reference decoder does it.
int16_t ulaw_to_linear(uint8_t u);
int16_t alaw_to_linear(uint8_t a);
// The byte of each codec that decodes to (nearly) zero.
constexpr uint8_t kUlawSilence = 0xFF;
constexpr uint8_t kAlawSilence = 0xD5;

// Key of an RFC 4733 event code (0-15), or 0 for codes that are not DTMF.
char event_key(int code);

}  // namespace karven::scan

#endif  // KARVEN_TOOLS_SCAN_RTP_CAPTURE_H
