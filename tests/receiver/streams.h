// SPDX-License-Identifier: MIT
// Seeded random streams for the receiver tests: keys, noise, silence and
// loud stretches, in each of the receiver's input types, with the 8-bit
// samples karven-scan's conversion makes of them.
#ifndef KARVEN_TESTS_RECEIVER_STREAMS_H
#define KARVEN_TESTS_RECEIVER_STREAMS_H

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "dtmf_signal.h"
#include "karven_rx.h"

namespace rxtest {

enum class Input { s8, s16, f32, f64 };
constexpr int kInputKinds = 4;

inline const char* input_name(Input in) {
    switch (in) {
    case Input::s8: return "int8";
    case Input::s16: return "int16";
    case Input::f32: return "float";
    default: return "double";
    }
}

// One stream in its input type, and the reference 8-bit samples.
struct Stream {
    Input input = Input::s8;
    std::vector<int8_t> s8;
    std::vector<int16_t> s16;
    std::vector<float> f32;
    std::vector<double> f64;
    std::vector<int8_t> expected;  // what the filter bank must see
    uint64_t clipped = 0, not_a_number = 0;

    size_t size() const { return expected.size(); }

    // Feeds samples [from, from + n) to the receiver.
    int feed(karven_rx* rx, size_t from, size_t n) const {
        switch (input) {
        case Input::s8: return karven_rx_feed_s8(rx, n ? s8.data() + from : nullptr, n);
        case Input::s16: return karven_rx_feed_s16(rx, n ? s16.data() + from : nullptr, n);
        case Input::f32: return karven_rx_feed_float(rx, n ? f32.data() + from : nullptr, n);
        default: return karven_rx_feed_double(rx, n ? f64.data() + from : nullptr, n);
        }
    }
};

// A full-scale signal of `samples` samples: key tones at random levels
// (some loud enough to clip), noise, silence, and for the floating-point
// inputs an occasional NaN or infinity.
inline std::vector<double> random_signal(std::mt19937& rng, size_t samples, bool specials) {
    static const char keys[] = "0123456789*#ABCD";
    std::vector<double> x;
    x.reserve(samples);
    std::uniform_real_distribution<double> unit(0, 1);
    while (x.size() < samples) {
        const size_t len = 20 + rng() % 900;
        const int kind = static_cast<int>(rng() % 4);
        if (kind <= 1) {
            karven::common::SignalParams spec;
            spec.tone_ms = len / 8.0;
            spec.gap_ms = 0;
            spec.level_dbm0 = -40 + 45 * unit(rng);  // -40 .. +5 dBm0: the top clips
            spec.twist_db = -6 + 12 * unit(rng);
            spec.noise = kind == 1;
            spec.noise_dbm0 = -50 + 30 * unit(rng);
            spec.seed = rng();
            const std::vector<double> k = karven::common::generate_dtmf(std::string(1, keys[rng() % 16]), spec);
            x.insert(x.end(), k.begin(), k.end());
        } else if (kind == 2) {
            std::normal_distribution<double> g(0, std::pow(10.0, -3 * unit(rng)));
            for (size_t k = 0; k < len; ++k) x.push_back(g(rng));
        } else {
            x.insert(x.end(), len, 0.0);
        }
        if (specials && rng() % 8 == 0) {
            const double odd[] = {std::numeric_limits<double>::quiet_NaN(),
                                  std::numeric_limits<double>::infinity(),
                                  -std::numeric_limits<double>::infinity(), 1e30, -3.5, 127.5 / 128};
            x.push_back(odd[rng() % 6]);
        }
    }
    x.resize(samples);
    return x;
}

inline Stream make_stream(std::mt19937& rng, Input input, size_t samples) {
    Stream s;
    s.input = input;
    const std::vector<double> x = random_signal(rng, samples, input == Input::f32 || input == Input::f64);
    s.expected.resize(samples);
    for (size_t k = 0; k < samples; ++k) {
        double full = x[k];
        switch (input) {
        case Input::s8:
            s.s8.push_back(karven::common::to_s8(x[k]));
            full = s.s8.back() / 128.0;
            break;
        case Input::s16: {
            const double v = std::nearbyint(x[k] * 32768);
            s.s16.push_back(static_cast<int16_t>(v > 32767 ? 32767 : v < -32768 ? -32768 : v));
            full = s.s16.back() / 32768.0;
            break;
        }
        case Input::f32:
            s.f32.push_back(static_cast<float>(x[k]));
            full = s.f32.back();
            break;
        case Input::f64:
            s.f64.push_back(x[k]);
            break;
        }
        bool clip = false;
        s.expected[k] = karven::common::to_s8(full, &clip);
        if (full != full)
            ++s.not_a_number;
        else
            s.clipped += clip;
    }
    return s;
}

}  // namespace rxtest

#endif  // KARVEN_TESTS_RECEIVER_STREAMS_H
