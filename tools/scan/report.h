// SPDX-License-Identifier: MIT
// What karven-scan says about each input, in the --format chosen: its
// presses (or its blocks' verdicts), the warnings and errors on stderr, and
// the status record that ends an input in jsonl.  Each line of each format
// is written here, once; a capture's records are capture/capture_scan's
// (shared with the Python package).
#ifndef KARVEN_TOOLS_SCAN_REPORT_H
#define KARVEN_TOOLS_SCAN_REPORT_H

#include <cstdint>
#include <string>
#include <vector>

#include "karven_rx.h"
#include "options.h"
#include "stream.h"

namespace karven::scan {

// What became of an input, for its status record: "ok", "error" or
// "truncated", and why.
struct Outcome {
    const char* status = "ok";
    std::string error;
};

// The input could not be read (exit status 1).
void file_error(const std::string& name, const std::string& reason, Outcome& outcome);
// A warning that the input was not decoded whole (exit status 1).
void not_whole(const std::string& name, const std::string& why, Outcome& outcome);
// A stop request (a signal) ended the input early: quietly, as the user
// (or a pipeline) asked for it; the record says so.
void interrupted(Outcome& outcome);
// The warnings a decoded stream deserves; channel is the one decoded
// (each: one of several in turn).
void stream_warnings(const std::string& name, const StreamResult& r, Resample resample, bool each, int channel,
                     Outcome& outcome);
// The status record that ends an input's output in --format jsonl.
void status_record(const Options& o, const std::string& name, const Outcome& outcome);

// One decoded stream of audio: an input, or one channel of it.  Its sinks
// write each block (--blocks) or press as the receiver gives it.
class Report {
public:
    Report(const Options& o, const std::string& name, int channel, bool show_name, bool live);
    Report(const Report&) = delete;
    Report& operator=(const Report&) = delete;

    const Sinks& sinks() const { return sinks_; }
    // The stream's end; a stream cut short by a read error is not passed
    // off as complete (no digits line).
    void finish(bool complete);

private:
    bool block(uint64_t index, char verdict);
    bool event(const karven_rx_event& e);

    const Options& o_;
    std::string name_, prefix_, json_head_, digits_;
    int channel_;
    bool live_;
    Sinks sinks_;
};

}  // namespace karven::scan

#endif  // KARVEN_TOOLS_SCAN_REPORT_H
