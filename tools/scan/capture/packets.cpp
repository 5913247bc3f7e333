// SPDX-License-Identifier: MIT
#include "capture/packets.h"

#include <arpa/inet.h>
#include <pcap/pcap.h>

#include <algorithm>

#include "bytes.h"

namespace karven::scan {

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

}  // namespace karven::scan
