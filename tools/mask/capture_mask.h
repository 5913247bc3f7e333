// SPDX-License-Identifier: MIT
// karven-mask on a packet capture: the key presses of its calls removed,
// every other packet and byte kept.
//
// Pass 1 reads the capture as karven-scan does (libpcap, the capture
// session, a receiver per stream with karven-scan's settings) and notes,
// for each RTP packet, where its payload is in the frame and where its
// samples fall on the stream's time line.  Pass 2 copies the capture's
// bytes (capture_records.h) and changes, in the frames that hold them:
//   in-band   G.711 payload bytes inside a press and its margin: silence
//             or comfort noise, coded in the stream's law;
//   rfc4733   telephone-events of a key (codes 0-15; plain, or as RFC 2198
//             blocks): the event code becomes 255, which names no key;
//             volume, end bit and duration stay, and so do the packets,
//             their sizes and sequence numbers, so receivers see the
//             stream they saw;
//   sip-info  the Signal value of an INFO request (application/dtmf-relay
//             or application/dtmf): each of its characters becomes a space,
//             which leaves no key and keeps Content-Length right.
// The UDP checksum of each changed datagram is brought up to date (one
// that is zero, IPv4's "none", stays zero).
#ifndef KARVEN_TOOLS_MASK_CAPTURE_MASK_H
#define KARVEN_TOOLS_MASK_CAPTURE_MASK_H

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "capture/capture_reader.h"
#include "capture_records.h"
#include "mask_core.h"
#include "stream.h"

namespace karven::mask {

struct CaptureMaskOptions {
    scan::ConvertOptions detection;  // as karven-scan's
    double margin_ms = 0;
    Fill fill = Fill::silence;
    uint32_t seed = 1;
};

// One press removed: in-band and rfc4733 ones on their stream's time line
// (samples at 8 kHz, the margin included for in-band ones), sip-info ones
// by capture time alone.
struct MaskedSpan {
    const char* via = "inband";  // inband, rfc4733, sip-info
    size_t stream = 0;           // 0 for sip-info
    uint32_t ssrc = 0;
    std::string call_id;
    char key = 0;
    int64_t first = 0, end = 0;  // stream time
    double time_s = 0, end_time_s = 0;  // capture time
};

class CaptureMask {
public:
    explicit CaptureMask(const CaptureMaskOptions& options);
    ~CaptureMask();

    // Pass 1, over the capture on fd (read from its start; fd stays open).
    // False with error set when libpcap cannot read it at all.
    bool detect(int fd, std::string& error);
    // Pass 2: the masked copy of fd's capture written to out_fd.
    bool write(int fd, int out_fd, CopiedCapture& result);

    const std::vector<MaskedSpan>& spans() const { return spans_; }
    // What could not be masked, one line each (each stream named): a
    // codec that is not re-encoded, payloads reassembled from fragments,
    // SIP INFO over TCP.  Empty when everything found was masked.
    const std::vector<std::string>& unmasked() const { return unmasked_; }
    const scan::CaptureRead& read() const { return read_; }

    struct Stream;
    struct Packet;

private:
    void resolve();
    void edit(uint64_t index, uint8_t* frame, size_t caplen);

    CaptureMaskOptions o_;
    scan::CaptureRead read_;
    std::map<size_t, std::unique_ptr<Stream>> streams_;
    std::unordered_map<uint64_t, Packet> packets_;  // by packet number: those with bytes to change
    std::vector<MaskedSpan> spans_;
    std::vector<std::string> unmasked_;
};

}  // namespace karven::mask

#endif  // KARVEN_TOOLS_MASK_CAPTURE_MASK_H
