// SPDX-License-Identifier: MIT
// Packet captures built in memory for the tests: pcap or pcapng files of
// UDP datagrams (RTP, SIP) over Ethernet, Linux cooked capture or raw IP,
// IPv4 or IPv6.
#ifndef KARVEN_TESTS_TOOLS_CAPTURE_BUILDER_H
#define KARVEN_TESTS_TOOLS_CAPTURE_BUILDER_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "dtmf_signal.h"

namespace capture {

using Bytes = std::vector<uint8_t>;

struct Endpoint {
    std::vector<uint8_t> addr;  // 4 bytes IPv4, 16 bytes IPv6
    uint16_t port;
};
inline Endpoint v4(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint16_t port) { return {{a, b, c, d}, port}; }
inline Endpoint v6(uint8_t last, uint16_t port) {
    Endpoint e{std::vector<uint8_t>(16, 0), port};
    e.addr[0] = 0x20;
    e.addr[1] = 0x01;
    e.addr[2] = 0x0d;
    e.addr[3] = 0xb8;
    e.addr[15] = last;
    return e;
}

inline void put16(Bytes& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}
inline void put32(Bytes& b, uint32_t v) {
    put16(b, v >> 16);
    put16(b, v & 0xFFFF);
}
inline void put32le(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void put16le(Bytes& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

// G.711 encoders, as the ITU-T reference code writes them.
inline int g711_segment(int v, int first_end) {
    int seg = 0;
    while (seg < 8 && v > (first_end << seg | ((1 << seg) - 1))) ++seg;
    return seg;
}
inline uint8_t linear_to_ulaw(int16_t pcm) {
    int v = pcm >> 2;
    const int mask = v < 0 ? 0x7F : 0xFF;
    if (v < 0) v = -v;
    v = std::min(v, 8159) + (0x84 >> 2);
    const int seg = g711_segment(v, 0x3F);  // segment ends 0x3F, 0x7F, ... 0x1FFF
    if (seg >= 8) return static_cast<uint8_t>(0x7F ^ mask);
    return static_cast<uint8_t>(((seg << 4) | ((v >> (seg + 1)) & 0xF)) ^ mask);
}
inline uint8_t linear_to_alaw(int16_t pcm) {
    int v = pcm >> 3;
    const int mask = v >= 0 ? 0xD5 : 0x55;
    if (v < 0) v = -v - 1;
    const int seg = g711_segment(v, 0x1F);  // segment ends 0x1F, 0x3F, ... 0xFFF
    if (seg >= 8) return static_cast<uint8_t>(0x7F ^ mask);
    const int q = seg < 2 ? (v >> 1) & 0xF : (v >> seg) & 0xF;
    return static_cast<uint8_t>(((seg << 4) | q) ^ mask);
}

// The codes of silence.
constexpr uint8_t kUlawSilence = 0xFF;
constexpr uint8_t kAlawSilence = 0xD5;

// A key sequence at 8 kHz as G.711 bytes.
inline Bytes g711_keys(const std::string& keys, bool alaw, double level_dbm0 = -10) {
    karven::common::SignalParams spec;
    spec.level_dbm0 = level_dbm0;
    Bytes out;
    for (double x : karven::common::generate_dtmf(keys, spec)) {
        const double v = std::max(-32768.0, std::min(32767.0, std::nearbyint(x * 32768)));
        const int16_t s = static_cast<int16_t>(v);
        out.push_back(alaw ? linear_to_alaw(s) : linear_to_ulaw(s));
    }
    return out;
}

// The same with `pad` samples of silence before and after.
inline Bytes g711_keys_in_silence(const std::string& keys, bool alaw, size_t pad) {
    const uint8_t silence = alaw ? kAlawSilence : kUlawSilence;
    Bytes out(pad, silence);
    const Bytes k = g711_keys(keys, alaw);
    out.insert(out.end(), k.begin(), k.end());
    out.resize(out.size() + pad, silence);
    return out;
}

inline Bytes rtp(int pt, uint16_t seq, uint32_t ts, uint32_t ssrc, const Bytes& payload, bool marker = false) {
    Bytes b;
    b.push_back(0x80);
    b.push_back(static_cast<uint8_t>(pt | (marker ? 0x80 : 0)));
    put16(b, seq);
    put32(b, ts);
    put32(b, ssrc);
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

// An RFC 4733 telephone-event payload.
inline Bytes event(int code, bool end, uint16_t duration, int volume = 10) {
    return {static_cast<uint8_t>(code), static_cast<uint8_t>((end ? 0x80 : 0) | (volume & 0x3F)),
            static_cast<uint8_t>(duration >> 8), static_cast<uint8_t>(duration)};
}

enum class Link { ethernet, ethernet_vlan, linux_sll, raw_ip };
constexpr int kLinkType[] = {1, 1, 113, 101};

inline uint16_t ip_checksum(const Bytes& h) {
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < h.size(); i += 2) sum += static_cast<uint32_t>(h[i] << 8 | h[i + 1]);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

// A UDP datagram: header and payload.
inline Bytes udp_datagram(const Endpoint& src, const Endpoint& dst, const Bytes& payload) {
    Bytes udp;
    put16(udp, src.port);
    put16(udp, dst.port);
    put16(udp, static_cast<uint32_t>(payload.size() + 8));
    put16(udp, 0);
    udp.insert(udp.end(), payload.begin(), payload.end());
    return udp;
}

// A TCP segment (no options): flags 0x02 SYN, 0x01 FIN, 0x18 PSH|ACK.
inline Bytes tcp_segment(const Endpoint& src, const Endpoint& dst, uint32_t seq, uint8_t flags, const std::string& data) {
    Bytes t;
    put16(t, src.port);
    put16(t, dst.port);
    put32(t, seq);
    put32(t, 0);
    t.push_back(0x50);
    t.push_back(flags);
    put16(t, 65535);
    put32(t, 0);
    t.insert(t.end(), data.begin(), data.end());
    return t;
}

// An IP packet around a transport payload.  IPv4: the identification and
// the flags and fragment offset word as given.  IPv6: with frag_word set,
// a fragment header (its offset and M flag, identification id) comes first.
inline Bytes ip_packet(const Endpoint& src, const Endpoint& dst, int proto, const Bytes& l4, uint16_t id = 0,
                       uint16_t frag_word = 0x4000, bool v6_fragment_header = false) {
    Bytes ip;
    if (src.addr.size() != 16) {
        ip = {0x45, 0};
        put16(ip, static_cast<uint32_t>(20 + l4.size()));
        put16(ip, id);
        put16(ip, frag_word);
        ip.push_back(64);
        ip.push_back(static_cast<uint8_t>(proto));
        put16(ip, 0);
        ip.insert(ip.end(), src.addr.begin(), src.addr.end());
        ip.insert(ip.end(), dst.addr.begin(), dst.addr.end());
        const uint16_t sum = ip_checksum(ip);
        ip[10] = static_cast<uint8_t>(sum >> 8);
        ip[11] = static_cast<uint8_t>(sum);
    } else {
        ip = {0x60, 0, 0, 0};
        put16(ip, static_cast<uint32_t>(l4.size() + (v6_fragment_header ? 8 : 0)));
        ip.push_back(static_cast<uint8_t>(v6_fragment_header ? 44 : proto));
        ip.push_back(64);
        ip.insert(ip.end(), src.addr.begin(), src.addr.end());
        ip.insert(ip.end(), dst.addr.begin(), dst.addr.end());
        if (v6_fragment_header) {
            ip.push_back(static_cast<uint8_t>(proto));
            ip.push_back(0);
            put16(ip, frag_word);
            put32(ip, id);
        }
    }
    ip.insert(ip.end(), l4.begin(), l4.end());
    return ip;
}

// An IP packet in a link-layer frame.
inline Bytes link_frame(Link link, bool v6, const Bytes& ip) {
    const uint16_t ethertype = v6 ? 0x86DD : 0x0800;
    Bytes f;
    switch (link) {
    case Link::ethernet:
    case Link::ethernet_vlan:
        f = {0x02, 0, 0, 0, 0, 2, 0x02, 0, 0, 0, 0, 1};
        if (link == Link::ethernet_vlan) {
            put16(f, 0x8100);
            put16(f, 42);
        }
        put16(f, ethertype);
        break;
    case Link::linux_sll:
        f = {0, 0, 0, 1, 0, 6, 0x02, 0, 0, 0, 0, 1, 0, 0};
        put16(f, ethertype);
        break;
    case Link::raw_ip:
        break;
    }
    f.insert(f.end(), ip.begin(), ip.end());
    return f;
}

// A UDP datagram in an IP packet in a link-layer frame.
inline Bytes frame(Link link, const Endpoint& src, const Endpoint& dst, const Bytes& payload) {
    return link_frame(link, src.addr.size() == 16, ip_packet(src, dst, 17, udp_datagram(src, dst, payload)));
}

// A UDP datagram as IP fragments of at most `piece` bytes of payload each
// (a multiple of 8), in frames: IPv4 fragments, or IPv6 fragment headers.
inline std::vector<Bytes> fragmented(Link link, const Endpoint& src, const Endpoint& dst, const Bytes& payload,
                                     size_t piece, uint16_t id) {
    const Bytes udp = udp_datagram(src, dst, payload);
    const bool v6 = src.addr.size() == 16;
    std::vector<Bytes> out;
    for (size_t at = 0; at < udp.size(); at += piece) {
        const Bytes part(udp.begin() + static_cast<std::ptrdiff_t>(at),
                         udp.begin() + static_cast<std::ptrdiff_t>(std::min(udp.size(), at + piece)));
        const bool more = at + piece < udp.size();
        const uint16_t word = v6 ? static_cast<uint16_t>(at | (more ? 1 : 0))
                                 : static_cast<uint16_t>((at / 8) | (more ? 0x2000 : 0));
        out.push_back(link_frame(link, v6, ip_packet(src, dst, 17, part, id, word, v6)));
    }
    return out;
}

// A capture file being written: add frames with their capture times.
class Writer {
public:
    explicit Writer(bool pcapng = false, Link link = Link::ethernet) : ng_(pcapng), link_(link) {
        const uint32_t linktype = static_cast<uint32_t>(kLinkType[static_cast<int>(link)]);
        if (!ng_) {
            put32le(out_, 0xA1B2C3D4);
            put16le(out_, 2);
            put16le(out_, 4);
            put32le(out_, 0);
            put32le(out_, 0);
            put32le(out_, 65535);
            put32le(out_, linktype);
        } else {
            // Section header block, then one interface description block.
            put32le(out_, 0x0A0D0D0A);
            put32le(out_, 28);
            put32le(out_, 0x1A2B3C4D);
            put16le(out_, 1);
            put16le(out_, 0);
            put32le(out_, 0xFFFFFFFF);
            put32le(out_, 0xFFFFFFFF);
            put32le(out_, 28);
            put32le(out_, 1);
            put32le(out_, 20);
            put16le(out_, linktype);
            put16le(out_, 0);
            put32le(out_, 65535);
            put32le(out_, 20);
        }
    }

    void udp(double t, const Endpoint& src, const Endpoint& dst, const Bytes& payload) {
        add(t, frame(link_, src, dst, payload));
    }

    // A frame; with snap set, only its first snap bytes are kept (as a
    // capture with that snap length keeps them).
    void add(double t, const Bytes& frame, size_t snap = SIZE_MAX, uint32_t interface = 0) {
        const Bytes data(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(std::min(snap, frame.size())));
        const uint64_t us = static_cast<uint64_t>(std::llround(t * 1e6));
        if (!ng_) {
            put32le(out_, static_cast<uint32_t>(us / 1000000));
            put32le(out_, static_cast<uint32_t>(us % 1000000));
            put32le(out_, static_cast<uint32_t>(data.size()));
            put32le(out_, static_cast<uint32_t>(frame.size()));
            out_.insert(out_.end(), data.begin(), data.end());
        } else {
            // Enhanced packet block, microsecond timestamps (the default).
            const size_t padded = (data.size() + 3) & ~size_t{3};
            const uint32_t len = static_cast<uint32_t>(32 + padded);
            put32le(out_, 6);
            put32le(out_, len);
            put32le(out_, interface);
            put32le(out_, static_cast<uint32_t>(us >> 32));
            put32le(out_, static_cast<uint32_t>(us));
            put32le(out_, static_cast<uint32_t>(data.size()));
            put32le(out_, static_cast<uint32_t>(frame.size()));
            out_.insert(out_.end(), data.begin(), data.end());
            out_.insert(out_.end(), padded - data.size(), 0);
            put32le(out_, len);
        }
    }

    // pcapng: one more interface description block, of another link type.
    void interface(int linktype) {
        put32le(out_, 1);
        put32le(out_, 20);
        put16le(out_, static_cast<uint32_t>(linktype));
        put16le(out_, 0);
        put32le(out_, 65535);
        put32le(out_, 20);
    }

    const Bytes& bytes() const { return out_; }
    Link link() const { return link_; }

private:
    bool ng_;
    Link link_;
    Bytes out_;
};

// One side of a call: an RTP sender.
struct Sender {
    Endpoint src, dst;
    uint32_t ssrc;
    int pt = 0;
    uint16_t seq = 1000;
    uint32_t ts = 160000;
};

// The packets of G.711 audio in 20 ms packets, with capture times from t0.
struct Packet {
    double t;
    Bytes rtp;
};
inline std::vector<Packet> audio_packets(Sender& s, const Bytes& audio, double t0) {
    std::vector<Packet> out;
    for (size_t at = 0; at < audio.size(); at += 160) {
        const Bytes chunk(audio.begin() + static_cast<std::ptrdiff_t>(at),
                          audio.begin() + static_cast<std::ptrdiff_t>(std::min(audio.size(), at + 160)));
        out.push_back({t0 + static_cast<double>(at) / 8000, rtp(s.pt, s.seq++, s.ts, s.ssrc, chunk, at == 0)});
        s.ts += static_cast<uint32_t>(chunk.size());
    }
    return out;
}

// The packets of one RFC 4733 event starting at stream sample `start`
// (from the sender's timestamp base), lasting `samples`: updates every
// 50 ms, then the end packet three times.
inline std::vector<Packet> event_packets(Sender& s, int pt, int code, uint32_t ts_base, uint32_t start,
                                         uint32_t samples, double t_base) {
    std::vector<Packet> out;
    const uint32_t ts = ts_base + start;
    for (uint32_t d = 400; d < samples; d += 400)
        out.push_back({t_base + (start + d) / 8000.0, rtp(pt, s.seq++, ts, s.ssrc, event(code, false, static_cast<uint16_t>(d)), d == 400)});
    for (int i = 0; i < 3; ++i)
        out.push_back({t_base + (start + samples) / 8000.0 + i * 0.001,
                       rtp(pt, s.seq++, ts, s.ssrc, event(code, true, static_cast<uint16_t>(samples)))});
    return out;
}

// One sender's packets in capture-time order, numbered in that order from
// first_seq: audio and events share the sequence numbers, as senders send them.
inline void in_send_order(std::vector<Packet>& pk, uint16_t first_seq) {
    std::stable_sort(pk.begin(), pk.end(), [](const Packet& a, const Packet& b) { return a.t < b.t; });
    for (Packet& p : pk) {
        p.rtp[2] = static_cast<uint8_t>(first_seq >> 8);
        p.rtp[3] = static_cast<uint8_t>(first_seq);
        ++first_seq;
    }
}

// A SIP INVITE (or 200 OK) whose SDP offers PCMU, PCMA and telephone-events.
inline Bytes sip_with_sdp(bool response, const std::string& addr, uint16_t port, int event_pt) {
    const std::string sdp = "v=0\r\no=- 1 1 IN IP4 " + addr + "\r\ns=-\r\nc=IN IP4 " + addr +
                            "\r\nt=0 0\r\nm=audio " + std::to_string(port) + " RTP/AVP 0 8 " +
                            std::to_string(event_pt) + "\r\na=rtpmap:0 PCMU/8000\r\na=rtpmap:8 PCMA/8000\r\na=rtpmap:" +
                            std::to_string(event_pt) + " telephone-event/8000\r\na=fmtp:" +
                            std::to_string(event_pt) + " 0-16\r\n";
    const std::string head = std::string(response ? "SIP/2.0 200 OK" : "INVITE sip:bob@example.com SIP/2.0") +
                             "\r\nVia: SIP/2.0/UDP " + addr + ":5060\r\nCall-ID: test\r\nCSeq: 1 INVITE\r\n"
                             "Content-Type: application/sdp\r\nContent-Length: " + std::to_string(sdp.size()) +
                             "\r\n\r\n";
    const std::string msg = head + sdp;
    return Bytes(msg.begin(), msg.end());
}

}  // namespace capture

#endif  // KARVEN_TESTS_TOOLS_CAPTURE_BUILDER_H
