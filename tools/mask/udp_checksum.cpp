// SPDX-License-Identifier: MIT
#include "udp_checksum.h"

namespace karven::mask {

namespace {

// One's complement sum of bytes taken as big-endian 16-bit words; the UDP
// header is 8 bytes, so the payload's words start at its first byte.  A
// last odd byte pairs with one past the capture: the same in both sums, so
// taking it as zero leaves the difference right.
uint32_t sum16(const uint8_t* p, size_t n) {
    uint32_t s = 0;
    for (size_t i = 0; i < n; i += 2) s += static_cast<uint32_t>(p[i]) << 8 | (i + 1 < n ? p[i + 1] : 0);
    while (s >> 16) s = (s & 0xffff) + (s >> 16);
    return s;
}

}  // namespace

void update_udp_checksum(uint8_t* frame, size_t caplen, size_t payload, const uint8_t* before) {
    if (payload < 8 || payload > caplen) return;
    uint8_t* const field = frame + payload - 2;
    const uint32_t old_sum = static_cast<uint32_t>(field[0]) << 8 | field[1];
    if (old_sum == 0) return;
    const size_t n = caplen - payload;
    const uint32_t was = sum16(before, n), now = sum16(frame + payload, n);
    if (was == now) return;
    // HC' = ~(~HC + ~m + m')
    uint32_t s = (~old_sum & 0xffff) + (~was & 0xffff) + now;
    while (s >> 16) s = (s & 0xffff) + (s >> 16);
    uint16_t c = static_cast<uint16_t>(~s & 0xffff);
    if (c == 0) c = 0xffff;  // zero would mean "no checksum"
    field[0] = static_cast<uint8_t>(c >> 8);
    field[1] = static_cast<uint8_t>(c);
}

}  // namespace karven::mask
