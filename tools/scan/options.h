// SPDX-License-Identifier: MIT
// karven-scan's options, as main.cpp parses them.
#ifndef KARVEN_TOOLS_SCAN_OPTIONS_H
#define KARVEN_TOOLS_SCAN_OPTIONS_H

#include <cstdint>
#include <string>
#include <vector>

#include "byte_source.h"
#include "capture/capture_session.h"
#include "ffmpeg_reader.h"
#include "raw_samples.h"
#include "stream.h"

namespace karven::scan {

enum class Format { text, digits, jsonl };

struct Options {
    RawFormat raw;
    bool raw_set = false;
    bool each = false;
    ConvertOptions convert;  // the receiver's rule and block counts too
    Format format = Format::text;
    bool blocks = false;
    int event_pt = kDefaultEventPayloadType;
    bool event_pt_set = false;
    std::vector<std::string> sdp;  // --sdp FILE bodies, for captures
    std::string interface, filter; // --interface, --filter
    uint64_t spool_max = kSpoolCap;
    unsigned jobs = 1;
    int stream = kFirstAudioStream;  // --stream: the container's stream FFmpeg decodes
    std::vector<std::string> inputs;
};

}  // namespace karven::scan

#endif  // KARVEN_TOOLS_SCAN_OPTIONS_H
