// SPDX-License-Identifier: MIT
// The UDP checksum of a datagram whose payload bytes were changed, brought
// up to date from the bytes it had (RFC 1624's incremental update), so
// neither the IP layer nor the pseudo-header needs reading again.
#ifndef KARVEN_TOOLS_MASK_UDP_CHECKSUM_H
#define KARVEN_TOOLS_MASK_UDP_CHECKSUM_H

#include <cstddef>
#include <cstdint>

namespace karven::mask {

// frame[payload, caplen) is the datagram's payload as captured, before its
// bytes before[0, caplen - payload); the checksum is the 2 bytes before
// the payload.  A zero checksum (IPv4: none was sent) stays zero.
void update_udp_checksum(uint8_t* frame, size_t caplen, size_t payload, const uint8_t* before);

}  // namespace karven::mask

#endif  // KARVEN_TOOLS_MASK_UDP_CHECKSUM_H
