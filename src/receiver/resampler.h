// SPDX-License-Identifier: MIT
// A receiver's resampler: the host's rate to the filter bank's 8000 Hz,
// through libsoxr, loaded at run time (dlopen, LoadLibrary) by the receivers
// that need it.  Hosts at 8000 Hz, the most, never load it or its OpenMP
// runtime, the Windows DLL builds without it (Debian has no libsoxr for
// mingw; a host that wants other rates puts a libsoxr.dll beside it), and
// the package does not depend on it.
//
// libsoxr grows its buffers on the first calls after it is created.  So
// that feeding never allocates, libsoxr always takes pieces of the same
// length, and open() runs half a second of silence through it in such
// pieces: it then holds all it will hold.  The silence is whole periods of
// the rates' ratio, so the resampler is where a fresh one would be, and the
// output it still owes the silence is dropped as it comes.  restart() does
// the same in place of soxr_clear(), which would allocate.
//
// The minimum-delay recipe is the receiver's own filter (fir_resampler.h)
// behind the same calls: it needs no libsoxr, no priming (it starts from
// silence, where a fresh one is) and takes the host's buffers as they come.
#ifndef KARVEN_RECEIVER_RESAMPLER_H
#define KARVEN_RECEIVER_RESAMPLER_H

#include <cstddef>
#include <cstdint>
#include <stdint.h>

#include "fir_resampler.h"

namespace karven {
namespace receiver {

// Input samples libsoxr takes at a time (choose_piece()).
constexpr size_t kMaxPiece = 64;
constexpr size_t kMinPiece = 16;
// Room for the output of one piece: at most 2 samples out for one in (4000
// Hz in), and what libsoxr had held back.
constexpr size_t kResampleOut = 2048;

struct SoxrLibrary;  // the loaded library and its entry points

class Resampler {
public:
    // Output sink: called with each run of 8 kHz samples; returns false to
    // stop (the receiver's own error).
    using Sink = bool (*)(void* context, const float* y, size_t n);

    // 0, or KARVEN_RX_ERESAMPLER / KARVEN_RX_ENOMEM.  recipe is
    // KARVEN_RX_RESAMPLE_LIVE, _HQ or _MIN_DELAY.  Holds nothing on failure.
    int open(int rate, int recipe);
    void close();
    bool active() const { return soxr_ != nullptr || fir_.ready(); }

    // Starts over as if just opened, without allocating.  0 or an error.
    int restart();

    // Resamples x[0..n) (finite, |x| <= 4); the 8 kHz output goes to sink.
    // 0, or KARVEN_RX_ERESAMPLER.
    int push(const float* x, size_t n, Sink sink, void* context);

    // Pushes silence until every output sample owed to the input so far is
    // out, then until wanted(context) more samples are (the rest of the
    // filter bank's open block); output beyond that is held for the next
    // push.  Returns the host samples of silence pushed, or sets *error.
    uint64_t drain(Sink sink, void* context, size_t (*wanted)(void* context), int* error);

    // A position in the 8 kHz stream as one in the host's, rounded.
    uint64_t to_host(uint64_t position) const {
        return (position * static_cast<uint64_t>(rate_) + 4000) / 8000;
    }

private:
    void choose_piece();
    int prime();
    uint64_t owed(uint64_t in) const;
    int run(const float* x, Sink sink, void* context);
    int run_fir(const float* x, size_t n, Sink sink, void* context);
    bool deliver(const float* y, size_t n, Sink sink, void* context);

    SoxrLibrary* library_ = nullptr;
    void* soxr_ = nullptr;
    FirResampler fir_;  // the minimum-delay recipe, in soxr_'s place
    int rate_ = 8000;
    uint64_t period_in_ = 1, period_out_ = 1;  // the rates' ratio in lowest terms
    size_t piece_ = kMaxPiece;
    bool aligned_ = true;  // the priming ends on a whole period
    float stage_[kMaxPiece];  // the host's samples until a piece is whole
    size_t staged_ = 0;
    uint64_t in_total_ = 0, out_total_ = 0;    // since open, priming included
    uint64_t skip_ = 0;                        // output owed to the priming, to drop
    size_t room_ = SIZE_MAX;                   // while draining: output the sink still takes
    float out_[kResampleOut];
    float held_[kResampleOut];  // output beyond the drain's, for the next push
    size_t held_count_ = 0;
};

}  // namespace receiver
}  // namespace karven

#endif  // KARVEN_RECEIVER_RESAMPLER_H
