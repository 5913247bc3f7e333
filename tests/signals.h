// SPDX-License-Identifier: MIT
// Test signals: DTMF pairs and a seeded random generator.
#ifndef KARVEN_TESTS_SIGNALS_H
#define KARVEN_TESTS_SIGNALS_H

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "tone_table.h"

namespace sig {

inline int8_t clip8(double v) {
    long r = std::lround(v);
    return static_cast<int8_t>(r > 127 ? 127 : r < -128 ? -128 : r);
}

// n samples of the given tones (Hz) with the given peak amplitudes.
inline std::vector<int8_t> tones(std::initializer_list<double> freqs, double amp, int n,
                                 int phase = 0) {
    std::vector<int8_t> out(n);
    for (int k = 0; k < n; ++k) {
        double s = 0;
        for (double f : freqs) s += amp * std::sin(2 * M_PI * f * (k + phase) / karven::kSampleRate);
        out[k] = clip8(s);
    }
    return out;
}

// The two frequencies of a keypad character.
inline bool key_freqs(char key, double& low, double& high) {
    if (karven::key_index(key) < 0) return false;
    low = karven::row_freq(key);
    high = karven::column_freq(key);
    return true;
}

inline std::vector<int8_t> key(char k, double amp, int n, int phase = 0) {
    double lo = 0, hi = 0;
    key_freqs(k, lo, hi);
    return tones({lo, hi}, amp, n, phase);
}

// Seed for random tests: KARVEN_TEST_SEED overrides the fixed default, so a
// failure printed with its seed can be replayed.
inline uint32_t test_seed(uint32_t fallback = 20261222u) {
    const char* s = std::getenv("KARVEN_TEST_SEED");
    return s ? static_cast<uint32_t>(std::strtoul(s, nullptr, 0)) : fallback;
}

}  // namespace sig

#endif  // KARVEN_TESTS_SIGNALS_H
