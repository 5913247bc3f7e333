// SPDX-License-Identifier: MIT
#include "capture/rtp_streams.h"

#include <algorithm>
#include <cctype>

#include "bytes.h"
#include "raw_samples.h"

namespace karven::scan {

namespace {

// Payload types that are never audio of the stream: comfort noise (13, and
// 19 of the older profile).  Their packets stand for silence.
bool is_comfort_noise(int pt) { return pt == 13 || pt == 19; }

// The static audio payload types of RFC 3551, by number, named as an SDP
// rtpmap names them (in lower case).
const char* static_codec_name(int pt) {
    switch (pt) {
    case 0: return "pcmu";
    case 3: return "gsm";
    case 4: return "g723";
    case 5: case 6: return "dvi4";
    case 7: return "lpc";
    case 8: return "pcma";
    case 9: return "g722";
    case 10: case 11: return "l16";
    case 12: return "qcelp";
    case 14: return "mpa";
    case 15: return "g728";
    case 16: case 17: return "dvi4";
    case 18: return "g729";
    default: return nullptr;
    }
}

// An RTP packet (version 2) in a UDP payload; RTCP and STUN are not.
bool parse_rtp(const uint8_t* d, size_t n, RtpPacket& pkt, uint32_t& ssrc) {
    if (n < 12 || (d[0] >> 6) != 2) return false;
    const int pt = d[1] & 0x7F;
    if (pt >= 72 && pt <= 76) return false;  // RTCP sender/receiver reports and the like
    size_t off = 12 + static_cast<size_t>(d[0] & 15) * 4;  // CSRCs
    if (d[0] & 0x10) {                                      // a header extension
        if (off + 4 > n) return false;
        off += 4 + static_cast<size_t>(be16(d + off + 2)) * 4;
    }
    size_t end = n;
    if (d[0] & 0x20) {  // padding, its length in the last byte
        const size_t pad = d[n - 1];
        if (pad == 0 || pad > n) return false;
        end = n - pad;
    }
    if (off > end) return false;
    pkt.seq = be16(d + 2);
    pkt.ts = be32(d + 4);
    ssrc = be32(d + 8);
    pkt.pt = pt;
    pkt.payload.assign(d + off, d + end);
    return true;
}

// Whether a candidate's packets, in arrival order, run as RTP does: the
// sequence number moves on by small steps and the timestamp by plausible
// ones.  Random UDP traffic that happens to start with the version bits
// does not.
bool looks_like_rtp(const std::vector<RtpPacket>& p, bool static_audio) {
    if (p.size() < (static_audio ? 2u : 4u)) return false;
    size_t good = 0;
    for (size_t i = 1; i < p.size(); ++i) {
        const int16_t ds = static_cast<int16_t>(p[i].seq - p[i - 1].seq);
        const int32_t dt = static_cast<int32_t>(p[i].ts - p[i - 1].ts);
        if (ds >= -64 && ds <= 256 && ds != 0 && dt > -8000 * 60 && dt < 8000 * 60) ++good;
        else if (ds == 0 && p[i].ts == p[i - 1].ts) ++good;  // a repeat
    }
    return good * 10 >= (p.size() - 1) * 8;
}

// Sorts the packets into sequence order, extended past wrap-around, and
// drops the duplicates; counts those reordered, duplicated and lost.
void put_in_sequence(RtpStream& s, std::vector<RtpPacket>& pk) {
    // Extended sequence numbers, in arrival order, against the highest yet.
    int64_t highest = pk[0].seq;
    for (RtpPacket& p : pk) {
        const int16_t d = static_cast<int16_t>(p.seq - static_cast<uint16_t>(highest));
        p.ext_seq = highest + d;
        if (p.ext_seq < highest) ++s.reordered;
        highest = std::max(highest, p.ext_seq);
    }
    std::stable_sort(pk.begin(), pk.end(),
                     [](const RtpPacket& a, const RtpPacket& b) { return a.ext_seq < b.ext_seq; });
    std::vector<RtpPacket> uniq;
    uniq.reserve(pk.size());
    for (RtpPacket& p : pk) {
        if (!uniq.empty() && uniq.back().ext_seq == p.ext_seq) {
            ++s.duplicates;
            continue;
        }
        uniq.push_back(std::move(p));
    }
    pk.swap(uniq);
    s.packets = pk.size() + s.duplicates;
    s.lost = static_cast<uint64_t>(pk.back().ext_seq - pk.front().ext_seq + 1) - pk.size();
}

// Payload types: the events' from the SDP, else the default; the audio's
// is the commonest of the rest, its codec named by the SDP or the static
// types, and decoded only when it is G.711.
void name_payload_types(RtpStream& s, const std::vector<RtpPacket>& pk, const SdpMedia* media,
                        const CaptureOptions& opt) {
    s.event_pt = opt.event_pt;
    if (media) {
        s.event_pt = -1;
        for (const auto& m : media->rtpmap)
            if (m.second.compare(0, 16, "telephone-event/") == 0) s.event_pt = m.first;
        s.event_pt_from_sdp = s.event_pt >= 0;
    }
    std::map<int, uint64_t> counts;
    for (const RtpPacket& p : pk)
        if (p.pt != s.event_pt && !is_comfort_noise(p.pt)) ++counts[p.pt];
    uint64_t best = 0;
    for (const auto& c : counts)
        if (c.second > best) {
            best = c.second;
            s.payload_type = c.first;
        }
    if (s.payload_type < 0) {
        s.codec_name = "none";
        s.skip_reason = "no audio packets, only telephone-events";
        return;
    }
    s.other_pt_packets = pk.size() - best;
    for (const RtpPacket& p : pk)
        if (p.pt == s.event_pt || is_comfort_noise(p.pt)) --s.other_pt_packets;
    std::string name;
    if (media && media->rtpmap.count(s.payload_type)) name = media->rtpmap.at(s.payload_type);
    const char* st = static_codec_name(s.payload_type);
    if (name.empty() && st) name = std::string(st) + "/8000";
    if (name == "pcmu/8000") s.codec = Codec::pcmu;
    else if (name == "pcma/8000") s.codec = Codec::pcma;
    else s.codec = Codec::other;
    if (s.codec == Codec::pcmu) s.codec_name = "PCMU";
    else if (s.codec == Codec::pcma) s.codec_name = "PCMA";
    else if (!name.empty()) {
        // "G729/8000" as the SDP writes it: the name in upper case.
        s.codec_name = name.substr(0, name.find('/'));
        for (char& ch : s.codec_name) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        s.skip_reason = "codec " + s.codec_name + " is not decoded (only PCMU and PCMA are)";
    } else {
        s.codec_name = "payload type " + std::to_string(s.payload_type);
        s.skip_reason = "payload type " + std::to_string(s.payload_type) +
                        (s.payload_type >= 96 ? " is dynamic and the capture holds no SDP naming it"
                                              : " is not a known audio codec");
    }
}

// A press that packets under one (extended) timestamp still add to: its
// index in the stream's events, and where that timestamp's segment begins
// within it (0, or the lengths of the segments before it).
struct OpenEvent {
    size_t index;
    uint64_t offset;
};

// A telephone-event packet's part in the stream's presses, at stream time
// at (its timestamp extended: ext_ts): a packet of a press already open
// under the same timestamp lengthens it; the next segment of a long press,
// under a new timestamp where the last one's duration ran out, carries it
// on; anything else starts a press.
void fold_event(RtpStream& s, std::map<int64_t, OpenEvent>& open_events, int64_t ext_ts, int64_t at,
                const std::vector<uint8_t>& payload) {
    const char key = event_key(payload[0]);
    if (!key) return;
    const bool end = payload[1] & 0x80;
    const uint64_t duration = be16(&payload[2]);
    auto it = open_events.find(ext_ts);
    if (it != open_events.end() && s.events[it->second.index].key == key) {
        RtpEvent& e = s.events[it->second.index];
        e.duration = std::max(e.duration, it->second.offset + duration);
        e.ended = e.ended || end;
        return;
    }
    if (!s.events.empty()) {
        RtpEvent& last = s.events.back();
        if (last.key == key && !last.ended && at >= 0 && static_cast<uint64_t>(at) == last.start + last.duration) {
            open_events[ext_ts] = {s.events.size() - 1, last.duration};
            last.duration += duration;
            last.ended = end;
            return;
        }
    }
    RtpEvent e;
    e.key = key;
    e.start = at > 0 ? static_cast<uint64_t>(at) : 0;
    e.duration = duration;
    e.ended = end;
    open_events[ext_ts] = {s.events.size(), 0};
    s.events.push_back(e);
}

// Stream time: samples from the first packet's timestamp, extended past
// wrap-around; jumps beyond max_gap_samples are shortened.  The audio is
// laid out on it, gaps filled with the codec's silence, and the events
// folded into presses.
void lay_out(RtpStream& s, const std::vector<RtpPacket>& pk, const CaptureOptions& opt) {
    const bool decode = s.codec == Codec::pcmu || s.codec == Codec::pcma;
    const uint8_t silence = s.codec == Codec::pcma ? kAlawSilence : kUlawSilence;
    int64_t ext_ts = 0, shift = 0;
    uint32_t prev_ts = pk.front().ts;
    std::map<int64_t, OpenEvent> open_events;  // by extended start timestamp
    for (const RtpPacket& p : pk) {
        ext_ts += static_cast<int32_t>(p.ts - prev_ts);
        prev_ts = p.ts;
        const int64_t at = ext_ts + shift;
        if (p.pt == s.payload_type && decode && !s.audio_capped) {
            int64_t pos = at;
            const int64_t len = static_cast<int64_t>(s.audio.size());
            if (pos - len > static_cast<int64_t>(opt.max_gap_samples)) {
                shift -= pos - len - static_cast<int64_t>(opt.max_gap_samples);
                pos = len + static_cast<int64_t>(opt.max_gap_samples);
                ++s.gap_clamped;
            }
            size_t skip = 0;
            if (pos < len) skip = static_cast<size_t>(std::min<int64_t>(len - pos, static_cast<int64_t>(p.payload.size())));
            if (static_cast<uint64_t>(std::max(pos, len)) + p.payload.size() - skip > opt.max_stream_samples) {
                s.audio_capped = true;
                continue;
            }
            if (pos > len) s.audio.insert(s.audio.end(), static_cast<size_t>(pos - len), silence);
            s.audio.insert(s.audio.end(), p.payload.begin() + static_cast<std::ptrdiff_t>(skip), p.payload.end());
        } else if (p.pt == s.event_pt && p.payload.size() >= 4) {
            fold_event(s, open_events, ext_ts, at, p.payload);
        }
    }
    std::stable_sort(s.events.begin(), s.events.end(),
                     [](const RtpEvent& a, const RtpEvent& b) { return a.start < b.start; });
    if (!decode) s.audio.clear();
}

}  // namespace

char event_key(int code) {
    static const char keys[] = "0123456789*#ABCD";
    return code >= 0 && code < 16 ? keys[code] : 0;
}

void RtpStreams::add(const Udp& udp, uint64_t index, double time_s) {
    RtpPacket pkt;
    uint32_t ssrc;
    if (udp.cut || !parse_rtp(udp.data, udp.size, pkt, ssrc)) return;
    pkt.arrival = index;
    Candidate& c = candidates_[Key(udp.src, udp.sport, udp.dst, udp.dport, ssrc)];
    if (c.packets.empty()) {
        c.first_arrival = index;
        c.info.ssrc = ssrc;
        c.info.src = udp.src;
        c.info.dst = udp.dst;
        c.info.sport = udp.sport;
        c.info.dport = udp.dport;
        c.info.first_seen_s = time_s;
    }
    c.packets.push_back(std::move(pkt));
}

std::vector<RtpStream> RtpStreams::finish(const std::vector<SdpMedia>& sdp) {
    std::vector<Candidate*> found;
    for (auto& kv : candidates_) {
        Candidate& c = kv.second;
        const int pt0 = c.packets.front().pt;
        if (looks_like_rtp(c.packets, pt0 == 0 || pt0 == 8)) found.push_back(&c);
    }
    std::sort(found.begin(), found.end(),
              [](const Candidate* a, const Candidate* b) { return a->first_arrival < b->first_arrival; });
    std::vector<RtpStream> streams;
    for (Candidate* c : found) {
        RtpStream& s = c->info;
        put_in_sequence(s, c->packets);
        name_payload_types(s, c->packets, find_sdp(sdp, s.src, s.sport, s.dst, s.dport), options_);
        lay_out(s, c->packets, options_);
        streams.push_back(std::move(s));
        c->packets.clear();
    }
    return streams;
}

}  // namespace karven::scan
