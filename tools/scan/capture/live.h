// SPDX-License-Identifier: MIT
// Live captures through libpcap: an interface opened for capture, with an
// optional BPF filter, in immediate mode so that each packet comes as it
// is seen.
#ifndef KARVEN_TOOLS_SCAN_CAPTURE_LIVE_H
#define KARVEN_TOOLS_SCAN_CAPTURE_LIVE_H

#include <pcap/pcap.h>

#include <string>

namespace karven::scan {

// Opens the interface; null with error set (libpcap's own reason, and what
// to do about a missing capability) when it cannot.  Reads return at least
// every timeout_ms, packets or not, so the caller can look at the clock
// and at signals.
pcap_t* open_live(const std::string& interface, const std::string& filter, int timeout_ms, std::string& error);

}  // namespace karven::scan

#endif  // KARVEN_TOOLS_SCAN_CAPTURE_LIVE_H
