// SPDX-License-Identifier: MIT
// The eight DTMF tones and the keypad they encode.
#ifndef KARVEN_TONE_TABLE_H
#define KARVEN_TONE_TABLE_H

#include <cstdint>

namespace karven {

constexpr int kToneCount = 8;      // tone index 0..7, ascending frequency
constexpr int kLowGroupFirst = 0;  // 697..941 Hz: keypad rows
constexpr int kHighGroupFirst = 4; // 1209..1633 Hz: keypad columns
constexpr int kGroupSize = 4;

constexpr int32_t kSampleRate = 8000;
constexpr int kBlockSamples = 92;

// Tone frequencies in Hz, by tone index.
extern const int32_t tone_freq[kToneCount];

// Key by low-group tone (row) and high-group tone minus 4 (column).
extern const char key_map[kGroupSize][kGroupSize];

}  // namespace karven

#endif  // KARVEN_TONE_TABLE_H
