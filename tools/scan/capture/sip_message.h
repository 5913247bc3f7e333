// SPDX-License-Identifier: MIT
// SIP messages as karven-scan needs them: the start line, a few headers
// (names case-insensitive, compact forms expanded, RFC 3261 section 7.3),
// the body; SIP over TCP framed into messages by Content-Length; and the
// digits of SIP INFO requests.
#ifndef KARVEN_TOOLS_SCAN_CAPTURE_SIP_MESSAGE_H
#define KARVEN_TOOLS_SCAN_CAPTURE_SIP_MESSAGE_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace karven::scan {

// Whether bytes begin like a SIP request or response.
bool is_sip_start(const uint8_t* data, size_t size);

struct SipMessage {
    std::string method;  // of a request ("INVITE"); empty for a response
    int status = 0;      // of a response
    std::string call_id;
    std::string cseq_method;   // the method a response answers
    std::string content_type;  // lower case, without parameters
    std::string body;
    size_t body_offset = 0;    // of the body in the message
};

// Parses a whole message (a UDP datagram, or one framed off a TCP stream).
// Returns false when it is not SIP.
bool parse_sip(const char* data, size_t size, SipMessage& out);

// A key pressed as a SIP INFO request: application/dtmf-relay
// ("Signal=5\r\nDuration=160") or application/dtmf ("5").
struct SipInfoDigit {
    char key = 0;
    int duration_ms = -1;  // -1 when the body gives none
    size_t signal_offset = 0, signal_size = 0;  // the key's bytes in the body (for karven-mask)
};
// The digit of a message, if it is an INFO request that carries one.
bool sip_info_digit(const SipMessage& message, SipInfoDigit& out);

struct SipStreamLimits {
    size_t max_flows = 256;          // TCP connections followed at once
    size_t max_message = 64 * 1024;  // bytes held per connection
    double idle_timeout_s = 300;     // a connection silent this long is forgotten
};

// SIP over TCP: each connection's bytes in sequence order (retransmissions
// trimmed, a few segments that come early held back), cut into messages at
// Content-Length.  What a lost segment leaves unframed is skipped up to the
// next start line.
class SipStreamReassembler {
public:
    using Sink = std::function<void(const std::string& message)>;
    explicit SipStreamReassembler(SipStreamLimits limits = {}) : limits_(limits) {}

    // One segment of the connection named by flow (its addresses and
    // ports, one direction).  syn and fin as in the TCP header; rst ends it too.
    void segment(const std::string& flow, double time_s, uint32_t seq, bool syn, bool fin, const uint8_t* data,
                 size_t size, const Sink& sink);

    // Bytes given up on: lost to a gap, or past a limit.
    uint64_t skipped_bytes() const { return skipped_; }

private:
    struct Flow {
        bool started = false;
        uint32_t next = 0;   // sequence number of the next byte wanted
        double last_s = 0;
        std::string buffer;  // in order, not yet framed
        std::map<uint32_t, std::string> early;  // segments past a gap, by sequence number
        size_t early_bytes = 0;
    };
    void frame(Flow& f, const Sink& sink);
    void append(Flow& f, const char* data, size_t size, const Sink& sink);

    SipStreamLimits limits_;
    std::map<std::string, Flow> flows_;
    uint64_t skipped_ = 0;
};

}  // namespace karven::scan

#endif  // KARVEN_TOOLS_SCAN_CAPTURE_SIP_MESSAGE_H
