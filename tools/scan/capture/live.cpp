// SPDX-License-Identifier: MIT
#include "capture/live.h"

namespace karven::scan {

pcap_t* open_live(const std::string& interface, const std::string& filter, int timeout_ms, std::string& error) {
    char errbuf[PCAP_ERRBUF_SIZE] = {0};
    pcap_t* p = pcap_create(interface.c_str(), errbuf);
    if (!p) {
        error = "cannot capture on " + interface + ": " + errbuf;
        return nullptr;
    }
    pcap_set_snaplen(p, 262144);
    pcap_set_timeout(p, timeout_ms);
    pcap_set_immediate_mode(p, 1);
    pcap_set_buffer_size(p, 4 << 20);
    const int rc = pcap_activate(p);
    if (rc < 0) {
        std::string why = pcap_geterr(p);
        if (rc == PCAP_ERROR_NO_SUCH_DEVICE && why.empty()) why = "no such interface";
        error = "cannot capture on " + interface + ": " + why;
        if (rc == PCAP_ERROR_PERM_DENIED)
            error += " (capturing needs root or the CAP_NET_RAW and CAP_NET_ADMIN capabilities)";
        pcap_close(p);
        return nullptr;
    }
    if (!filter.empty()) {
        struct bpf_program prog;
        if (pcap_compile(p, &prog, filter.c_str(), 1, PCAP_NETMASK_UNKNOWN) != 0) {
            error = "--filter '" + filter + "': " + pcap_geterr(p);
            pcap_close(p);
            return nullptr;
        }
        const int set = pcap_setfilter(p, &prog);
        pcap_freecode(&prog);
        if (set != 0) {
            error = "--filter '" + filter + "': " + pcap_geterr(p);
            pcap_close(p);
            return nullptr;
        }
    }
    return p;
}

}  // namespace karven::scan
