// SPDX-License-Identifier: MIT
// A capture file copied as bytes, record by record, with each packet's
// frame handed to an editor on the way: every byte that is not a frame
// (pcap's file and record headers; pcapng's section, interface, statistics
// and name blocks, options, padding) and every frame the editor leaves
// alone comes out as it went in.
//
// Written by hand rather than through libpcap: pcap_dump writes headers of
// its own (and libpcap cannot write pcapng at all), so copying the file's
// own bytes is the only way to keep all of them.  libpcap still reads the
// capture for the detection; the packets are numbered here as libpcap
// numbers them (pcap records; pcapng Enhanced, Simple and obsolete Packet
// Blocks, in file order).
#ifndef KARVEN_TOOLS_MASK_CAPTURE_RECORDS_H
#define KARVEN_TOOLS_MASK_CAPTURE_RECORDS_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace karven::mask {

enum class CaptureKind { none, pcap, pcapng, gzip };

// What the first bytes of a file say it is.
CaptureKind sniff_capture(const uint8_t* head, size_t n);

// Edits a frame in place: packet number (from 0), its captured bytes.
using FrameEditor = std::function<void(uint64_t index, uint8_t* frame, size_t caplen)>;

struct CopiedCapture {
    uint64_t packets = 0;
    std::string error;          // set on failure
    bool input_at_fault = false;  // the error is IN's (its layout), else OUT's (a write)
    bool truncated = false;       // IN ends inside a record: what came before it was copied
};

// Copies the capture on in_fd (at its start) to out_fd, frames through edit.
bool copy_capture(int in_fd, int out_fd, const FrameEditor& edit, CopiedCapture& result);

}  // namespace karven::mask

#endif  // KARVEN_TOOLS_MASK_CAPTURE_RECORDS_H
