// SPDX-License-Identifier: MIT
// The eight DTMF tones and the keypad they encode, and the sample and block
// rates: the one copy that the library, the tools, the test helpers, the
// benchmarks and the example all use (target karven_tone_table).  Only the
// independent reference model in tests/ keeps a copy of its own, on purpose.
//
// Readable from C as well, for the example host: in C the names are global
// and the table is a set of static constants.
#ifndef KARVEN_TONE_TABLE_H
#define KARVEN_TONE_TABLE_H

#include "karven.h"  // KARVEN_SAMPLE_RATE, KARVEN_BLOCK_SAMPLES (and <stdint.h>)

#ifdef __cplusplus
#define KARVEN_TABLE_CONST inline constexpr
namespace karven {
#else
#define KARVEN_TABLE_CONST static const
#endif

enum {
    kToneCount = 8,       // tone index 0..7, ascending frequency
    kLowGroupFirst = 0,   // 697..941 Hz: keypad rows
    kHighGroupFirst = 4,  // 1209..1633 Hz: keypad columns
    kGroupSize = 4,
    kKeyCount = 16
};

// Tone frequencies in Hz, by tone index.
KARVEN_TABLE_CONST int32_t tone_freq[kToneCount] = {697, 770, 852, 941, 1209, 1336, 1477, 1633};

// Key by low-group tone (row) and high-group tone minus 4 (column).
KARVEN_TABLE_CONST char key_map[kGroupSize][kGroupSize] = {
    {'1', '2', '3', 'A'},
    {'4', '5', '6', 'B'},
    {'7', '8', '9', 'C'},
    {'*', '0', '#', 'D'},
};

#ifdef __cplusplus

// Samples per second, and samples per block (one verdict each).
constexpr int32_t kSampleRate = KARVEN_SAMPLE_RATE;
constexpr int kBlockSamples = KARVEN_BLOCK_SAMPLES;
// Blocks per second (86.96...), and the length of one block (11.5 ms).
constexpr double kBlockRate = static_cast<double>(kSampleRate) / kBlockSamples;
constexpr double kBlockSeconds = static_cast<double>(kBlockSamples) / kSampleRate;

// The i-th key in keypad order, row by row: 1 2 3 A 4 5 6 B ... * 0 # D.
constexpr char key_at(int i) { return key_map[i / kGroupSize][i % kGroupSize]; }

// The keypad position of key (index into keypad order), or -1 for a
// character that is not a key.
constexpr int key_index(char key) {
    for (int i = 0; i < kKeyCount; ++i)
        if (key_at(i) == key) return i;
    return -1;
}

// A key's two tones in Hz; key must be a key (key_index(key) >= 0).
constexpr int32_t row_freq(char key) { return tone_freq[kLowGroupFirst + key_index(key) / kGroupSize]; }
constexpr int32_t column_freq(char key) { return tone_freq[kHighGroupFirst + key_index(key) % kGroupSize]; }

static_assert(key_at(0) == '1' && key_at(kKeyCount - 1) == 'D', "keypad order");
static_assert(row_freq('5') == 770 && column_freq('5') == 1336, "key 5 is 770 + 1336 Hz");

}  // namespace karven
#endif

#undef KARVEN_TABLE_CONST

#endif  // KARVEN_TONE_TABLE_H
