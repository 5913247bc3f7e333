// SPDX-License-Identifier: MIT
#include "detectors.h"

#include <cmath>
#include <cstdlib>
#include <cstdio>

#include <spandsp.h>

#include "dtmf_signal.h"

namespace karven::datasheet {

int16_t to_s16(double x, bool* clipped) {
    const double v = std::nearbyint(x * 32768);
    const bool clip = !(v >= -32768 && v <= 32767);
    if (clipped) *clipped = clip;
    if (!clip) return static_cast<int16_t>(v);
    return v > 0 ? 32767 : v < 0 ? -32768 : 0;
}

karven_rx_config karven_rule(int rule) {
    karven_rx_config c;
    karven_rx_config_init(&c);
    c.rule = rule;
    c.queue_events = 0;
    return c;
}

KarvenReceiver::KarvenReceiver(int rule) {
    karven_rx_config c = karven_rule(rule);
    c.on_event = &KarvenReceiver::on_event;
    c.event_user = this;
    const int st = karven_rx_create(&c, &rx_);
    if (st != KARVEN_RX_OK) {
        std::fprintf(stderr, "karven-datasheet: karven_rx_create: %s\n", karven_rx_strerror(st));
        std::exit(1);
    }
}

KarvenReceiver::~KarvenReceiver() { karven_rx_destroy(rx_); }

void KarvenReceiver::on_event(void* self, const karven_rx_event* e) {
    if (e->type == KARVEN_RX_PRESS_END) static_cast<KarvenReceiver*>(self)->keys_ += e->key;
}

void KarvenReceiver::feed(const double* x, size_t n) { karven_rx_feed_double(rx_, x, n); }

const std::string& KarvenReceiver::finish() {
    karven_rx_flush(rx_);
    return keys_;
}

uint64_t KarvenReceiver::clipped() const {
    karven_rx_stats st;
    karven_rx_get_stats(rx_, &st);
    return st.clipped + st.not_a_number;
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
