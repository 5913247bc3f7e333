// SPDX-License-Identifier: MIT
// The RTP streams of a capture, built from its UDP datagrams as they come
// (the flow) and finished once the capture ends (the drain): each stream
// put back in sequence order with its losses filled by silence, its G.711
// audio ready to decode, and its RFC 4733 telephone-events folded into one
// event per key press.
#ifndef KARVEN_TOOLS_SCAN_CAPTURE_RTP_STREAMS_H
#define KARVEN_TOOLS_SCAN_CAPTURE_RTP_STREAMS_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "capture/packets.h"
#include "capture/sdp.h"

namespace karven::scan {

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

// Key of an RFC 4733 event code (0-15), or 0 for codes that are not DTMF.
char event_key(int code);

// One RTP packet as it arrived.
struct RtpPacket {
    uint64_t arrival;  // index among the capture's packets
    uint16_t seq;
    uint32_t ts;
    int pt;
    std::vector<uint8_t> payload;
    int64_t ext_seq = 0;  // the sequence number extended past wrap-around
};

// Collects the datagrams that may be RTP, by source, destination and SSRC;
// once all are in, keeps those that run as RTP does and builds their streams.
class RtpStreams {
public:
    explicit RtpStreams(const CaptureOptions& options) : options_(options) {}

    // A datagram of the capture: its index among all packets, and its
    // capture time.  Anything that is not RTP (version 2, not RTCP) is left.
    void add(const Udp& udp, uint64_t index, double time_s);
    // The streams, in order of first appearance, their payload types named
    // by the SDP the capture held.
    std::vector<RtpStream> finish(const std::vector<SdpMedia>& sdp);

private:
    using Key = std::tuple<std::string, uint16_t, std::string, uint16_t, uint32_t>;
    struct Candidate {
        RtpStream info;
        uint64_t first_arrival = 0;
        std::vector<RtpPacket> packets;
    };

    const CaptureOptions& options_;
    std::map<Key, Candidate> candidates_;
};

}  // namespace karven::scan

#endif  // KARVEN_TOOLS_SCAN_CAPTURE_RTP_STREAMS_H
