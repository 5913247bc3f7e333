// SPDX-License-Identifier: MIT
// libsndfile reading a ByteSource: its virtual I/O over the source, and an
// audio file opened through it.
#ifndef KARVEN_TOOLS_SCAN_SNDFILE_SOURCE_H
#define KARVEN_TOOLS_SCAN_SNDFILE_SOURCE_H

#include <sndfile.h>

#include <string>

#include "byte_source.h"

namespace karven::scan {

// libsndfile's callbacks for a ByteSource (the user data): a pipe's length
// is unknown and it can only be asked where it is, not moved.
SF_VIRTUAL_IO* sndfile_io();

// Opens any audio file libsndfile recognizes.  (libsndfile's MPEG decoder
// may print notes on stderr while it probes the bytes.)
SNDFILE* open_audio(ByteSource& source, SF_INFO& info, std::string& error);

// libsndfile's reason for the last failure on file (nullptr: of an open).
const char* sf_reason(SNDFILE* file);

}  // namespace karven::scan

#endif  // KARVEN_TOOLS_SCAN_SNDFILE_SOURCE_H
