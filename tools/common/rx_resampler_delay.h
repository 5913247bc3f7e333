/* SPDX-License-Identifier: MIT */
/*
 * How much later a libkarven-rx receiver at a rate other than 8000 Hz may
 * report a press's start than one at 8000 Hz, through its minimum-delay
 * resampler (KARVEN_RX_RESAMPLE_MIN_DELAY): the hosts that hold audio back
 * until the detection has seen it (karven-mask's live mode, the karvenmask
 * element) use that recipe and add this to the 8 kHz delay.  C and C++.
 *
 * Measured by tests/tools/mask_live_delay_test.cpp (it prints the figures)
 * over ten rates from 8000 to 192000 Hz, tones of 40 to 100 ms, levels,
 * twists and block alignments: from 8001 Hz up the start reported at most
 * 1.6 ms later than at 8000 Hz (the raw rule; the confirmed rule 0.8 ms),
 * the filter's 1.56 ms look-ahead; no more on a wider grid (3888 tones at
 * six rates from 8001 to 192000 Hz) while the figure was chosen.  Below
 * 8000 Hz the filter is longer (5.25 ms ahead at 4000 Hz): 5.2 ms (raw),
 * 2.1 ms (confirmed), under LOW's 8.  The rest is margin.
 *
 * (libsoxr's live recipe, KARVEN_RX_RESAMPLE_LIVE, reports up to 17.7 ms
 * later: its DFT blocks of 256 points hold the output back.)
 */
#ifndef KARVEN_TOOLS_RX_RESAMPLER_DELAY_H
#define KARVEN_TOOLS_RX_RESAMPLER_DELAY_H

#define KARVEN_RX_MIN_DELAY_ALLOWANCE_MS 3     /* 8001 to 192000 Hz */
#define KARVEN_RX_MIN_DELAY_ALLOWANCE_LOW_MS 8 /* 4000, 5512, 6000 and 7350 Hz */

/* The allowance at a rate, in ms: 0 at 8000 Hz. */
static inline int karven_rx_min_delay_allowance_ms(int rate) {
    return rate == 8000 ? 0 : rate < 8000 ? KARVEN_RX_MIN_DELAY_ALLOWANCE_LOW_MS : KARVEN_RX_MIN_DELAY_ALLOWANCE_MS;
}

#endif
