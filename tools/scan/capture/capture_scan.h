// SPDX-License-Identifier: MIT
// karven-scan's scan of a capture: a CaptureSession whose streams' audio
// goes through a receiver each, and the records of what each stream passes
// (the stream when it is found, each press as it is known, a summary when
// it closes) written as they come, so that a live capture is reported
// while it runs.
#ifndef KARVEN_TOOLS_SCAN_CAPTURE_CAPTURE_SCAN_H
#define KARVEN_TOOLS_SCAN_CAPTURE_CAPTURE_SCAN_H

// Built without libpcap (KARVEN_SCAN_NO_LIBPCAP), a CaptureScanner is fed
// by the caller's own reader.
#ifndef KARVEN_SCAN_NO_LIBPCAP
#include <pcap/pcap.h>
#endif

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "capture/capture_reader.h"
#include "capture/capture_session.h"
#include "stream.h"

namespace karven::scan {

enum class CaptureFormat { text, digits, jsonl };

struct CaptureScanOptions {
    CaptureFormat format = CaptureFormat::text;
    std::string name;        // of the input, as records name it
    bool show_name = false;  // text lines begin with it
    const char* event_pt_from = "default";  // "option" when --event-pt was given
    ConvertOptions convert;
    SessionOptions session;
};

struct CaptureScanOutput {
    std::function<void(const std::string&)> out;  // a record or line, newline included
    std::function<void(const std::string&)> warn; // a warning, without "karven-scan: NAME: "
    // Optional: each decoded stream's audio as its receiver takes it (for a
    // host that plays it); samples at the stream's audio_rate.
    std::function<void(const StreamInfo&, const int16_t* samples, size_t n)> audio;
};

struct CaptureScanResult {
    CaptureRead read;
    std::string error;                  // set when the capture could not be read at all
    std::vector<std::string> not_whole; // why what was reported is not all the capture held
};

// A scan driven by the caller's own reader: frames go to session() (through
// a FrameReader), then the reader finishes the session, fills
// result.read, and calls end() for the warnings and what was not whole.
class CaptureScanner {
public:
    CaptureScanner(const CaptureScanOptions& options, const CaptureScanOutput& output, CaptureScanResult& result);
    ~CaptureScanner();
    CaptureSession& session();
    void end();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

#ifndef KARVEN_SCAN_NO_LIBPCAP
// Scans a capture on a stream (the FILE is closed), or live from an
// interface until stop() says so.  False with result.error set when it
// could not be read at all.
bool scan_capture_stream(FILE* file, bool gzipped, const CaptureScanOptions& options, const CaptureScanOutput& output,
                         CaptureScanResult& result, const std::function<bool()>& stop = {});
bool scan_capture_live(pcap_t* pcap, const CaptureScanOptions& options, const CaptureScanOutput& output,
                       CaptureScanResult& result, const std::function<bool()>& stop);
#endif  // KARVEN_SCAN_NO_LIBPCAP

// A capture time as ISO 8601 UTC, to the millisecond: 2027-01-02T09:24:35.669Z.
std::string iso_time(double seconds_since_1970);

}  // namespace karven::scan

#endif  // KARVEN_TOOLS_SCAN_CAPTURE_CAPTURE_SCAN_H
