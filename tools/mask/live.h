// SPDX-License-Identifier: MIT
// karven-mask on a live stream ('-' '-'): samples from stdin go to stdout
// as they come, through a delay line, so that a press is masked from its
// first sample although the receiver confirms it only some time into the
// tone.
//
// The delay is fixed (live_mask_delay.h, which the karvenmask element
// shares).  A press reported later than that (it should not happen) is
// masked from where the stream then is, a warning says how much of it went
// out, and the exit status is 1.
#ifndef KARVEN_TOOLS_MASK_LIVE_H
#define KARVEN_TOOLS_MASK_LIVE_H

#include <cstdint>
#include <string>

#include "karven_rx.h"
#include "mask_core.h"
#include "raw_samples.h"
#include "live_mask_delay.h"

namespace karven::mask {

struct LiveOptions {
    bool raw = false;  // --raw-format given; else a WAV stream, or s8 if stdin is no WAV
    karven::scan::RawEncoding encoding = karven::scan::RawEncoding::s8;
    int rate = 8000;
    int channels = 1;
    double margin_ms = 0;
    Fill fill = Fill::silence;
    uint32_t seed = 1;
    double gain_db = 0;
    karven_rx_config receiver{};
};

// The delay line's length in frames of the stream for these settings.
int64_t live_delay(const LiveOptions& options);

// Masks stdin to stdout until stdin ends.  Returns the exit status; errors
// and warnings go to stderr under program's name.
int run_live(const LiveOptions& options, const char* program);

}  // namespace karven::mask

#endif  // KARVEN_TOOLS_MASK_LIVE_H
