// SPDX-License-Identifier: MIT
// RFC 2198 redundant audio: the blocks of a "red" payload, each with its
// own payload type and timestamp.
#ifndef KARVEN_TOOLS_SCAN_CAPTURE_RFC2198_H
#define KARVEN_TOOLS_SCAN_CAPTURE_RFC2198_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace karven::scan {

struct RedBlock {
    int payload_type = 0;
    uint32_t timestamp = 0;   // the packet's, less the block's offset
    size_t offset = 0;        // of the block's data in the payload
    size_t size = 0;
    bool primary = false;     // the last block: the packet's own data
};

// Splits a red payload, its packet's timestamp ts, into its blocks: the
// redundant ones first (oldest first, as sent), the primary last.  Returns
// false, out empty, when the headers run past the payload.
bool unwrap_red(const uint8_t* payload, size_t size, uint32_t ts, std::vector<RedBlock>& out);

}  // namespace karven::scan

#endif  // KARVEN_TOOLS_SCAN_CAPTURE_RFC2198_H
