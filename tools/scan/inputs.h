// SPDX-License-Identifier: MIT
// karven-scan's inputs, each kind read its own way: raw samples, an audio
// file libsndfile decodes, a container streamed from a pipe, a packet
// capture.
#ifndef KARVEN_TOOLS_SCAN_INPUTS_H
#define KARVEN_TOOLS_SCAN_INPUTS_H

#include <string>

#include "options.h"

namespace karven::scan {

// One input ('-' is stdin), whatever it holds: its report, warnings and
// status record written out (output.h), its failures counted.
void scan_input(const Options& o, const std::string& name, bool show_name);

// A live capture on the interface of --interface, filtered by --filter,
// until a stop request (SIGINT, SIGTERM).
void scan_interface(const Options& o);

}  // namespace karven::scan

#endif  // KARVEN_TOOLS_SCAN_INPUTS_H
