// SPDX-License-Identifier: MIT
// IPv4 and IPv6 fragments put back into whole datagrams, in bounded memory:
// a few datagrams open at a time, each at most 64 KiB, each dropped when
// its fragments stop coming.
#ifndef KARVEN_TOOLS_SCAN_CAPTURE_IP_FRAGMENTS_H
#define KARVEN_TOOLS_SCAN_CAPTURE_IP_FRAGMENTS_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace karven::scan {

struct FragmentLimits {
    size_t max_open = 256;           // datagrams being put together at once
    size_t max_bytes = 4u << 20;     // their bytes, all together
    double timeout_s = 30;           // since a datagram's first fragment (RFC 791's upper bound)
};

class FragmentReassembler {
public:
    explicit FragmentReassembler(FragmentLimits limits = {}) : limits_(limits) {}

    // One fragment: key names its datagram (addresses, identification and
    // protocol, as the caller makes it), offset is in bytes, more is the
    // more-fragments flag, data the fragment's part of the payload above
    // IP.  Returns true when the datagram is whole, its payload in out.
    // Overlapping fragments keep the bytes that came first.
    bool add(const std::string& key, double time_s, size_t offset, bool more, const uint8_t* data, size_t size,
             std::vector<uint8_t>& out);

    // Datagrams given up on: timed out, over a limit, or malformed (a
    // fragment past 64 KiB, or one that contradicts the datagram's end).
    uint64_t dropped() const { return dropped_; }
    size_t open() const { return open_.size(); }

private:
    struct Datagram {
        double first_s = 0;
        size_t total = SIZE_MAX;               // known once the last fragment came
        std::vector<uint8_t> bytes;
        std::map<size_t, size_t> have;         // covered ranges: start -> end, merged
    };
    void expire(double now_s);
    void drop(std::map<std::string, Datagram>::iterator it);

    FragmentLimits limits_;
    std::map<std::string, Datagram> open_;
    size_t bytes_ = 0;
    uint64_t dropped_ = 0;
};

}  // namespace karven::scan

#endif  // KARVEN_TOOLS_SCAN_CAPTURE_IP_FRAGMENTS_H
