// SPDX-License-Identifier: MIT
#include "capture/capture_session.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "bytes.h"

namespace karven::scan {

namespace {

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// An address as inet_ntop writes it, so that "2001:DB8::1" in an SDP meets
// "2001:db8::1" in a packet; other text (a host name) as it is.
std::string normal_address(const std::string& a) {
    unsigned char buf[16];
    char out[INET6_ADDRSTRLEN];
    if (inet_pton(AF_INET, a.c_str(), buf) == 1 && inet_ntop(AF_INET, buf, out, sizeof out)) return out;
    if (inet_pton(AF_INET6, a.c_str(), buf) == 1 && inet_ntop(AF_INET6, buf, out, sizeof out)) return out;
    return lower(a);
}

// The static audio payload types of RFC 3551: name and clock.
bool static_codec(int pt, std::string& name, int& clock) {
    struct S {
        int pt;
        const char* name;
        int clock;
    } static const table[] = {{0, "pcmu", 8000},  {3, "gsm", 8000},   {4, "g723", 8000},   {5, "dvi4", 8000},
                              {6, "dvi4", 16000}, {7, "lpc", 8000},   {8, "pcma", 8000},   {9, "g722", 8000},
                              {10, "l16", 44100}, {11, "l16", 44100}, {12, "qcelp", 8000}, {14, "mpa", 90000},
                              {15, "g728", 8000}, {16, "dvi4", 11025}, {17, "dvi4", 22050}, {18, "g729", 8000}};
    for (const S& s : table)
        if (s.pt == pt) {
            name = s.name;
            clock = s.clock;
            return true;
        }
    return false;
}

bool is_comfort_noise(int pt) { return pt == 13 || pt == 19; }

struct Held {
    RtpPacket packet;
};

// An RTP packet (version 2) in a UDP payload; RTCP and STUN are not.  The
// header is enough for a packet cut by the snap length.
bool parse_rtp(const uint8_t* d, size_t n, bool cut, RtpPacket& pkt, uint32_t& ssrc, size_t& header) {
    if (n < 12 || (d[0] >> 6) != 2) return false;
    const int pt = d[1] & 0x7F;
    if (pt >= 72 && pt <= 76) return false;  // RTCP sender/receiver reports and the like
    size_t off = 12 + static_cast<size_t>(d[0] & 15) * 4;  // CSRCs
    if (d[0] & 0x10) {                                      // a header extension
        if (off + 4 > n) return false;
        off += 4 + static_cast<size_t>(be16(d + off + 2)) * 4;
    }
    size_t end = n;
    if ((d[0] & 0x20) && !cut) {  // padding, its length in the last byte
        const size_t pad = d[n - 1];
        if (pad == 0 || pad > n) return false;
        end = n - pad;
    }
    if (off > end && !cut) return false;
    pkt.seq = be16(d + 2);
    pkt.ts = be32(d + 4);
    ssrc = be32(d + 8);
    pkt.pt = pt;
    if (off < end) pkt.payload.assign(d + off, d + end);
    header = off;
    return true;
}

}  // namespace

void parse_sdp_body(const std::string& body, const std::string& call_id, std::vector<SdpMedia>& out) {
    std::string session_addr;
    SdpMedia* media = nullptr;
    size_t pos = 0;
    while (pos < body.size()) {
        size_t end = body.find('\n', pos);
        if (end == std::string::npos) end = body.size();
        std::string line = body.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.size() < 2 || line[1] != '=') continue;
        const std::string v = line.substr(2);
        if (line[0] == 'c') {
            // c=IN IP4 198.51.100.1, c=IN IP6 2001:DB8::1, c=IN IP4 233.252.0.1/127
            const size_t sp = v.rfind(' ');
            if (sp == std::string::npos) continue;
            std::string addr = v.substr(sp + 1);
            addr = normal_address(addr.substr(0, addr.find('/')));
            (media ? media->addr : session_addr) = addr;
        } else if (line[0] == 'm') {
            media = nullptr;
            char kind[16] = {0};
            unsigned port = 0;
            int used = 0;
            if (std::sscanf(v.c_str(), "%15s %u%n", kind, &port, &used) != 2 || lower(kind) != "audio" || port > 65535)
                continue;
            out.push_back(SdpMedia{});
            media = &out.back();
            media->addr = session_addr;
            media->port = static_cast<uint16_t>(port);
            media->call_id = call_id;
            // "/2" after the port is a count of ports; then the protocol and formats.
            const char* p = v.c_str() + used;
            char proto[32];
            int n = 0;
            if (std::sscanf(p, " %31s%n", proto, &n) == 1) {
                p += n;
                int fmt;
                while (std::sscanf(p, " %d%n", &fmt, &n) == 1) {
                    if (fmt >= 0 && fmt < 128) media->formats.push_back(fmt);
                    p += n;
                }
            }
        } else if (line[0] == 'a' && media && lower(v.substr(0, 7)) == "rtpmap:") {
            int pt = -1;
            char name[64] = {0};
            if (std::sscanf(v.c_str() + 7, "%d %63s", &pt, name) != 2 || pt < 0 || pt >= 128) continue;
            // name/clock[/channels]
            std::string enc = name;
            SdpMedia::Map m;
            const size_t s1 = enc.find('/');
            m.name = lower(enc.substr(0, s1));
            if (s1 != std::string::npos) {
                m.clock = std::atoi(enc.c_str() + s1 + 1);
                const size_t s2 = enc.find('/', s1 + 1);
                if (s2 != std::string::npos) m.channels = std::max(1, std::atoi(enc.c_str() + s2 + 1));
            }
            if (m.clock <= 0) continue;
            m.fmtp = media->rtpmap[pt].fmtp;
            media->rtpmap[pt] = m;
        } else if (line[0] == 'a' && media && lower(v.substr(0, 5)) == "fmtp:") {
            // a=fmtp:PT params (before or after its rtpmap)
            int pt = -1, used = 0;
            if (std::sscanf(v.c_str() + 5, "%d %n", &pt, &used) < 1 || pt < 0 || pt >= 128) continue;
            media->rtpmap[pt].fmtp = v.substr(5 + static_cast<size_t>(used));
        }
    }
}

