// SPDX-License-Identifier: MIT
// A captured frame's layers down to UDP: the link layer (Ethernet with its
// VLAN tags, Linux cooked capture, loopback, raw IP), IPv4 or IPv6 (with
// IPv6's extension headers), and the UDP datagram inside.
#ifndef KARVEN_TOOLS_SCAN_CAPTURE_PACKETS_H
#define KARVEN_TOOLS_SCAN_CAPTURE_PACKETS_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace karven::scan {

// Whether frames of this libpcap link-layer type (DLT_*) can be read.
bool supported_linktype(int linktype);

// The network-layer packet inside a link-layer frame of n bytes, with its
// length in left, or nullptr when the frame holds neither IPv4 nor IPv6.
const uint8_t* network_layer(int linktype, const uint8_t* frame, size_t n, size_t& left);

// A UDP datagram, pointing into the captured bytes.
struct Udp {
    std::string src, dst;  // addresses, dotted IPv4 or IPv6 text
    uint16_t sport = 0, dport = 0;
    const uint8_t* data = nullptr;
    size_t size = 0;
    bool cut = false;  // the capture holds less than the datagram
};

// The IP packet at p: fills udp when it is a whole (unfragmented, or the
// first fragment of) UDP datagram.
bool parse_ip(const uint8_t* p, size_t n, Udp& udp);

}  // namespace karven::scan

#endif  // KARVEN_TOOLS_SCAN_CAPTURE_PACKETS_H
