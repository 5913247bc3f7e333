// SPDX-License-Identifier: MIT
#include "capture/rtp_timeline.h"

#include <algorithm>
#include <cmath>

#include "bytes.h"
#include "capture/rfc2198.h"

namespace karven::scan {

namespace {

// RFC 3550's bounds (appendix A.1): a sequence number further than these
// from the highest is a restart, not loss or reordering.
constexpr int kMaxDropout = 3000;
constexpr int kMaxMisorder = 100;
// A packet more than this behind what was released is late; a press's
// packets (and redundant copies) come within it, a replayed recording not.
constexpr double kSamePressS = 2.0;
// Backward timestamp steps this small are overlap, not a discontinuity.
constexpr double kOverlapS = 0.1;
constexpr size_t kRecentEvents = 8;
constexpr size_t kSegmentsKept = 64;

char event_code_key(int code) {
    static const char keys[] = "0123456789*#ABCD";
    return code >= 0 && code < 16 ? keys[code] : 0;
}

}  // namespace

uint64_t RtpTimeline::position() const {
    if (cfg_.audio_pt >= 0) return written_ * 8000 / static_cast<uint64_t>(cfg_.audio_rate);
    return events_end_;
}

double RtpTimeline::time_at(uint64_t position) const {
    const Segment* s = nullptr;
    for (const Segment& x : segments_list_)
        if (x.pos8 <= static_cast<double>(position)) s = &x;
    if (!s && !segments_list_.empty()) s = &segments_list_.front();
    if (!s) return 0;
    return s->time_s + (static_cast<double>(position) - s->pos8) / 8000;
}

void RtpTimeline::new_segment(int64_t ext_ts, double time_s, double gap_s) {
    // The silence between: the capture time that passed, within bounds.
    double gap = std::max(0.0, gap_s);
    if (gap > cfg_.max_fill_s) {
        gap = cfg_.max_fill_s;
        ++shortened_;
    }
    const uint64_t silence = static_cast<uint64_t>(std::llround(gap * cfg_.audio_rate));
    ++segments_;
    seg_.ext_ts = ext_ts;
    seg_.time_s = time_s;
    if (cfg_.audio_pt >= 0) {
        seg_.pos8 = static_cast<double>(written_ + silence) * 8000 / cfg_.audio_rate;
    } else {
        // Events alone: after the last press, by the capture time between.
        seg_.pos8 = have_segment_ ? static_cast<double>(events_end_) + gap * 8000 : 0;
    }
    have_segment_ = true;
    segments_list_.push_back(seg_);
    if (segments_list_.size() > kSegmentsKept) segments_list_.erase(segments_list_.begin());
}

void RtpTimeline::report(Open& o) {
    if (o.reported) return;
    o.reported = true;
    o.e.duration = static_cast<uint64_t>(std::max<int64_t>(0, o.ticks)) * 8000 / static_cast<uint64_t>(o.clock);
    events_end_ = std::max(events_end_, o.e.start + o.e.duration);
    if (sinks_.event) sinks_.event(o.e);
}

void RtpTimeline::on_event(int64_t ext_ts, int pt, int clock, const uint8_t* d, size_t n, const RtpPacket& p) {
    if (n < 4) return;
    const char key = event_code_key(d[0]);
    if (!key) return;
    const bool end = d[1] & 0x80;
    const int64_t dur = be16(d + 2);
    for (auto it = events_.rbegin(); it != events_.rend(); ++it) {
        Open& o = *it;
        if (o.e.key != key || p.time_s - o.last_s > kSamePressS) continue;
        // The same event again (updates, the end's repeats, redundant copies),
        // or a long one going on in a packet of a new timestamp where the
        // 16-bit duration ran out (RFC 4733 2.5.1.3).
        const int64_t from_start = ext_ts - o.start_ext;
        const int64_t tol = clock / 10;
        if (from_start == 0 || (!o.e.ended && from_start > 0 && from_start <= o.ticks + tol)) {
            o.ticks = std::max(o.ticks, from_start + dur);
            o.e.ended = o.e.ended || end;
            o.last_s = p.time_s;
            if (end) report(o);
            return;
        }
    }
    // A new press; those before it that never ended end here.
    for (Open& o : events_)
        if (!o.reported) report(o);
    // In a stream of events alone, one whose start is not after the last
    // one's marks a clock that restarted: placed by capture time.
    // So does one further on than the capture time that passed allows.
    if (cfg_.audio_pt < 0 && have_event_ && !events_.empty()) {
        const Open& last = events_.back();
        const double rtp_s = static_cast<double>(ext_ts - last_event_start_) / clock;
        const double passed_s = p.time_s - last.e.time_s;
        if (ext_ts <= last_event_start_ || rtp_s - passed_s > cfg_.max_fill_s)
            new_segment(ext_ts, p.time_s, p.time_s - last.last_s);
    }
    if (!have_segment_) new_segment(ext_ts, p.time_s, 0);
    have_event_ = true;
    last_event_start_ = ext_ts;
    Open o;
    o.e.key = key;
    const double pos = seg_.pos8 + static_cast<double>(ext_ts - seg_.ext_ts) * 8000 / clock;
    o.e.start = static_cast<uint64_t>(std::max(0.0, pos));
    // Beside audio, the audio's clock places it; alone, its own packet does
    // (what the press had lasted when the packet left).
    o.e.time_s = cfg_.audio_pt >= 0 ? seg_.time_s + static_cast<double>(ext_ts - seg_.ext_ts) / clock
                                    : p.time_s - static_cast<double>(dur) / clock;
    o.e.ended = end;
    o.e.first_packet = p.index;
    o.e.payload_type = pt;
    o.start_ext = ext_ts;
    o.clock = clock;
    o.ticks = dur;
    o.last_s = p.time_s;
    events_.push_back(o);
    if (events_.size() > kRecentEvents) events_.pop_front();
    if (end) report(events_.back());
}

void RtpTimeline::release(Held& h) {
    RtpPacket& p = h.p;
    if (any_released_ && !h.restart) {
        const int64_t gap = h.ext_seq - released_ - 1;
        if (gap > 0) lost_ += static_cast<uint64_t>(gap);
        const int64_t shift = h.ext_seq - released_;
        recent_seen_ = shift >= 64 ? 0 : recent_seen_ << shift;
    } else {
        recent_seen_ = 0;
    }
    recent_seen_ |= 1;
    released_ = h.ext_seq;
    // The timestamp, extended from the last packet's.
    const int32_t dts = static_cast<int32_t>(p.ts - last_ts_);
    const bool first = !any_released_;
    any_released_ = true;
    ext_ts_ = first ? 0 : ext_ts_ + dts;
    last_ts_ = p.ts;
    const bool half_turn = !first && dts == INT32_MIN;

    if (p.pt == cfg_.audio_pt) {
        const double ratio = static_cast<double>(cfg_.audio_rate) / cfg_.audio_clock;
        bool discontinuity = !have_segment_ || h.restart || half_turn;
        double at = 0;  // where the payload goes, in audio samples
        const double seg_start = seg_.pos8 * cfg_.audio_rate / 8000;
        if (!discontinuity) {
            at = seg_start + static_cast<double>(ext_ts_ - seg_.ext_ts) * ratio;
            const double w = static_cast<double>(written_);
            discontinuity = at < w - kOverlapS * cfg_.audio_rate || at > w + cfg_.max_fill_s * cfg_.audio_rate;
        }
        if (discontinuity) {
            new_segment(ext_ts_, p.time_s, first || !have_segment_ ? 0 : p.time_s - last_audio_s_);
            at = seg_.pos8 * cfg_.audio_rate / 8000;
        }
        const double w = static_cast<double>(written_);
        if (!cfg_.decode_audio) {
            // Not decoded: the timestamps alone say where the stream is.
            written_ = std::max(written_, static_cast<uint64_t>(std::max(0.0, at)));
            last_audio_s_ = p.time_s;
            return;
        }
        const uint64_t silence = at > w ? static_cast<uint64_t>(std::llround(at - w)) : 0;
        const uint64_t skip = at < w ? static_cast<uint64_t>(std::llround(w - at)) : 0;
        const uint64_t added = sinks_.audio ? sinks_.audio(silence, skip, p) : 0;
        written_ += silence + added;
        // When the packet's audio ends, in capture time.
        last_audio_s_ = p.time_s + static_cast<double>(added) / cfg_.audio_rate;
        return;
    }
    if (!have_segment_ && cfg_.audio_pt < 0) {
        // Events alone: the first packet starts the time line.
    } else if (h.restart || half_turn) {
        new_segment(ext_ts_, p.time_s, p.time_s - last_audio_s_);
    }
    const auto ev = cfg_.event_clock.find(p.pt);
    if (ev != cfg_.event_clock.end()) {
        on_event(ext_ts_, p.pt, ev->second, p.payload.data(), p.payload.size(), p);
    } else if (p.pt == cfg_.red_pt) {
        std::vector<RedBlock> blocks;
        if (!unwrap_red(p.payload.data(), p.payload.size(), p.ts, blocks)) return;
        for (const RedBlock& b : blocks) {
            const auto bc = cfg_.event_clock.find(b.payload_type);
            if (bc == cfg_.event_clock.end()) continue;  // redundant audio: the primary is enough
            const int64_t ext = ext_ts_ + static_cast<int32_t>(b.timestamp - p.ts);
            on_event(ext, b.payload_type, bc->second, p.payload.data() + b.offset, b.size, p);
        }
    } else if (p.pt != 13 && p.pt != 19) {  // comfort noise stands for silence
        ++other_pt_;
    }
}

void RtpTimeline::push(RtpPacket p) {
    ++packets_;
    advance(p.time_s);
    // Against the highest sequence number as sent: after a restart the
    // extended numbers go on from the old ones, the sent ones from anew.
    const int16_t d = static_cast<int16_t>(p.seq - highest_sent_);
    bool restart = false;
    int64_t ext;
    if (!seq_started_) {
        seq_started_ = true;
        ext = p.seq;
        highest_ = ext;
        highest_sent_ = p.seq;
        highest_time_s_ = p.time_s;
    } else if (d > kMaxDropout || d < -kMaxMisorder || (d <= 0 && p.time_s - highest_time_s_ > kSamePressS)) {
        // The sender started again (a new recording, a restarted phone):
        // what is held goes first, then numbers go on from here.
        while (!window_.empty()) {
            release(window_.front());
            window_.pop_front();
        }
        restart = true;
        ext = highest_ + 1;
        highest_ = ext;
        highest_sent_ = p.seq;
        highest_time_s_ = p.time_s;
    } else {
        ext = highest_ + d;
        if (ext < highest_) ++reordered_;
        if (ext > highest_) {
            highest_ = ext;
            highest_sent_ = p.seq;
            highest_time_s_ = p.time_s;
        }
    }
    if (!restart && any_released_ && ext <= released_) {
        const int64_t back = released_ - ext;
        if (back < 64 && (recent_seen_ >> back & 1)) ++duplicates_;
        else ++late_;
        return;
    }
    auto it = std::upper_bound(window_.begin(), window_.end(), ext,
                               [](int64_t e, const Held& h) { return e < h.ext_seq; });
    if (it != window_.begin() && std::prev(it)->ext_seq == ext && !restart) {
        ++duplicates_;
        return;
    }
    window_.insert(it, Held{ext, restart, std::move(p)});
    while (window_.size() > cfg_.window) {
        release(window_.front());
        window_.pop_front();
    }
}

void RtpTimeline::advance(double now_s) {
    while (!window_.empty() && now_s - window_.front().p.time_s > cfg_.window_s) {
        release(window_.front());
        window_.pop_front();
    }
    // A press whose packets stopped coming without an end packet.
    for (Open& o : events_)
        if (!o.reported && now_s - o.last_s > kSamePressS) report(o);
}

void RtpTimeline::finish() {
    while (!window_.empty()) {
        release(window_.front());
        window_.pop_front();
    }
    for (Open& o : events_) report(o);
}

}  // namespace karven::scan