struct CaptureSession::Stream {
    StreamInfo info;
    bool open = false, not_rtp = false;
    double last_s = 0;
    std::vector<RtpPacket> held;  // until it is found to be RTP
    uint64_t cut = 0, bad = 0;
    std::unique_ptr<RtpTimeline> timeline;
    std::unique_ptr<AudioDecoder> decoder;
    std::vector<int16_t> pcm;
    uint64_t placed = 0;  // audio samples given out so far
};

CaptureSession::CaptureSession(const SessionOptions& options, Sinks sinks) : opt_(options), sinks_(std::move(sinks)) {
    for (const std::string& body : opt_.sdp) parse_sdp_body(body, "", sdp_);
}
CaptureSession::~CaptureSession() = default;

SdpMedia CaptureSession::find_sdp(const Flow& f, bool& found) const {
    // The receiver's description says what it takes on that port; with
    // symmetric RTP the sender's own description names the same types, and
    // fills in what the receiver's leaves out (an answer that drops
    // telephone-event while the offerer still sends it).
    const SdpMedia *receiver = nullptr, *sender = nullptr;
    for (auto it = sdp_.rbegin(); it != sdp_.rend() && !receiver; ++it)
        if (it->port == f.dport && it->addr == f.dst) receiver = &*it;
    for (auto it = sdp_.rbegin(); it != sdp_.rend() && !sender; ++it)
        if (it->port == f.sport && it->addr == f.src) sender = &*it;
    found = receiver || sender;
    SdpMedia m = receiver ? *receiver : sender ? *sender : SdpMedia{};
    if (receiver && sender) {
        for (const auto& r : sender->rtpmap) m.rtpmap.insert(r);
        if (m.call_id.empty()) m.call_id = sender->call_id;
    }
    return m;
}

