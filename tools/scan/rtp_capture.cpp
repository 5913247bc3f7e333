// SPDX-License-Identifier: MIT
#include "rtp_capture.h"

#include <arpa/inet.h>
#include <pcap/pcap.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <tuple>

namespace karven::scan {

namespace {

// Payload types that are never audio of the stream: comfort noise (13, and
// 19 of the older profile).  Their packets stand for silence.
bool is_comfort_noise(int pt) { return pt == 13 || pt == 19; }

// The static audio payload types of RFC 3551, by number.
const char* static_codec_name(int pt) {
    switch (pt) {
    case 0: return "PCMU";
    case 3: return "GSM";
    case 4: return "G723";
    case 5: case 6: return "DVI4";
    case 7: return "LPC";
    case 8: return "PCMA";
    case 9: return "G722";
    case 10: case 11: return "L16";
    case 12: return "QCELP";
    case 14: return "MPA";
    case 15: return "G728";
    case 16: case 17: return "DVI4";
    case 18: return "G729";
    default: return nullptr;
    }
}

uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t be32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

struct Udp {
    std::string src, dst;
    uint16_t sport = 0, dport = 0;
    const uint8_t* data = nullptr;
    size_t size = 0;
    bool cut = false;  // the capture holds less than the datagram
};

// The IP packet at p: fills udp when it is a whole (unfragmented, or the
// first fragment of) UDP datagram.
bool parse_ip(const uint8_t* p, size_t n, Udp& udp) {
    if (n < 1) return false;
    const int version = p[0] >> 4;
    int proto;
    size_t hdr;
    char a[INET6_ADDRSTRLEN], b[INET6_ADDRSTRLEN];
    if (version == 4) {
        if (n < 20) return false;
        hdr = static_cast<size_t>(p[0] & 15) * 4;
        const size_t total = be16(p + 2);
        if (hdr < 20 || total < hdr || n < hdr) return false;
        if (be16(p + 6) & 0x3FFF) return false;  // a fragment: its datagram is not whole here
        if (total < n) n = total;                 // Ethernet padding
        proto = p[9];
        inet_ntop(AF_INET, p + 12, a, sizeof a);
        inet_ntop(AF_INET, p + 16, b, sizeof b);
    } else if (version == 6) {
        if (n < 40) return false;
        const size_t total = 40 + static_cast<size_t>(be16(p + 4));
        if (total < n) n = total;
        inet_ntop(AF_INET6, p + 8, a, sizeof a);
        inet_ntop(AF_INET6, p + 24, b, sizeof b);
        proto = p[6];
        hdr = 40;
        // Hop-by-hop, routing and destination options come before UDP.
        while ((proto == 0 || proto == 43 || proto == 60) && hdr + 8 <= n) {
            proto = p[hdr];
            hdr += (static_cast<size_t>(p[hdr + 1]) + 1) * 8;
        }
        if (hdr > n) return false;
    } else {
        return false;
    }
    if (proto != 17 || n - hdr < 8) return false;
    const uint8_t* u = p + hdr;
    const size_t len = be16(u + 4);
    if (len < 8) return false;
    udp.src = a;
    udp.dst = b;
    udp.sport = be16(u);
    udp.dport = be16(u + 2);
    udp.data = u + 8;
    udp.size = std::min(len, n - hdr) - 8;
    udp.cut = n - hdr < len;
    return true;
}

// The network-layer packet inside a link-layer frame, or nullptr when the
// frame holds neither IPv4 nor IPv6.
const uint8_t* network_layer(int linktype, const uint8_t* p, size_t n, size_t& left) {
    size_t off;
    unsigned type = 0;
    switch (linktype) {
    case DLT_EN10MB:
        if (n < 14) return nullptr;
        off = 12;
        type = be16(p + off);
        // 802.1Q and 802.1ad tags, stacked.
        while ((type == 0x8100 || type == 0x88A8 || type == 0x9100) && off + 6 <= n) {
            off += 4;
            type = be16(p + off);
        }
        off += 2;
        break;
    case DLT_LINUX_SLL:
        if (n < 16) return nullptr;
        type = be16(p + 14);
        off = 16;
        break;
#ifdef DLT_LINUX_SLL2
    case DLT_LINUX_SLL2:
        if (n < 20) return nullptr;
        type = be16(p);
        off = 20;
        break;
#endif
    case DLT_NULL:
    case DLT_LOOP:
        off = 4;  // an address family, in one byte order or the other
        break;
    case DLT_RAW:
#ifdef DLT_IPV4
    case DLT_IPV4:
    case DLT_IPV6:
#endif
        off = 0;
        break;
    default:
        return nullptr;
    }
    if (type && type != 0x0800 && type != 0x86DD) return nullptr;
    if (off > n) return nullptr;
    left = n - off;
    return p + off;
}

bool supported_linktype(int linktype) {
    switch (linktype) {
    case DLT_EN10MB: case DLT_LINUX_SLL: case DLT_NULL: case DLT_LOOP: case DLT_RAW:
#ifdef DLT_LINUX_SLL2
    case DLT_LINUX_SLL2:
#endif
#ifdef DLT_IPV4
    case DLT_IPV4: case DLT_IPV6:
#endif
        return true;
    default:
        return false;
    }
}

// One media description of an SDP body: where its side receives, and the
// names of its payload types.
struct SdpMedia {
    std::string addr;
    uint16_t port = 0;
    std::map<int, std::string> rtpmap;  // payload type -> "name/rate", lower case
};

bool is_sip(const uint8_t* d, size_t n) {
    static const char* const starts[] = {"SIP/2.0 ", "INVITE ", "ACK ", "BYE ", "CANCEL ", "OPTIONS ",
                                         "UPDATE ", "PRACK ", "REGISTER ", "INFO ", "NOTIFY "};
    for (const char* s : starts) {
        const size_t l = std::strlen(s);
        if (n >= l && std::memcmp(d, s, l) == 0) return true;
    }
    return false;
}

// The audio media of an SDP body in a SIP message.
void parse_sdp(const uint8_t* d, size_t n, std::vector<SdpMedia>& out) {
    const std::string msg(reinterpret_cast<const char*>(d), n);
    size_t body = msg.find("\r\n\r\n");
    body = body == std::string::npos ? msg.find("\n\n") : body;
    if (body == std::string::npos) return;
    std::string session_addr;
    SdpMedia* media = nullptr;
    size_t pos = body;
    while (pos < msg.size()) {
        size_t end = msg.find('\n', pos);
        if (end == std::string::npos) end = msg.size();
        std::string line = msg.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.size() < 2 || line[1] != '=') continue;
        const std::string v = line.substr(2);
        if (line[0] == 'c') {
            // c=IN IP4 198.51.100.1
            const size_t sp = v.rfind(' ');
            if (sp == std::string::npos) continue;
            std::string addr = v.substr(sp + 1);
            addr = addr.substr(0, addr.find('/'));  // multicast TTL
            if (media) {
                media->addr = addr;
            } else {
                session_addr = addr;
            }
        } else if (line[0] == 'm') {
            media = nullptr;
            unsigned port = 0;
            if (v.compare(0, 6, "audio ") != 0 || std::sscanf(v.c_str() + 6, "%u", &port) != 1 || port > 65535)
                continue;
            out.push_back(SdpMedia{});
            media = &out.back();
            media->addr = session_addr;
            media->port = static_cast<uint16_t>(port);
        } else if (line[0] == 'a' && media && v.compare(0, 7, "rtpmap:") == 0) {
            int pt = -1;
            char name[64] = {0};
            if (std::sscanf(v.c_str() + 7, "%d %63s", &pt, name) == 2 && pt >= 0 && pt < 128)
                media->rtpmap[pt] = lower(name);
        }
    }
}

struct Packet {
    uint64_t arrival;  // index among the capture's packets
    uint16_t seq;
    uint32_t ts;
    int pt;
    std::vector<uint8_t> payload;
    int64_t ext_seq = 0;
};

using StreamKey = std::tuple<std::string, uint16_t, std::string, uint16_t, uint32_t>;

struct Candidate {
    RtpStream info;
    uint64_t first_arrival = 0;
    std::vector<Packet> packets;
};

// An RTP packet (version 2) in a UDP payload; RTCP and STUN are not.
bool parse_rtp(const uint8_t* d, size_t n, Packet& pkt, uint32_t& ssrc) {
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
bool looks_like_rtp(const std::vector<Packet>& p, bool static_audio) {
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

const SdpMedia* find_sdp(const std::vector<SdpMedia>& sdp, const RtpStream& s) {
    // The receiver's description says what it takes on that port; with
    // symmetric RTP the sender's own description names the same types.
    for (auto it = sdp.rbegin(); it != sdp.rend(); ++it)
        if (it->port == s.dport && it->addr == s.dst) return &*it;
    for (auto it = sdp.rbegin(); it != sdp.rend(); ++it)
        if (it->port == s.sport && it->addr == s.src) return &*it;
    return nullptr;
}

// Sorts a candidate's packets into sequence order and builds its stream.
void build_stream(Candidate& c, const std::vector<SdpMedia>& sdp, const CaptureOptions& opt) {
    RtpStream& s = c.info;
    std::vector<Packet>& pk = c.packets;

    // Extended sequence numbers, in arrival order, against the highest yet.
    int64_t highest = pk[0].seq;
    for (Packet& p : pk) {
        const int16_t d = static_cast<int16_t>(p.seq - static_cast<uint16_t>(highest));
        p.ext_seq = highest + d;
        if (p.ext_seq < highest) ++s.reordered;
        highest = std::max(highest, p.ext_seq);
    }
    std::stable_sort(pk.begin(), pk.end(), [](const Packet& a, const Packet& b) { return a.ext_seq < b.ext_seq; });
    std::vector<Packet> uniq;
    uniq.reserve(pk.size());
    for (Packet& p : pk) {
        if (!uniq.empty() && uniq.back().ext_seq == p.ext_seq) {
            ++s.duplicates;
            continue;
        }
        uniq.push_back(std::move(p));
    }
    pk.swap(uniq);
    s.packets = pk.size() + s.duplicates;
    s.lost = static_cast<uint64_t>(pk.back().ext_seq - pk.front().ext_seq + 1) - pk.size();

    // Payload types: the events' from the SDP, else the default; the
    // audio's is the commonest of the rest.
    const SdpMedia* media = find_sdp(sdp, s);
    s.event_pt = opt.event_pt;
    if (media) {
        s.event_pt = -1;
        for (const auto& m : media->rtpmap)
            if (m.second.compare(0, 16, "telephone-event/") == 0) s.event_pt = m.first;
        s.event_pt_from_sdp = s.event_pt >= 0;
    }
    std::map<int, uint64_t> counts;
    for (const Packet& p : pk)
        if (p.pt != s.event_pt && !is_comfort_noise(p.pt)) ++counts[p.pt];
    uint64_t best = 0;
    for (const auto& c2 : counts)
        if (c2.second > best) {
            best = c2.second;
            s.payload_type = c2.first;
        }
    if (s.payload_type >= 0) {
        s.other_pt_packets = pk.size() - best;
        for (const Packet& p : pk)
            if (p.pt == s.event_pt || is_comfort_noise(p.pt)) --s.other_pt_packets;
        std::string name;
        if (media && media->rtpmap.count(s.payload_type)) name = media->rtpmap.at(s.payload_type);
        const char* st = static_codec_name(s.payload_type);
        if (name.empty() && st) name = lower(st) + "/8000";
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
    } else {
        s.codec_name = "none";
        s.skip_reason = "no audio packets, only telephone-events";
    }

    // Stream time: samples from the first packet's timestamp, extended
    // past wrap-around; jumps beyond max_gap_samples are shortened.
    const bool decode = s.codec == Codec::pcmu || s.codec == Codec::pcma;
    const uint8_t silence = s.codec == Codec::pcma ? kAlawSilence : kUlawSilence;
    int64_t ext_ts = 0, shift = 0;
    uint32_t prev_ts = pk.front().ts;
    std::map<int64_t, size_t> open_events;  // extended start timestamp -> index in s.events
    for (const Packet& p : pk) {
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
            const char key = event_key(p.payload[0]);
            if (!key) continue;
            const bool end = p.payload[1] & 0x80;
            const uint64_t duration = be16(&p.payload[2]);
            auto it = open_events.find(ext_ts);
            if (it != open_events.end() && s.events[it->second].key == key) {
                RtpEvent& e = s.events[it->second];
                e.duration = std::max(e.duration, duration);
                e.ended = e.ended || end;
                continue;
            }
            // A long press goes on in a packet with a new timestamp, where
            // the previous segment's duration ran out.
            if (!s.events.empty()) {
                RtpEvent& last = s.events.back();
                if (last.key == key && !last.ended && at >= 0 &&
                    static_cast<uint64_t>(at) == last.start + last.duration) {
                    last.duration += duration;
                    last.ended = end;
                    open_events[ext_ts] = s.events.size() - 1;
                    continue;
                }
            }
            RtpEvent e;
            e.key = key;
            e.start = at > 0 ? static_cast<uint64_t>(at) : 0;
            e.duration = duration;
            e.ended = end;
            open_events[ext_ts] = s.events.size();
            s.events.push_back(e);
        }
    }
    std::stable_sort(s.events.begin(), s.events.end(),
                     [](const RtpEvent& a, const RtpEvent& b) { return a.start < b.start; });
    if (!decode) s.audio.clear();
}

struct Reader {
    const CaptureOptions& opt;
    CaptureResult& result;
    std::vector<SdpMedia> sdp;
    std::map<StreamKey, Candidate> candidates;

    void packet(int linktype, const struct pcap_pkthdr& h, const uint8_t* data) {
        const uint64_t index = result.packets++;
        size_t n = 0;
        const uint8_t* ip = network_layer(linktype, data, h.caplen, n);
        Udp udp;
        if (!ip || !parse_ip(ip, n, udp)) return;
        if (is_sip(udp.data, udp.size)) {
            parse_sdp(udp.data, udp.size, sdp);
            return;
        }
        Packet pkt;
        uint32_t ssrc;
        if (udp.cut || !parse_rtp(udp.data, udp.size, pkt, ssrc)) return;
        pkt.arrival = index;
        Candidate& c = candidates[StreamKey(udp.src, udp.sport, udp.dst, udp.dport, ssrc)];
        if (c.packets.empty()) {
            c.first_arrival = index;
            c.info.ssrc = ssrc;
            c.info.src = udp.src;
            c.info.dst = udp.dst;
            c.info.sport = udp.sport;
            c.info.dport = udp.dport;
            c.info.first_seen_s = static_cast<double>(h.ts.tv_sec) + static_cast<double>(h.ts.tv_usec) * 1e-6;
        }
        c.packets.push_back(std::move(pkt));
    }

    void finish() {
        std::vector<Candidate*> found;
        for (auto& kv : candidates) {
            Candidate& c = kv.second;
            const int pt0 = c.packets.front().pt;
            if (looks_like_rtp(c.packets, pt0 == 0 || pt0 == 8)) found.push_back(&c);
        }
        std::sort(found.begin(), found.end(),
                  [](const Candidate* a, const Candidate* b) { return a->first_arrival < b->first_arrival; });
        for (Candidate* c : found) {
            build_stream(*c, sdp, opt);
            result.streams.push_back(std::move(c->info));
            c->packets.clear();
        }
    }
};

}  // namespace

bool is_capture_magic(const uint8_t* d, size_t n) {
    if (n < 4) return false;
    const uint32_t m = be32(d);
    return m == 0xA1B2C3D4 || m == 0xD4C3B2A1 || m == 0xA1B23C4D || m == 0x4D3CB2A1 || m == 0x0A0D0D0A;
}

bool read_capture(FILE* file, const CaptureOptions& options, CaptureResult& result) {
    result = CaptureResult{};
    char errbuf[PCAP_ERRBUF_SIZE] = {0};
    pcap_t* p = pcap_fopen_offline_with_tstamp_precision(file, PCAP_TSTAMP_PRECISION_MICRO, errbuf);
    if (!p) {
        std::fclose(file);
        result.error = std::string("not a capture libpcap reads: ") + errbuf;
        return false;
    }
    const int linktype = pcap_datalink(p);
    if (!supported_linktype(linktype)) {
        const char* name = pcap_datalink_val_to_name(linktype);
        result.error = "link-layer type " + (name ? std::string(name) : std::to_string(linktype)) +
                       " is not supported (Ethernet, Linux cooked, raw IP and loopback are)";
        pcap_close(p);
        return false;
    }
    Reader reader{options, result, {}, {}};
    struct pcap_pkthdr* h;
    const u_char* data;
    int rc;
    while ((rc = pcap_next_ex(p, &h, &data)) == 1) reader.packet(linktype, *h, data);
    if (rc == PCAP_ERROR) result.truncated = true;
    pcap_close(p);
    reader.finish();
    return true;
}

bool read_capture_memory(const uint8_t* data, size_t size, const CaptureOptions& options,
                         CaptureResult& result) {
    if (size == 0) {
        result = CaptureResult{};
        result.error = "empty capture";
        return false;
    }
    FILE* f = fmemopen(const_cast<uint8_t*>(data), size, "rb");
    if (!f) {
        result = CaptureResult{};
        result.error = std::string("fmemopen: ") + std::strerror(errno);
        return false;
    }
    return read_capture(f, options, result);
}

std::vector<Disagreement> compare_presses(const std::vector<InbandPress>& inband,
                                          const std::vector<RtpEvent>& events) {
    struct Pair {
        uint64_t distance;
        size_t p, e;
    };
    std::vector<Pair> pairs;
    for (size_t e = 0; e < events.size(); ++e)
        for (size_t p = 0; p < inband.size(); ++p) {
            const uint64_t a = inband[p].start, b = events[e].start;
            const uint64_t d = a > b ? a - b : b - a;
            if (d <= kPairWindow) pairs.push_back({d, p, e});
        }
    std::stable_sort(pairs.begin(), pairs.end(), [](const Pair& x, const Pair& y) { return x.distance < y.distance; });
    std::vector<int> event_of(inband.size(), -1), press_of(events.size(), -1);
    for (const Pair& q : pairs)
        if (event_of[q.p] < 0 && press_of[q.e] < 0) {
            event_of[q.p] = static_cast<int>(q.e);
            press_of[q.e] = static_cast<int>(q.p);
        }
    // In stream time: by the earlier start of each pair or lone one.
    std::vector<std::pair<uint64_t, Disagreement>> out;
    for (size_t e = 0; e < events.size(); ++e) {
        if (press_of[e] < 0) {
            out.push_back({events[e].start, {Disagreement::rfc4733_only, nullptr, &events[e]}});
            continue;
        }
        const InbandPress& p = inband[static_cast<size_t>(press_of[e])];
        const uint64_t at = std::min(p.start, events[e].start);
        const uint64_t d = p.start > events[e].start ? p.start - events[e].start : events[e].start - p.start;
        if (p.key != events[e].key) out.push_back({at, {Disagreement::key, &p, &events[e]}});
        else if (d > kTimeTolerance) out.push_back({at, {Disagreement::time, &p, &events[e]}});
    }
    for (size_t p = 0; p < inband.size(); ++p)
        if (event_of[p] < 0) out.push_back({inband[p].start, {Disagreement::inband_only, &inband[p], nullptr}});
    std::stable_sort(out.begin(), out.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    std::vector<Disagreement> result;
    for (const auto& o : out) result.push_back(o.second);
    return result;
}

int16_t ulaw_to_linear(uint8_t u) {
    u = static_cast<uint8_t>(~u);
    const int t = ((u & 0x0F) << 3) + 0x84;
    const int mag = (t << ((u & 0x70) >> 4)) - 0x84;
    return static_cast<int16_t>(u & 0x80 ? -mag : mag);
}

int16_t alaw_to_linear(uint8_t a) {
    a ^= 0x55;
    int t = (a & 0x0F) << 4;
    const int seg = (a & 0x70) >> 4;
    t = seg == 0 ? t + 8 : seg == 1 ? t + 0x108 : (t + 0x108) << (seg - 1);
    return static_cast<int16_t>(a & 0x80 ? t : -t);
}

char event_key(int code) {
    static const char keys[] = "0123456789*#ABCD";
    return code >= 0 && code < 16 ? keys[code] : 0;
}

}  // namespace karven::scan
