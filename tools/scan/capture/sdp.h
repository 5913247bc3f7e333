// SPDX-License-Identifier: MIT
// The SIP messages of a capture and the SDP bodies they carry: where each
// side of a call receives its audio, and what its payload types are.
#ifndef KARVEN_TOOLS_SCAN_CAPTURE_SDP_H
#define KARVEN_TOOLS_SCAN_CAPTURE_SDP_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace karven::scan {

// One media description of an SDP body: where its side receives, and the
// names of its payload types.
struct SdpMedia {
    std::string addr;
    uint16_t port = 0;
    std::map<int, std::string> rtpmap;  // payload type -> "name/rate", lower case
};

// Whether a UDP payload is a SIP request or response.
bool is_sip(const uint8_t* data, size_t n);

// Appends the audio media of the SDP body in a SIP message.
void parse_sdp(const uint8_t* data, size_t n, std::vector<SdpMedia>& out);

// The description that names a stream's payload types: the latest one of
// its receiver (dst:dport), else the latest one of its sender (with
// symmetric RTP the sender's own description names the same types), or
// nullptr.
const SdpMedia* find_sdp(const std::vector<SdpMedia>& sdp, const std::string& src, uint16_t sport,
                         const std::string& dst, uint16_t dport);

}  // namespace karven::scan

#endif  // KARVEN_TOOLS_SCAN_CAPTURE_SDP_H
