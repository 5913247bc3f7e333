/* SPDX-License-Identifier: MIT */
/*
 * How much later a libkarven-rx receiver at a rate other than 8000 Hz
 * (its live resampler) may report a press's start than one at 8000 Hz:
 * the hosts that hold audio back until the detection has seen it
 * (karven-mask's live mode, the karvenmask element) add this to the
 * 8 kHz delay.  C and C++.
 *
 * Measured by tests/tools/mask_live_delay_test.cpp (it prints the figures):
 * the start reported at most 17.7 ms later than at 8000 Hz (the raw rule at
 * 8001 Hz; the confirmed rule: 9.8 ms, at 32000 Hz), over ten rates from
 * 8000 to 192000 Hz, tones of 40 to 100 ms, levels, twists and block
 * alignments (and no more over 23 rates while the figure was chosen).  The
 * rest, 7.3 ms, is margin.
 */
#ifndef KARVEN_TOOLS_RX_RESAMPLER_DELAY_H
#define KARVEN_TOOLS_RX_RESAMPLER_DELAY_H

#define KARVEN_RX_RESAMPLER_ALLOWANCE_MS 25

#endif
