// SPDX-License-Identifier: MIT
#include "capture_records.h"

#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <vector>

namespace karven::mask {

namespace {

constexpr uint32_t kPcapMicro = 0xa1b2c3d4, kPcapNano = 0xa1b23c4d;
constexpr uint32_t kShb = 0x0a0d0d0a, kByteOrder = 0x1a2b3c4d;
constexpr uint32_t kPacketBlock = 2, kSimplePacketBlock = 3, kEnhancedPacketBlock = 6;
// No block or record this long is a real one: a corrupt length field.
constexpr uint32_t kMaxRecord = 256u << 20;

uint32_t get32(const uint8_t* p, bool swap) {
    const uint32_t v = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                       static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
    return swap ? __builtin_bswap32(v) : v;
}

// Reads n bytes: 1 when all came, 0 at the file's end (got says how many
// came before it), -1 on a read error.
int read_all(int fd, uint8_t* p, size_t n, size_t& got) {
    got = 0;
    while (got < n) {
        const ssize_t r = read(fd, p + got, n - got);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return -1;
        if (r == 0) return 0;
        got += static_cast<size_t>(r);
    }
    return 1;
}

bool write_all(int fd, const uint8_t* p, size_t n) {
    while (n) {
        const ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

class Copier {
public:
    Copier(int in, int out, const FrameEditor& edit, CopiedCapture& r) : in_(in), out_(out), edit_(edit), r_(r) {}

    bool pcap() {
        uint8_t head[24];
        if (!read_exactly(head, sizeof head, "the file header")) return false;
        // The magic in the file's own byte order tells that order.
        const bool swap = get32(head, false) != kPcapMicro && get32(head, false) != kPcapNano;
        if (!put(head, sizeof head)) return false;
        uint8_t rec[16];
        for (;;) {
            size_t got;
            const int rc = read_all(in_, rec, sizeof rec, got);
            if (rc < 0) return bad(std::string("read error: ") + std::strerror(errno));
            if (rc == 0 && got == 0) return true;  // the end, between records
            if (rc == 0) return cut("truncated: a packet record's header is cut short");
            const uint32_t caplen = get32(rec + 8, swap);
            if (caplen > kMaxRecord) return bad("a packet record claims " + std::to_string(caplen) + " bytes");
            buf_.resize(caplen);
            if (!read_exactly(buf_.data(), caplen, "a packet record")) return false;
            edit_(r_.packets++, buf_.data(), caplen);
            if (!put(rec, sizeof rec) || !put(buf_.data(), caplen)) return false;
        }
    }

    bool pcapng() {
        bool swap = false;
        for (;;) {
            uint8_t head[12];
            size_t got;
            const int rc = read_all(in_, head, 8, got);
            if (rc < 0) return bad(std::string("read error: ") + std::strerror(errno));
            if (rc == 0 && got == 0) return true;  // the end, between blocks
            if (rc == 0) return cut("truncated: a block's header is cut short");
            const uint32_t type_native = get32(head, false);
            if (type_native == kShb) {
                // A section header: its byte-order magic sets the order of all that follows.
                if (!read_exactly(head + 8, 4, "a section header block")) return false;
                if (get32(head + 8, false) == kByteOrder) swap = false;
                else if (get32(head + 8, true) == kByteOrder) swap = true;
                else return bad("a section header block has no byte-order magic");
            }
            const uint32_t type = get32(head, swap);
            const uint32_t total = get32(head + 4, swap);
            const size_t have = type_native == kShb ? 12 : 8;
            if (total < 12 || total % 4 || total > kMaxRecord)
                return bad("a block claims a length of " + std::to_string(total) + " bytes");
            buf_.resize(total);
            std::memcpy(buf_.data(), head, have);
            if (!read_exactly(buf_.data() + have, total - have, "a block")) return false;
            size_t data = 0, caplen = 0;
            if (type == kEnhancedPacketBlock || type == kPacketBlock) {
                if (total < 32) return bad("a packet block is too short for its fields");
                data = 28;
                caplen = get32(buf_.data() + 20, swap);
            } else if (type == kSimplePacketBlock) {
                if (total < 16) return bad("a simple packet block is too short for its fields");
                data = 12;
                caplen = std::min<size_t>(get32(buf_.data() + 8, swap), total - 16);
            }
            if (data) {
                if (caplen > total - data - 4) return bad("a packet block's data runs past the block");
                edit_(r_.packets++, buf_.data() + data, caplen);
            }
            if (!put(buf_.data(), total)) return false;
        }
    }

private:
    bool bad(const std::string& why) {
        r_.error = why + " (after " + std::to_string(r_.packets) + " packets)";
        r_.input_at_fault = true;
        return false;
    }
    bool cut(const std::string& why) {
        r_.truncated = true;
        return bad(why);
    }
    bool read_exactly(uint8_t* p, size_t n, const char* what) {
        size_t got;
        const int rc = read_all(in_, p, n, got);
        if (rc > 0) return true;
        if (rc == 0) r_.truncated = true;
        return bad(rc < 0 ? std::string("read error: ") + std::strerror(errno)
                          : std::string("truncated: ") + what + " is cut short");
    }
    bool put(const uint8_t* p, size_t n) {
        if (write_all(out_, p, n)) return true;
        r_.error = std::string("write error: ") + std::strerror(errno);
        r_.input_at_fault = false;
        return false;
    }

    int in_, out_;
    const FrameEditor& edit_;
    CopiedCapture& r_;
    std::vector<uint8_t> buf_;
};

}  // namespace

CaptureKind sniff_capture(const uint8_t* head, size_t n) {
    if (n >= 2 && head[0] == 0x1f && head[1] == 0x8b) return CaptureKind::gzip;
    if (n < 4) return CaptureKind::none;
    const uint32_t le = get32(head, false), be = get32(head, true);
    if (le == kShb) return CaptureKind::pcapng;
    for (uint32_t m : {kPcapMicro, kPcapNano})
        if (le == m || be == m) return CaptureKind::pcap;
    return CaptureKind::none;
}

bool copy_capture(int in_fd, int out_fd, const FrameEditor& edit, CopiedCapture& result) {
    result = CopiedCapture{};
    uint8_t head[4];
    const ssize_t n = pread(in_fd, head, sizeof head, 0);
    if (n < 0) {
        result.error = std::strerror(errno);
        result.input_at_fault = true;
        return false;
    }
    Copier c(in_fd, out_fd, edit, result);
    switch (sniff_capture(head, static_cast<size_t>(n))) {
    case CaptureKind::pcap: return c.pcap();
    case CaptureKind::pcapng: return c.pcapng();
    default:
        result.error = "not a pcap or pcapng capture";
        result.input_at_fault = true;
        return false;
    }
}

}  // namespace karven::mask
