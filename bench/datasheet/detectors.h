// SPDX-License-Identifier: MIT
// The two receivers under test, fed the same full-scale signal: karven
// through the real library and karven-scan's default key-press rule,
// spandsp through its dtmf_rx digit callback.
#ifndef KARVEN_DATASHEET_DETECTORS_H
#define KARVEN_DATASHEET_DETECTORS_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "debounce.h"

struct dtmf_rx_state_s;

namespace karven::datasheet {

// A full-scale sample (+-1.0) as signed 16-bit for spandsp: x * 32768,
// rounded, clipped to -32768..32767.  The 8-bit counterpart for karven is
// karven::common::to_s8 (x * 128), so both receivers see the same level
// relative to their own full scale.
int16_t to_s16(double x, bool* clipped = nullptr);

// Key presses found by karven in one stream.  The library has one decoder
// per process: a receiver must be finished before the next one feeds, and
// finish() leaves the decoder at a block boundary with cleared resonators.
class KarvenReceiver {
public:
    void feed(const double* x, size_t n);
    // Completes the open block with silence; returns the keys pressed.
    const std::string& finish();
    uint64_t clipped() const { return clipped_; }

private:
    void verdict(char v);
    karven::common::Debouncer debouncer_;
    std::string keys_;
    uint64_t clipped_ = 0;
    int fill_ = 0;  // samples in the library's open block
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
