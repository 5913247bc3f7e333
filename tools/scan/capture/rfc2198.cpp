// SPDX-License-Identifier: MIT
#include "capture/rfc2198.h"

namespace karven::scan {

bool unwrap_red(const uint8_t* p, size_t n, uint32_t ts, std::vector<RedBlock>& out) {
    out.clear();
    // Headers: F(1) PT(7) offset(14) length(10) while F is set, then F=0 PT(7).
    size_t pos = 0, data = 0;
    for (;;) {
        if (pos >= n) return out.clear(), false;
        RedBlock b;
        b.payload_type = p[pos] & 0x7F;
        if (!(p[pos] & 0x80)) {
            b.timestamp = ts;
            b.primary = true;
            out.push_back(b);
            ++pos;
            break;
        }
        if (pos + 4 > n) return out.clear(), false;
        const uint32_t offset = static_cast<uint32_t>(p[pos + 1]) << 6 | p[pos + 2] >> 2;
        b.timestamp = ts - offset;
        b.size = static_cast<size_t>(p[pos + 2] & 3) << 8 | p[pos + 3];
        data += b.size;
        out.push_back(b);
        pos += 4;
    }
    if (pos + data > n) return out.clear(), false;
    size_t at = pos;
    for (RedBlock& b : out) {
        b.offset = at;
        if (b.primary) b.size = n - at;
        at += b.size;
    }
    return true;
}

}  // namespace karven::scan
