// SPDX-License-Identifier: MIT
// The signal every per-sample benchmark decodes: the same on Linux and in
// the Windows DLL's benchmark.
#ifndef KARVEN_BENCH_SIGNAL_H
#define KARVEN_BENCH_SIGNAL_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tone_table.h"

namespace bench {

constexpr double kTwoPi = 6.283185307179586;

// 160 and 92 both divide the length, so every decoder sees whole calls and
// whole blocks in every pass: 4 x 3680 samples, 1.84 s of audio.
constexpr size_t kSamples = 4 * 3680;

// The sixteen keys in turn, 50 ms each with 40 ms pauses, over light noise:
// a dialled sequence as a line would carry it.
struct Signal {
    std::vector<int8_t> pcm8;
    std::vector<int16_t> pcm16;  // the same samples, scaled for spandsp

    Signal() : pcm8(kSamples), pcm16(kSamples) {
        uint32_t noise = 12345;
        for (size_t n = 0; n < kSamples; ++n) {
            const size_t slot = n / 720, in_slot = n % 720;  // 90 ms per key
            const char key = karven::key_at(static_cast<int>(slot % karven::kKeyCount));
            double s = 0;
            if (in_slot < 400) {
                const double t = static_cast<double>(n) / karven::kSampleRate;
                s = 40 * std::sin(kTwoPi * karven::row_freq(key) * t) +
                    36 * std::sin(kTwoPi * karven::column_freq(key) * t);
            }
            noise = noise * 1664525u + 1013904223u;
            s += static_cast<int>(noise >> 29) - 4;  // -4..3
            const long r = std::lround(s);
            pcm8[n] = static_cast<int8_t>(std::clamp(r, -128L, 127L));
            pcm16[n] = static_cast<int16_t>(pcm8[n] * 256);
        }
    }
};

inline const Signal& signal() {
    static const Signal s;
    return s;
}

}  // namespace bench

#endif  // KARVEN_BENCH_SIGNAL_H
