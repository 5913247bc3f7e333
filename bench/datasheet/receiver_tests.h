// SPDX-License-Identifier: MIT
// The receiver tests the datasheet runs: which sweeps, over which steps,
// with which signals.
#ifndef KARVEN_DATASHEET_RECEIVER_TESTS_H
#define KARVEN_DATASHEET_RECEIVER_TESTS_H

#include <vector>

#include "sweeps.h"
#include "tone_table.h"

namespace karven::datasheet {

// Tone and pause of every burst unless a test varies them.
constexpr double kToneMs = 100;
constexpr double kGapMs = 100;
constexpr double kLevel = -10;      // dBm0 per tone
constexpr double kTwistBase = -6;   // dBm0 per tone before one group is attenuated
constexpr double kSpeechLevel = -15;

// The frequency test's keys: 1, 5, 9 and D, the keypad's diagonal, which
// holds every row and every column once.
constexpr int kFrequencyKeys = 4;
constexpr char frequency_key(int i) { return karven::key_at(5 * i); }

// The sweeps, by their place in make_sweeps().
enum SweepId { kFreq, kTwistLow, kTwistHigh, kLevelSweep, kDuration, kPause, kDropout, kNoise, kSweeps };

// Every sweep; quick: a few coarse steps and trials, to check the tool.
std::vector<Sweep> make_sweeps(bool quick);

}  // namespace karven::datasheet

#endif  // KARVEN_DATASHEET_RECEIVER_TESTS_H