void CaptureSession::sip(const char* data, size_t size, const Flow& flow, uint64_t index, double time_s,
                         size_t payload_offset) {
    SipMessage m;
    if (!parse_sip(data, size, m)) return;
    if (m.content_type == "application/sdp" || (m.content_type.empty() && m.body.find("\nm=") != std::string::npos)) {
        parse_sdp_body(m.body, m.call_id, sdp_);
        // Old offers and answers go once there are many: the latest are kept.
        if (sdp_.size() > 1024) sdp_.erase(sdp_.begin(), sdp_.begin() + 512);
    }
    SipInfoDigit d;
    if (sip_info_digit(m, d) && sinks_.sip_digit) {
        SipDigit s;
        s.key = d.key;
        s.duration_ms = d.duration_ms;
        s.time_s = time_s;
        s.index = index;
        s.flow = flow;
        s.call_id = m.call_id;
        s.payload_offset = payload_offset;
        s.signal_offset = m.body_offset + d.signal_offset;
        s.signal_size = d.signal_size;
        sinks_.sip_digit(s);
    }
}

// Whether a candidate's packets, in arrival order, run as RTP does: the
// sequence number moves on by small steps and the timestamp by plausible
// ones.  Random UDP traffic that happens to start with the version bits
// does not.
static bool looks_like_rtp(const std::vector<RtpPacket>& p) {
    size_t good = 0;
    for (size_t i = 1; i < p.size(); ++i) {
        const int16_t ds = static_cast<int16_t>(p[i].seq - p[i - 1].seq);
        const int32_t dt = static_cast<int32_t>(p[i].ts - p[i - 1].ts);
        if (ds >= -64 && ds <= 256 && ds != 0 && dt > -8000 * 60 && dt < 8000 * 60) ++good;
        else if (ds == 0 && p[i].ts == p[i - 1].ts) ++good;  // a repeat
    }
    return good * 10 >= (p.size() - 1) * 8;
}

