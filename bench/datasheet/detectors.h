// SPDX-License-Identifier: MIT
// The receivers under test, fed the same full-scale signal: karven through
// libkarven-rx receivers, one on each key-press rule (the raw rule: the
// library's verdicts, debounced; the confirmed rule, karven-scan's
// default), and spandsp through its dtmf_rx digit callback.
#ifndef KARVEN_DATASHEET_DETECTORS_H
#define KARVEN_DATASHEET_DETECTORS_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "karven_rx.h"

struct dtmf_rx_state_s;

namespace karven::datasheet {

// A full-scale sample (+-1.0) as signed 16-bit for spandsp: x * 32768,
// rounded, clipped to -32768..32767.  The 8-bit counterpart for karven is
// karven::common::to_s8 (x * 128), so both receivers see the same level
// relative to their own full scale.
int16_t to_s16(double x, bool* clipped = nullptr);

// A receiver's settings for a rule (KARVEN_RX_RULE_RAW or
// KARVEN_RX_RULE_CONFIRMED), the defaults otherwise.
karven_rx_config karven_rule(int rule);

// Key presses found by karven in one stream.
class KarvenReceiver {
public:
    explicit KarvenReceiver(int rule);
    ~KarvenReceiver();
    KarvenReceiver(const KarvenReceiver&) = delete;
    KarvenReceiver& operator=(const KarvenReceiver&) = delete;

    void feed(const double* x, size_t n);
    // Completes the open block with silence; returns the keys pressed.
    const std::string& finish();
    // Samples clipped to 8 bits, NaN included.
    uint64_t clipped() const;

private:
    static void on_event(void* self, const karven_rx_event* e);
    karven_rx* rx_ = nullptr;
    std::string keys_;
};

// Digits reported by spandsp's dtmf_rx, default parameters.
class SpandspReceiver {
public:
    SpandspReceiver();
    ~SpandspReceiver();
    SpandspReceiver(const SpandspReceiver&) = delete;
    SpandspReceiver& operator=(const SpandspReceiver&) = delete;

    void feed(const double* x, size_t n);
    const std::string& finish() const { return keys_; }
    uint64_t clipped() const { return clipped_; }

private:
    static void on_digits(void* self, const char* digits, int len);
    dtmf_rx_state_s* rx_;
    std::string keys_;
    uint64_t clipped_ = 0;
};

}  // namespace karven::datasheet

#endif  // KARVEN_DATASHEET_DETECTORS_H
