// SPDX-License-Identifier: MIT
// A straightforward model of the decoder, written from the algorithm's
// description and sharing no code with the library.  Tests compare the
// library against it sample by sample.
#ifndef KARVEN_TESTS_REFERENCE_MODEL_H
#define KARVEN_TESTS_REFERENCE_MODEL_H

#include <cmath>
#include <cstdint>

namespace ref {

// Its own copy of the tones and the keypad, on purpose: everything else uses
// src/analysis/tone_table.h, and a fault there must not reach the model too.
inline const int kFreq[8] = {697, 770, 852, 941, 1209, 1336, 1477, 1633};
inline const char kKeys[] = "123A456B789C*0#D";

// Wraps to 32 bits the way two's-complement hardware does.
inline int32_t w32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

inline int32_t coefficient(int i) {
    double c = std::cos(kFreq[i] * 6.283185308 / 8000);
    return static_cast<int32_t>((c + c) * 16383);
}

// Returns the key character, or 0 when the block holds no key.
inline char classify(const int32_t* e) {
    int row = 0, col = 4;
    int32_t best = 0;
    for (int i = 0; i < 4; ++i)
        if (e[i] > best) best = e[i], row = i;
    best = 0;
    for (int i = 4; i < 8; ++i)
        if (e[i] > best) best = e[i], col = i;
    if (e[row] < 1500 || e[col] < 1500) return 0;
    int peak = row;
    if (e[col] > e[row]) {
        peak = col;
        if (e[row] < e[col] / 8) return 0;
    } else if (e[col] < e[row] / 16) {
        return 0;
    }
    int32_t limit = e[peak] - e[peak] / 4;
    int n = 0;
    for (int i = 0; i < 8; ++i) n += e[i] > limit;
    if (n > 2) return 0;
    return kKeys[row * 4 + col - 4];
}

struct Decoder {
    int32_t coeff[8], q1[8] = {}, q2[8] = {}, energy[8] = {};
    int count = 0;
    char verdict = 0;

    Decoder() { init(); }
    void init() {
        for (int i = 0; i < 8; ++i) coeff[i] = coefficient(i);
        count = 0;
    }
    char step(int8_t x) {
        ++count;
        for (int i = 0; i < 8; ++i) {
            int32_t p = w32(int64_t(coeff[i]) * q1[i]);
            int32_t t = w32(int64_t(p / 16384) - q2[i] + x);
            q2[i] = q1[i];
            q1[i] = t;
        }
        verdict = 0;
        if (count == 92) {
            verdict = 1;
            for (int i = 0; i < 8; ++i) {
                // The triple product wraps at 64 bits; unsigned keeps that defined.
                uint64_t u = uint64_t(int64_t(coeff[i]) * q1[i]) * uint64_t(int64_t(q2[i]));
                int64_t cross = static_cast<int64_t>(u) / 16384;
                energy[i] = w32(int64_t(w32(int64_t(q1[i]) * q1[i])) +
                                w32(int64_t(q2[i]) * q2[i]) - w32(cross));
                q1[i] = q2[i] = 0;
            }
            if (char k = classify(energy)) verdict = k;
            count = 0;
        }
        return verdict;
    }
};

}  // namespace ref

#endif  // KARVEN_TESTS_REFERENCE_MODEL_H