void CaptureSession::open(Stream& s) {
    StreamInfo& in = s.info;
    in.number = ++found_;
    bool have_sdp = false;
    const SdpMedia found = find_sdp(in.flow, have_sdp);
    const SdpMedia* media = have_sdp ? &found : nullptr;
    std::map<int, int> event_clock;
    int red_pt = -1;
    in.event_pt = opt_.event_pt;
    if (media) {
        in.call_id = media->call_id;
        in.event_pt = -1;
        for (const auto& m : media->rtpmap) {
            if (m.second.name == "telephone-event") event_clock[m.first] = m.second.clock;
            if (m.second.name == "red") red_pt = m.first;
        }
        in.event_pt_from_sdp = !event_clock.empty();
    } else {
        event_clock[opt_.event_pt] = 8000;
    }
    // The audio's type: the commonest of the rest among the first packets.
    std::map<int, size_t> counts;
    for (const RtpPacket& p : s.held)
        if (!event_clock.count(p.pt) && p.pt != red_pt && !is_comfort_noise(p.pt)) ++counts[p.pt];
    size_t best = 0;
    for (const auto& c : counts)
        if (c.second > best) {
            best = c.second;
            in.payload_type = c.first;
        }
    // The events' type shown: the one the packets use, else the one on the
    // audio's clock, else the first.
    if (!event_clock.empty() && media) {
        in.event_pt = event_clock.begin()->first;
        for (const auto& e : event_clock)
            if (media->rtpmap.count(in.payload_type) && e.second == media->rtpmap.at(in.payload_type).clock)
                in.event_pt = e.first;
        for (const RtpPacket& p : s.held)
            if (event_clock.count(p.pt)) {
                in.event_pt = p.pt;
                break;
            }
    }
    std::string name;
    int channels = 1;
    std::string fmtp;
    if (in.payload_type >= 0) {
        if (media && media->rtpmap.count(in.payload_type)) {
            const SdpMedia::Map& m = media->rtpmap.at(in.payload_type);
            name = m.name;
            in.clock = m.clock;
            channels = m.channels;
            fmtp = m.fmtp;
        } else if (!static_codec(in.payload_type, name, in.clock)) {
            name.clear();
        }
        if (!name.empty()) {
            in.codec_name = name == "opus" ? "Opus" : upper(name);
            std::string why;
            s.decoder = make_audio_decoder(in.codec_name, in.clock, channels, why, fmtp);
            if (s.decoder) in.audio_rate = s.decoder->sample_rate();
            else in.skip_reason = why;
        } else {
            in.codec_name = "payload type " + std::to_string(in.payload_type);
            in.skip_reason = "payload type " + std::to_string(in.payload_type) +
                             (in.payload_type >= 96 ? " is dynamic and the capture holds no SDP naming it"
                                                    : " is not a known audio codec");
        }
    } else {
        in.codec_name = "none";
        in.skip_reason = s.cut ? "its audio packets were all cut short by the capture's snap length"
                               : "no audio packets, only telephone-events";
    }
    in.event_clock = event_clock;
    in.red_pt = red_pt;
    TimelineConfig cfg;
    cfg.audio_pt = in.payload_type;
    cfg.audio_clock = in.clock;
    cfg.audio_rate = in.audio_rate;
    cfg.decode_audio = s.decoder != nullptr;
    cfg.event_clock = event_clock;
    cfg.red_pt = red_pt;
    cfg.max_fill_s = opt_.max_fill_s;
    RtpTimeline::Sinks ts;
    Stream* sp = &s;
    ts.audio = [this, sp](uint64_t silence, uint64_t skip, const RtpPacket& p) -> uint64_t {
        if (!sp->decoder) return 0;
        std::vector<int16_t>& pcm = sp->pcm;
        pcm.assign(silence, 0);
        const size_t before = pcm.size();
        if (!p.payload.empty() && !sp->decoder->decode(p.payload.data(), p.payload.size(), pcm)) ++sp->bad;
        size_t got = pcm.size() - before;
        const size_t drop = std::min<size_t>(got, skip);
        pcm.erase(pcm.begin() + static_cast<std::ptrdiff_t>(before), pcm.begin() + static_cast<std::ptrdiff_t>(before + drop));
        got -= drop;
        if (sinks_.placed) sinks_.placed(sp->info, p, sp->placed + silence - drop, drop);
        sp->placed += silence + got;
        if (sinks_.audio && !pcm.empty()) sinks_.audio(sp->info, pcm.data(), pcm.size());
        return got;
    };
    ts.event = [this, sp](const TimelineEvent& e) {
        // The SDP may name several: the one in use is the one shown.
        sp->info.event_pt = e.payload_type;
        if (sinks_.event) sinks_.event(sp->info, e);
    };
    s.timeline = std::make_unique<RtpTimeline>(cfg, ts);
    s.open = true;
    by_number_[in.number] = &s;
    if (sinks_.opened) sinks_.opened(in);
    std::vector<RtpPacket> held;
    held.swap(s.held);
    for (RtpPacket& p : held) {
        if (sinks_.rtp) sinks_.rtp(s.info, p);
        s.timeline->push(std::move(p));
    }
}

void CaptureSession::close(Stream& s) {
    if (!s.open) return;
    s.timeline->finish();
    StreamStats st;
    const RtpTimeline& t = *s.timeline;
    st.packets = t.packets();
    st.lost = t.lost();
    st.duplicates = t.duplicates();
    st.reordered = t.reordered();
    st.late = t.late();
    st.other_pt_packets = t.other_pt_packets();
    st.segments = t.segments();
    st.shortened_gaps = t.shortened_gaps();
    st.cut = s.cut;
    st.bad_payloads = s.bad;
    if (sinks_.closed) sinks_.closed(s.info, st);
    by_number_.erase(s.info.number);
    s.open = false;
}

double CaptureSession::time_at(size_t stream, uint64_t position) const {
    const auto it = by_number_.find(stream);
    return it == by_number_.end() ? 0 : it->second->timeline->time_at(position);
}

