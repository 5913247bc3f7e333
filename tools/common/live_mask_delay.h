/* SPDX-License-Identifier: MIT */
/*
 * How long a host that masks audio as it flows holds it back: karven-mask's
 * live mode and the karvenmask element, one figure for both.  C and C++.
 *
 * The delay is fixed: the longest a press can take to be reported after
 * its first sample, plus the margin masked before it.  At 8000 Hz, for the
 * raw rule that is exactly min_blocks blocks; for the confirmed rule the
 * tone's minimum length plus KARVEN_MASK_CONFIRM_SLACK_SAMPLES (measured:
 * at most 74 samples beyond it on 594 tones of 40 to 100 ms at -8 to -28
 * dBm0, twist -8 to +4 dB, over noise, at six block alignments; the slack
 * leaves 50 more; tests/tools/mask_live_delay_test.cpp measures it).  At
 * any other rate the receiver resamples to 8 kHz with its minimum-delay
 * recipe, which reports a little later: karven_rx_min_delay_allowance_ms()
 * more (rx_resampler_delay.h), 3 ms from 8001 Hz up, 8 ms below 8000 Hz.
 * At the defaults (margin one block, 11.5 ms):
 *   confirmed: 30 + 15.5 + 11.5 = 57 ms at 8000 Hz, 60 ms above, 65 ms below;
 *   raw:       23 + 11.5 = 34.5 ms at 8000 Hz, 37.5 ms above, 42.5 ms below;
 * rounded up to whole frames of the stream once (60 ms is 2646 frames at
 * 44100 Hz, not the 2648 of three parts rounded up each).
 *
 * Only a press's start has to be reported within the delay: a press still
 * open when its frames leave is masked up to the frame leaving, so a late
 * end masks a little more, never less.
 */
#ifndef KARVEN_TOOLS_LIVE_MASK_DELAY_H
#define KARVEN_TOOLS_LIVE_MASK_DELAY_H

#include <math.h>
#include <stdint.h>

#include "karven_rx.h"
#include "rx_resampler_delay.h"

#define KARVEN_MASK_CONFIRM_SLACK_SAMPLES 124

/* The longest a press's start can take to be reported, in ms, at a rate. */
static inline double karven_mask_report_ms(const karven_rx_config* c, int rate) {
    const double at_8k = c->rule == KARVEN_RX_RULE_RAW
                             ? (double)c->min_blocks * KARVEN_RX_BLOCK_SAMPLES
                             : ceil(c->min_tone_ms * KARVEN_RX_SAMPLE_RATE / 1000) + KARVEN_MASK_CONFIRM_SLACK_SAMPLES;
    return 1000.0 * at_8k / KARVEN_RX_SAMPLE_RATE + karven_rx_min_delay_allowance_ms(rate);
}

/* The delay in frames of the stream: the report time and the margin,
 * rounded up once (less a hair for the float sum's own error). */
static inline int64_t karven_mask_delay_frames(const karven_rx_config* c, int rate, double margin_ms) {
    const double ms = karven_mask_report_ms(c, rate) + margin_ms;
    return (int64_t)ceil(ms * rate / 1000 - 1e-6);
}

#endif
