// SPDX-License-Identifier: MIT
#include "detectors.h"

#include <cmath>
#include <cstdlib>
#include <cstdio>

#include <spandsp.h>

#include "dtmf_signal.h"
#include "karven.h"

namespace karven::datasheet {

int16_t to_s16(double x, bool* clipped) {
    const double v = std::nearbyint(x * 32768);
    const bool clip = !(v >= -32768 && v <= 32767);
    if (clipped) *clipped = clip;
    if (!clip) return static_cast<int16_t>(v);
    return v > 0 ? 32767 : v < 0 ? -32768 : 0;
}

void KarvenReceiver::verdict(char v) {
    karven::common::Press p;
    if (debouncer_.push(v, p)) keys_ += p.key;
}

void KarvenReceiver::feed(const double* x, size_t n) {
    for (size_t k = 0; k < n; ++k) {
        bool clip;
        const char v = decode_dtmf(karven::common::to_s8(x[k], &clip));
        clipped_ += clip;
        if (v) {
            fill_ = 0;
            verdict(v);
        } else {
            ++fill_;
        }
    }
}

const std::string& KarvenReceiver::finish() {
    while (fill_ != 0) {
        const char v = decode_dtmf(0);
        if (v) {
            fill_ = 0;
            verdict(v);
        } else {
            ++fill_;
        }
    }
    karven::common::Press p;
    if (debouncer_.finish(p)) keys_ += p.key;
    return keys_;
}

SpandspReceiver::SpandspReceiver() : rx_(dtmf_rx_init(nullptr, &SpandspReceiver::on_digits, this)) {
    if (!rx_) {
        std::fprintf(stderr, "karven-datasheet: spandsp: dtmf_rx_init failed\n");
        std::exit(1);
    }
}

SpandspReceiver::~SpandspReceiver() { dtmf_rx_free(rx_); }

void SpandspReceiver::on_digits(void* self, const char* digits, int len) {
    static_cast<SpandspReceiver*>(self)->keys_.append(digits, static_cast<size_t>(len));
}

void SpandspReceiver::feed(const double* x, size_t n) {
    // 20 ms chunks, as a telephony host hands them over.
    int16_t buf[160];
    while (n > 0) {
        const size_t m = n < 160 ? n : 160;
        for (size_t k = 0; k < m; ++k) {
            bool clip;
            buf[k] = to_s16(x[k], &clip);
            clipped_ += clip;
        }
        dtmf_rx(rx_, buf, static_cast<int>(m));
        x += m;
        n -= m;
    }
}

}  // namespace karven::datasheet