void CaptureSession::udp(const Datagram& d) {
    advance(d.time_s);
    if (is_sip_start(d.data, d.size)) {
        sip(reinterpret_cast<const char*>(d.data), d.size, d.flow, d.index, d.time_s, d.payload_offset);
        return;
    }
    if (d.cut) ++cut_;
    RtpPacket pkt;
    uint32_t ssrc;
    size_t header = 0;
    if (!parse_rtp(d.data, d.size, d.cut, pkt, ssrc, header)) return;
    pkt.index = d.index;
    pkt.time_s = d.time_s;
    pkt.payload_offset = d.payload_offset == SIZE_MAX ? SIZE_MAX : d.payload_offset + header;
    pkt.datagram_offset = d.payload_offset;
    const Key key(d.flow.src, d.flow.sport, d.flow.dst, d.flow.dport, ssrc);
    auto it = streams_.find(key);
    if (it == streams_.end()) {
        if (streams_.size() >= opt_.max_candidates) {
            // The longest silent gives way (closed if it was a stream).
            auto oldest = std::min_element(streams_.begin(), streams_.end(), [](const auto& a, const auto& b) {
                return a.second->last_s < b.second->last_s;
            });
            close(*oldest->second);
            streams_.erase(oldest);
        }
        auto s = std::make_unique<Stream>();
        s->info.ssrc = ssrc;
        s->info.flow = d.flow;
        s->info.first_seen_s = d.time_s;
        it = streams_.emplace(key, std::move(s)).first;
    }
    Stream& s = *it->second;
    s.last_s = d.time_s;
    if (s.not_rtp) return;
    if (d.cut) {
        // What the snap length left holds no whole payload: counted, and
        // its place in the stream left silent.
        ++s.cut;
        pkt.payload.clear();
    }
    if (s.open) {
        if (sinks_.rtp) sinks_.rtp(s.info, pkt);
        s.timeline->push(std::move(pkt));
        return;
    }
    s.held.push_back(std::move(pkt));
    const int pt0 = s.held.front().pt;
    const size_t need = pt0 == 0 || pt0 == 8 ? 2 : 4;
    if (s.held.size() < need) return;
    if (looks_like_rtp(s.held)) {
        open(s);
    } else if (s.held.size() >= 16) {
        s.not_rtp = true;
        s.held.clear();
        s.held.shrink_to_fit();
    }
}

void CaptureSession::tcp(const Flow& flow, uint64_t index, double time_s, uint32_t seq, bool syn, bool fin,
                         const uint8_t* data, size_t size) {
    advance(time_s);
    const std::string key = flow.src + "|" + std::to_string(flow.sport) + "|" + flow.dst + "|" + std::to_string(flow.dport);
    tcp_.segment(key, time_s, seq, syn, fin, data, size,
                 [&](const std::string& m) { sip(m.data(), m.size(), flow, index, time_s, SIZE_MAX); });
}

void CaptureSession::advance(double now_s) {
    now_s_ = std::max(now_s_, now_s);
    // Every 50 ms of capture time is often enough to look at all streams.
    if (now_s_ - swept_s_ < 0.05 && now_s_ >= swept_s_) return;
    swept_s_ = now_s_;
    for (auto it = streams_.begin(); it != streams_.end();) {
        Stream& s = *it->second;
        if (now_s_ - s.last_s > opt_.idle_close_s) {
            close(s);
            it = streams_.erase(it);
            continue;
        }
        if (s.open) s.timeline->advance(now_s_);
        ++it;
    }
}

void CaptureSession::finish() {
    // Streams close in the order they were found.
    std::vector<Stream*> open;
    for (auto& kv : streams_)
        if (kv.second->open) open.push_back(kv.second.get());
    std::sort(open.begin(), open.end(), [](const Stream* a, const Stream* b) { return a->info.number < b->info.number; });
    for (Stream* s : open) close(*s);
    streams_.clear();
}

}  // namespace karven::scan
