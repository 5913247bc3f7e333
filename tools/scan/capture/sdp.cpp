// SPDX-License-Identifier: MIT
#include "capture/sdp.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace karven::scan {

namespace {

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

bool is_sip(const uint8_t* d, size_t n) {
    static const char* const starts[] = {"SIP/2.0 ", "INVITE ", "ACK ", "BYE ", "CANCEL ", "OPTIONS ",
                                         "UPDATE ", "PRACK ", "REGISTER ", "INFO ", "NOTIFY "};
    for (const char* s : starts) {
        const size_t l = std::strlen(s);
        if (n >= l && std::memcmp(d, s, l) == 0) return true;
    }
    return false;
}

void parse_sdp(const uint8_t* d, size_t n, std::vector<SdpMedia>& out) {
    const std::string msg(reinterpret_cast<const char*>(d), n);
    size_t body = msg.find("\r\n\r\n");
    body = body == std::string::npos ? msg.find("\n\n") : body;
    if (body == std::string::npos) return;
    std::string session_addr;
    SdpMedia* media = nullptr;
    size_t pos = body;
    while (pos < msg.size()) {
        size_t end = msg.find('\n', pos);
        if (end == std::string::npos) end = msg.size();
        std::string line = msg.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.size() < 2 || line[1] != '=') continue;
        const std::string v = line.substr(2);
        if (line[0] == 'c') {
            // c=IN IP4 198.51.100.1
            const size_t sp = v.rfind(' ');
            if (sp == std::string::npos) continue;
            std::string addr = v.substr(sp + 1);
            addr = addr.substr(0, addr.find('/'));  // multicast TTL
            if (media) {
                media->addr = addr;
            } else {
                session_addr = addr;
            }
        } else if (line[0] == 'm') {
            media = nullptr;
            unsigned port = 0;
            if (v.compare(0, 6, "audio ") != 0 || std::sscanf(v.c_str() + 6, "%u", &port) != 1 || port > 65535)
                continue;
            out.push_back(SdpMedia{});
            media = &out.back();
            media->addr = session_addr;
            media->port = static_cast<uint16_t>(port);
        } else if (line[0] == 'a' && media && v.compare(0, 7, "rtpmap:") == 0) {
            int pt = -1;
            char name[64] = {0};
            if (std::sscanf(v.c_str() + 7, "%d %63s", &pt, name) == 2 && pt >= 0 && pt < 128)
                media->rtpmap[pt] = lower(name);
        }
    }
}

const SdpMedia* find_sdp(const std::vector<SdpMedia>& sdp, const std::string& src, uint16_t sport,
                         const std::string& dst, uint16_t dport) {
    // The receiver's description says what it takes on that port.
    for (auto it = sdp.rbegin(); it != sdp.rend(); ++it)
        if (it->port == dport && it->addr == dst) return &*it;
    for (auto it = sdp.rbegin(); it != sdp.rend(); ++it)
        if (it->port == sport && it->addr == src) return &*it;
    return nullptr;
}

}  // namespace karven::scan
