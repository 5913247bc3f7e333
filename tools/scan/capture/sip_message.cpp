// SPDX-License-Identifier: MIT
#include "capture/sip_message.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace karven::scan {

namespace {

const char* const kStarts[] = {"SIP/2.0 ", "INVITE ", "ACK ", "BYE ", "CANCEL ", "OPTIONS ", "UPDATE ",
                               "PRACK ", "REGISTER ", "INFO ", "NOTIFY ", "SUBSCRIBE ", "REFER ", "MESSAGE ",
                               "PUBLISH "};

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string trim(const std::string& s) {
    size_t a = 0, b = s.size();
    while (a < b && (s[a] == ' ' || s[a] == '\t')) ++a;
    while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '\r')) --b;
    return s.substr(a, b - a);
}

// The full name of a header, lower case, its compact form expanded.
std::string header_name(std::string name) {
    name = lower(trim(name));
    if (name.size() == 1) {
        switch (name[0]) {
        case 'i': return "call-id";
        case 'l': return "content-length";
        case 'c': return "content-type";
        case 'f': return "from";
        case 't': return "to";
        case 'v': return "via";
        case 'm': return "contact";
        default: break;
        }
    }
    return name;
}

// Where the header ends (the empty line), and the length of that line's
// terminator: CRLF CRLF, or bare LFs as some senders write.
bool header_end(const std::string& s, size_t from, size_t& end, size_t& body) {
    for (size_t i = from; i < s.size(); ++i) {
        if (s[i] != '\n') continue;
        if (i + 1 < s.size() && s[i + 1] == '\n') {
            end = i;
            body = i + 2;
            return true;
        }
        if (i + 2 < s.size() && s[i + 1] == '\r' && s[i + 2] == '\n') {
            end = i;
            body = i + 3;
            return true;
        }
    }
    return false;
}

// Content-Length of a header block, or -1 when it has none (or a bad one).
long content_length(const std::string& head) {
    size_t pos = 0;
    while (pos < head.size()) {
        size_t eol = head.find('\n', pos);
        if (eol == std::string::npos) eol = head.size();
        const std::string line = head.substr(pos, eol - pos);
        pos = eol + 1;
        const size_t colon = line.find(':');
        if (colon == std::string::npos || header_name(line.substr(0, colon)) != "content-length") continue;
        const std::string v = trim(line.substr(colon + 1));
        if (v.empty() || v.size() > 9 || !std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return -1;
        return std::stol(v);
    }
    return -1;
}

}  // namespace

bool is_sip_start(const uint8_t* d, size_t n) {
    for (const char* s : kStarts) {
        const size_t l = std::strlen(s);
        if (n >= l && std::memcmp(d, s, l) == 0) return true;
    }
    return false;
}

bool parse_sip(const char* data, size_t size, SipMessage& out) {
    out = SipMessage{};
    if (!is_sip_start(reinterpret_cast<const uint8_t*>(data), size)) return false;
    const std::string msg(data, size);
    size_t end = 0, body = 0;
    if (!header_end(msg, 0, end, body)) {
        end = msg.size();
        body = msg.size();
    }
    size_t eol = msg.find('\n');
    const std::string start = trim(msg.substr(0, std::min(eol, end)));
    if (start.compare(0, 8, "SIP/2.0 ") == 0) {
        out.status = std::atoi(start.c_str() + 8);
    } else {
        out.method = start.substr(0, start.find(' '));
    }
    size_t pos = eol == std::string::npos ? end : eol + 1;
    long length = -1;
    while (pos < end) {
        size_t e = msg.find('\n', pos);
        if (e == std::string::npos || e > end) e = end;
        std::string line = msg.substr(pos, e - pos);
        pos = e + 1;
        // Folded continuation lines belong to the header before them; the
        // headers read here are never folded in practice.
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        const std::string name = header_name(line.substr(0, colon));
        const std::string value = trim(line.substr(colon + 1));
        if (name == "call-id") out.call_id = value;
        else if (name == "cseq") out.cseq_method = value.substr(value.find(' ') == std::string::npos ? value.size() : value.find(' ') + 1);
        else if (name == "content-type") out.content_type = lower(trim(value.substr(0, value.find(';'))));
        else if (name == "content-length") length = content_length(line);
    }
    out.body_offset = std::min(body, msg.size());
    out.body = msg.substr(out.body_offset);
    if (length >= 0 && static_cast<size_t>(length) < out.body.size()) out.body.resize(static_cast<size_t>(length));
    return true;
}

bool sip_info_digit(const SipMessage& m, SipInfoDigit& out) {
    out = SipInfoDigit{};
    if (m.method != "INFO") return false;
    std::string signal;
    // Where the signal's value starts in the body: after the blanks trim drops.
    const auto value_at = [&m](size_t from) {
        while (from < m.body.size() && (m.body[from] == ' ' || m.body[from] == '\t')) ++from;
        return from;
    };
    if (m.content_type == "application/dtmf-relay") {
        // Signal=5 and Duration=160, one per line, names in any case.
        size_t pos = 0;
        while (pos < m.body.size()) {
            size_t e = m.body.find('\n', pos);
            if (e == std::string::npos) e = m.body.size();
            const std::string line = m.body.substr(pos, e - pos);
            pos = e + 1;
            const size_t eq = line.find('=');
            if (eq == std::string::npos) continue;
            const std::string name = lower(trim(line.substr(0, eq)));
            const std::string value = trim(line.substr(eq + 1));
            if (name == "signal") {
                signal = value;
                out.signal_offset = value_at(pos - (line.size() + 1) + eq + 1);
            }
            else if (name == "duration" && !value.empty() && value.size() < 7 &&
                     std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
                out.duration_ms = std::stoi(value);
        }
    } else if (m.content_type == "application/dtmf") {
        signal = trim(m.body.substr(0, m.body.find_first_of("\r\n")));
        out.signal_offset = value_at(0);
    } else {
        return false;
    }
    if (signal.size() == 1) {
        const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(signal[0])));
        if ((c >= '0' && c <= '9') || c == '*' || c == '#' || (c >= 'A' && c <= 'D')) out.key = c;
    } else if (signal == "10" || signal == "11") {
        out.key = signal == "10" ? '*' : '#';  // RFC 4733 event codes, as some phones send them
    }
    out.signal_size = signal.size();
    return out.key != 0;
}

