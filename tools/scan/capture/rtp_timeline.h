// SPDX-License-Identifier: MIT
// One RTP stream's packets, pushed as they are captured, put in sequence
// order through a small window and laid on the stream's time line: the
// audio payloads with the silence between them, and the RFC 4733 events
// (also inside RFC 2198 redundancy) folded into one event per key press.
//
// The time line is made of segments.  Within one, positions follow the RTP
// timestamps; a discontinuity (the timestamp jumping back, by exactly 2^31,
// or forward past max_fill_s; the sequence number restarting) starts a new
// one, placed after the capture time that passed (at most max_fill_s of
// silence).  So no audio is dropped, memory does not grow with gaps, and
// each event is placed on the same clock as the audio around it.
#ifndef KARVEN_TOOLS_SCAN_CAPTURE_RTP_TIMELINE_H
#define KARVEN_TOOLS_SCAN_CAPTURE_RTP_TIMELINE_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <vector>

namespace karven::scan {

// An RTP packet of one stream, as captured.
struct RtpPacket {
    uint64_t index = 0;           // its number among the capture's packets, from 0
    size_t payload_offset = 0;    // of the RTP payload in the captured frame (SIZE_MAX: reassembled from fragments)
    size_t datagram_offset = 0;   // of the UDP payload (the RTP header) in the frame, likewise (for karven-mask)
    double time_s = 0;            // capture time
    uint16_t seq = 0;
    uint32_t ts = 0;
    int pt = 0;
    std::vector<uint8_t> payload;
};

struct TimelineConfig {
    int audio_pt = -1;           // -1: the stream carries no audio
    int audio_clock = 8000;      // RTP clock of the audio's payload type
    int audio_rate = 8000;       // samples a second of its decoded audio
    bool decode_audio = true;    // false: the audio is skipped, its packets only counted
    std::map<int, int> event_clock;  // telephone-event payload types and their clocks
    int red_pt = -1;             // RFC 2198 payload type, -1 when none
    double max_fill_s = 2;       // the most silence put between packets
    size_t window = 32;          // packets held back to be put in order
    double window_s = 0.2;       // and for at most this much capture time
};

// A key press as telephone-events, on the stream's time line.
struct TimelineEvent {
    char key = 0;
    uint64_t start = 0;       // stream time, samples at 8 kHz
    uint64_t duration = 0;    // samples at 8 kHz
    double time_s = 0;        // capture time of its start
    bool ended = false;       // an end packet arrived
    uint64_t first_packet = 0;  // index of its first packet in the capture
    int payload_type = -1;      // of its packets (inside RFC 2198: of its blocks)
};

class RtpTimeline {
public:
    struct Sinks {
        // An audio payload, after `silence` samples of silence (at
        // audio_rate); of its decoded samples the first `skip` overlap what
        // came before.  Returns the samples it added after those.
        std::function<uint64_t(uint64_t silence, uint64_t skip, const RtpPacket& packet)> audio;
        std::function<void(const TimelineEvent& event)> event;
    };
    RtpTimeline(const TimelineConfig& config, Sinks sinks) : cfg_(config), sinks_(std::move(sinks)) {}

    void push(RtpPacket packet);
    // Capture time has reached now_s (another stream's packet, a timer):
    // what has waited long enough goes out.
    void advance(double now_s);
    // The stream's end: everything held goes out, open events too.
    void finish();

    uint64_t packets() const { return packets_; }
    uint64_t lost() const { return lost_; }
    uint64_t duplicates() const { return duplicates_; }
    uint64_t reordered() const { return reordered_; }
    uint64_t late() const { return late_; }               // came after the window had passed them
    uint64_t other_pt_packets() const { return other_pt_; }
    uint64_t segments() const { return segments_; }       // 1 plus the discontinuities
    uint64_t shortened_gaps() const { return shortened_; }  // silences cut to max_fill_s
    // Stream time of the audio so far, samples at 8 kHz.
    uint64_t position() const;
    // Capture time at a stream time (samples at 8 kHz), by the segment it falls in.
    double time_at(uint64_t position) const;

private:
    struct Held {
        int64_t ext_seq;
        bool restart;  // the sequence number restarted here
        RtpPacket p;
    };
    struct Segment {
        int64_t ext_ts = 0;     // timestamp at its start, extended
        double pos8 = 0;        // stream time at its start
        double time_s = 0;      // capture time at its start
    };
    struct Open {
        TimelineEvent e;
        int64_t start_ext = 0;
        int clock = 8000;
        int64_t ticks = 0;      // its duration so far, in its clock
        double last_s = 0;
        bool reported = false;
    };
    void release(Held& h);
    void new_segment(int64_t ext_ts, double time_s, double gap_s);
    void on_event(int64_t ext_ts, int pt, int clock, const uint8_t* d, size_t n, const RtpPacket& p);
    void report(Open& o);

    TimelineConfig cfg_;
    Sinks sinks_;
    std::deque<Held> window_;  // sorted by ext_seq
    bool seq_started_ = false;
    int64_t highest_ = 0;           // extended sequence number
    uint16_t highest_sent_ = 0;     // the same as the packet had it
    double highest_time_s_ = 0;
    int64_t released_ = 0;          // last extended sequence number released
    bool any_released_ = false;
    uint64_t recent_seen_ = 0;      // bit i: released_ - i was released
    uint32_t last_ts_ = 0;
    int64_t ext_ts_ = 0;
    double last_audio_s_ = 0;       // capture time where the last audio packet's audio ends
    bool have_segment_ = false;
    Segment seg_;
    std::vector<Segment> segments_list_;  // by stream time, for time_at
    uint64_t written_ = 0;          // audio samples given to the sink, at audio_rate
    std::deque<Open> events_;       // the last few, for duplicates and long presses
    int64_t last_event_start_ = 0;
    uint64_t events_end_ = 0;       // stream time where the latest press reported ends
    bool have_event_ = false;

    uint64_t packets_ = 0, lost_ = 0, duplicates_ = 0, reordered_ = 0, late_ = 0, other_pt_ = 0, segments_ = 0,
             shortened_ = 0;
};

}  // namespace karven::scan

#endif  // KARVEN_TOOLS_SCAN_CAPTURE_RTP_TIMELINE_H
