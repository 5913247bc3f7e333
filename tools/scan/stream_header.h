// SPDX-License-Identifier: MIT
// An input's first bytes, read without consuming them: what container they
// begin, and the header of a container whose samples can be read as they
// arrive on a pipe (WAV, RF64, W64, AU holding PCM, float or G.711).
#ifndef KARVEN_TOOLS_SCAN_STREAM_HEADER_H
#define KARVEN_TOOLS_SCAN_STREAM_HEADER_H

#include <cstdint>
#include <string>

#include "byte_source.h"
#include "container.h"
#include "raw_samples.h"

namespace karven::scan {

// What the source's first bytes say it holds (peeked at, not read).
Container sniff_source(ByteSource& source);

// The samples of a container on a pipe, read as they arrive: where they
// start, their format, and how many bytes the header says (kToTheEnd for a
// pipe placeholder).
struct StreamHeader {
    RawFormat format;
    uint64_t data_offset = 0;
    uint64_t data_bytes = kToTheEnd;
};
// Reads (peeks at) the header of a WAV, RF64, W64 or AU stream whose
// samples are raw PCM, float or G.711.  False if the container or its
// encoding is not one of those (the caller decodes it another way); error
// is set only when libsndfile refused the header.  Nothing is consumed.
bool streamable_header(ByteSource& source, Container container, StreamHeader& out, std::string& error);

}  // namespace karven::scan

#endif  // KARVEN_TOOLS_SCAN_STREAM_HEADER_H
