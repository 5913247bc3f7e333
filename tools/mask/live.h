// SPDX-License-Identifier: MIT
// karven-mask on a live stream ('-' '-'): samples from stdin go to stdout
// as they come, through a delay line, so that a press is masked from its
// first sample although the receiver confirms it only some time into the
// tone.
//
// The delay is fixed: the longest a press can take to be reported after
// its first sample, plus the margin.  At 8000 Hz, for the raw rule that is
// exactly min_blocks blocks; for the confirmed rule the tone's minimum
// length plus kConfirmSlackSamples (measured: at most 74 samples beyond it
// on 594 tones of 40 to 100 ms at -8 to -28 dBm0, twist -8 to +4 dB, over
// noise, at six block alignments; the slack leaves 50 more).  At any other rate the receiver resamples to
// 8 kHz with its minimum-delay recipe, which reports a little later:
// karven_rx_min_delay_allowance_ms() more (rx_resampler_delay.h), 3 ms from
// 8001 Hz up, 8 ms below 8000 Hz.  At the defaults (margin one block,
// 11.5 ms):
//   confirmed: 30 + 15.5 + 11.5 = 57 ms at 8000 Hz, 60 ms above, 65 ms below;
//   raw:       23 + 11.5 = 34.5 ms at 8000 Hz, 37.5 ms above, 42.5 ms below;
// rounded up to whole frames of the stream.  A press reported later
// than that (it should not happen) is masked from where the stream then
// is, a warning says how much of it went out, and the exit status is 1.
#ifndef KARVEN_TOOLS_MASK_LIVE_H
#define KARVEN_TOOLS_MASK_LIVE_H

#include <cstdint>
#include <string>

#include "karven_rx.h"
#include "mask_core.h"
#include "raw_samples.h"
#include "rx_resampler_delay.h"

namespace karven::mask {

constexpr int kConfirmSlackSamples = 124;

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