void SipStreamReassembler::frame(Flow& f, const Sink& sink) {
    for (;;) {
        // Keep-alive CRLFs between messages (RFC 5626) and bytes that are
        // no message's start (after a gap) are skipped.
        size_t start = 0;
        while (start < f.buffer.size() && (f.buffer[start] == '\r' || f.buffer[start] == '\n')) ++start;
        if (start < f.buffer.size() &&
            !is_sip_start(reinterpret_cast<const uint8_t*>(f.buffer.data() + start), f.buffer.size() - start)) {
            // A start line may be cut at the buffer's end: keep a short tail.
            size_t next = std::string::npos;
            for (const char* s : kStarts) {
                const size_t at = f.buffer.find(std::string("\n") + s, start);
                if (at != std::string::npos) next = std::min(next, at + 1);
            }
            if (next == std::string::npos) {
                const size_t keep = std::min<size_t>(f.buffer.size() - start, 16);
                skipped_ += f.buffer.size() - keep;
                f.buffer.erase(0, f.buffer.size() - keep);
                return;
            }
            skipped_ += next;
            f.buffer.erase(0, next);
            continue;
        }
        if (start) f.buffer.erase(0, start);
        size_t end = 0, body = 0;
        if (!header_end(f.buffer, 0, end, body)) return;
        const long length = content_length(f.buffer.substr(0, end));
        // Over TCP a message without Content-Length has no body (RFC 3261 18.3).
        const size_t total = body + static_cast<size_t>(std::max(0L, length));
        if (total > limits_.max_message) {
            skipped_ += body;
            f.buffer.erase(0, body);
            continue;
        }
        if (f.buffer.size() < total) return;
        sink(f.buffer.substr(0, total));
        f.buffer.erase(0, total);
    }
}

void SipStreamReassembler::append(Flow& f, const char* data, size_t size, const Sink& sink) {
    f.buffer.append(data, size);
    frame(f, sink);
    if (f.buffer.size() > limits_.max_message) {
        skipped_ += f.buffer.size();
        f.buffer.clear();
    }
}

void SipStreamReassembler::segment(const std::string& key, double time_s, uint32_t seq, bool syn, bool fin,
                                   const uint8_t* data, size_t size, const Sink& sink) {
    for (auto it = flows_.begin(); it != flows_.end();) {
        if (time_s - it->second.last_s > limits_.idle_timeout_s) it = flows_.erase(it);
        else ++it;
    }
    auto it = flows_.find(key);
    if (it == flows_.end()) {
        if (size == 0 && !syn) return;
        if (flows_.size() >= limits_.max_flows) {
            auto oldest = std::min_element(flows_.begin(), flows_.end(), [](const auto& a, const auto& b) {
                return a.second.last_s < b.second.last_s;
            });
            skipped_ += oldest->second.buffer.size() + oldest->second.early_bytes;
            flows_.erase(oldest);
        }
        it = flows_.emplace(key, Flow{}).first;
    }
    Flow& f = it->second;
    f.last_s = time_s;
    if (syn) {
        f.started = true;
        f.next = seq + 1;
        f.buffer.clear();
        f.early.clear();
        f.early_bytes = 0;
    } else if (!f.started) {
        // Joined in the middle: from this segment on.
        f.started = true;
        f.next = seq;
    }
    const char* p = reinterpret_cast<const char*>(data);
    int32_t ahead = static_cast<int32_t>(seq - f.next);
    if (ahead < 0) {  // a retransmission, or one that overlaps what came
        const size_t dup = std::min(size, static_cast<size_t>(-static_cast<int64_t>(ahead)));
        p += dup;
        size -= dup;
        seq += static_cast<uint32_t>(dup);
        ahead = 0;
    }
    if (size > 0 && ahead > 0) {
        if (f.early_bytes + size <= limits_.max_message) {
            auto& slot = f.early[seq];
            if (slot.size() < size) {
                f.early_bytes += size - slot.size();
                slot.assign(p, size);
            }
        } else {
            // Too much is missing: give up on the gap and go on from the
            // earliest segment held.
            skipped_ += f.buffer.size();
            f.buffer.clear();
            f.early.emplace(seq, std::string(p, size));
            f.early_bytes += size;
            f.next = f.early.begin()->first;
        }
    } else if (size > 0) {
        append(f, p, size, sink);
        f.next = seq + static_cast<uint32_t>(size);
    }
    // Segments that now follow on.
    while (!f.early.empty()) {
        auto e = f.early.begin();
        // Sequence numbers wrap: compare by distance.
        const int32_t d = static_cast<int32_t>(e->first - f.next);
        if (d > 0) break;
        std::string s = std::move(e->second);
        f.early_bytes -= s.size();
        f.early.erase(e);
        const size_t dup = std::min(s.size(), static_cast<size_t>(-static_cast<int64_t>(d)));
        if (dup < s.size()) {
            append(f, s.data() + dup, s.size() - dup, sink);
            f.next += static_cast<uint32_t>(s.size() - dup);
        }
    }
    if (fin) flows_.erase(it);
}

}  // namespace karven::scan
