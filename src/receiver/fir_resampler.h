// SPDX-License-Identifier: MIT
// The receiver's minimum-delay resampler (KARVEN_RX_RESAMPLE_MIN_DELAY): a
// time-domain polyphase FIR from the host's rate to 8000 Hz, written here
// rather than taken from libsoxr.  libsoxr's filter stages run on DFTs and
// hand out their output a DFT block at a time, and it takes no DFT smaller
// than 256 points: that block, not the filter, is most of the delay of its
// live recipe (up to 17.7 ms later reports than at 8000 Hz).  Here an output
// sample leaves as soon as the last input sample its filter reaches has
// come, about 1.5 ms after its time.
//
// The filter is a Kaiser-windowed sinc, linear phase, made for the rate
// when the receiver is created (the only allocation): passband to 2700 Hz
// (the tones end at 1633 Hz + 1.5 %), stopband from 4000 Hz (the output's
// Nyquist) at kStopbandDb, about 3 ms long at any input rate.  Below 8000 Hz
// it upsamples: the passband ends at 0.9 of the input's Nyquist (as the
// libsoxr recipes' there) and the stopband starts where the first image of
// the passband does.  The output's time is the input's: output sample k is
// the band-limited input at k / 8000 s, so positions need no correction;
// the filter's half length is latency only.
//
// Phases: where the rates' ratio in lowest terms is in:out with out at most
// kMaxExactPhases (48000: 6:1, one phase; 44100: 441:80), one row of taps
// per phase, exact.  Otherwise (8001 Hz: 8001:8000) kTablePhases + 1 rows,
// and each output interpolates linearly between the two rows around its
// phase (error below -80 dB).
#ifndef KARVEN_RECEIVER_FIR_RESAMPLER_H
#define KARVEN_RECEIVER_FIR_RESAMPLER_H

#include <cstddef>
#include <cstdint>

#include "karven_rx.h"

namespace karven {
namespace receiver {

class FirResampler {
public:
    static constexpr double kPassbandHz = KARVEN_RX_MIN_DELAY_PASSBAND_HZ;
    static constexpr double kStopbandHz = 4000;
    static constexpr double kStopbandDb = 66;  // the design's; measured at least 66 (fir_resampler_test)
    static constexpr uint64_t kMaxExactPhases = 256;
    static constexpr uint64_t kTablePhases = 128;

    // Makes the filter for a host rate other than 8000.  false: no memory.
    bool open(int rate);
    void close();
    bool ready() const { return taps_ != nullptr; }

    // Forgets the input: as if just opened.
    void restart();

    // Takes input from x[0..n) and writes the output it completes to
    // y[0..room); stops when y is full.  Returns the output written;
    // *used is the input taken.
    size_t process(const float* x, size_t n, float* y, size_t room, size_t* used);

    // Input samples an output waits for beyond its own time, at most.
    size_t lookahead() const { return ahead_; }

private:
    float output() const;
    void advance();

    float (*dot_)(const float*, const float*, size_t) = nullptr;  // fir_dot.h
    float* taps_ = nullptr;  // rows_ rows of length_ taps, oldest sample first
    // The input, the last length_ samples and up to kRun after them, the
    // oldest first: any output's taps lie in one piece.
    static constexpr size_t kRun = 1024;
    float* history_ = nullptr;
    size_t fill_ = 0;
    size_t length_ = 0;      // taps a row (a multiple of 8)
    size_t ahead_ = 0;       // the newest tap's input beyond the output's time
    uint64_t rows_ = 0;
    bool interpolate_ = false;
    uint64_t period_in_ = 1, period_out_ = 1;  // the rates' ratio in lowest terms
    size_t step_ = 0;                          // period_in_ / period_out_: whole inputs an output
    uint64_t step_phase_ = 0;                  // and the rest, in 1 / period_out_
    uint64_t written_ = 0;                     // input samples taken
    uint64_t next_ = 0;                        // the next output's time: next_ + phase_ / period_out_ input samples
    uint64_t phase_ = 0;
    size_t window_ = 0;  // where in history_ the next output's oldest tap is
};

}  // namespace receiver
}  // namespace karven

#endif  // KARVEN_RECEIVER_FIR_RESAMPLER_H
