// SPDX-License-Identifier: MIT
// The confirmed rule's measurements of the samples: what a stretch of a
// press holds, for the rule (confirmer.h) to judge.  Nothing here keeps
// state between calls or allocates; the tables are made once a process and
// shared by every instance.
//
//   - Tones: the two tones of a key over two blocks (23 ms, the resolution
//     that parts a tone from a voice's neighbouring harmonics), each from
//     its nominal bin and one bin either side through a Hann window: its
//     power and its offset from nominal.  A bound of the powers from the
//     nominal bins alone costs a third of that.
//   - Spectrum: three blocks (35 ms, fine enough to part a voice's
//     harmonics from a tone) from 250 Hz to 3500 Hz a bin (29 Hz) apart:
//     the share of the band's energy within 87 Hz of the two tones, the
//     weaker tone against the strongest other component (purity, dB), and
//     the tones' offsets again from these finer bins.  Lower bounds of
//     purity and share from far fewer bins come first, as they settle most
//     real presses.
#ifndef KARVEN_CONFIRM_MEASURE_H
#define KARVEN_CONFIRM_MEASURE_H

#include "../analysis/tone_table.h"
#include "goertzel.h"

namespace karven {
namespace confirm {

struct MeasureTables;

class Measurements {
public:
    static constexpr int kBlock = kBlockSamples;
    static constexpr int kSpectrumSamples = 3 * kBlock;
    // Rows of the nominal bins for both tones (cosine and sine of each).
    static constexpr int kNominalRows = 2 * kFewRows;

    explicit Measurements(const GoertzelKernels& kernels);

    // The sum of squares of n samples.
    float energy(const float* x, int n) const { return kernels_->energy(x, n); }
    // The sum of squares of a block's samples less what a parabola fitted
    // to them holds (least squares): a DC offset, and most of a mains hum,
    // which changes little over a block, go; the tones lose almost nothing
    // (a 697 Hz tone makes eight periods a block).
    float ac_energy(const float* block) const;

    // The key's two tones over `before` then `block` (kBlock samples each;
    // before null for silence).  row and col are the key's (0..3).
    // nominal_rows(): the nominal bins' rows, which give power_bound(), a
    // bound of the powers at least as large as tones() measures, and which
    // tones() then takes instead of computing them again (null: it does).
    void nominal_rows(const float* before, const float* block, int row, int col, float* nominal) const;
    static void power_bound(const float* nominal, float* bound);
    // power: mean square of the low- and high-group tone; offset: their
    // deviation from nominal, as a fraction.
    void tones(const float* before, const float* block, int row, int col, const float* nominal, float* power,
               float* offset) const;

    // The spectrum's windowed samples from its three blocks, oldest first
    // (null for silence).
    void spectrum_samples(const float* const blocks[3], float* y) const;
    // hz: the two tones' frequencies as measured.  Lower bounds of the
    // spectrum's purity and band share, and the tones' offsets from nominal
    // as spectrum() finds them (but for rounding, and a peak at the zone's
    // edge); false if they cannot be had.
    bool spectrum_bounds(const float* y, const double hz[2], int row, int col, double& purity, double& band_share,
                         double& fine_offset) const;
    // The spectrum's measures; fine_offset is the larger of the two tones'
    // offsets from nominal (row and col) on its finer bins, 1 where a tone
    // has no peak; local_purity the weaker of each tone against the
    // strongest component within 290 Hz of it (past 87 Hz), in dB.
    void spectrum(const float* y, const double hz[2], int row, int col, double& purity, double& band_share,
                  double& fine_offset, double& local_purity) const;

private:
    void tone_rows(const float* before, const float* block, int row, int col, int first, int rows,
                   float* out) const;

    const GoertzelKernels* kernels_;
    const MeasureTables* tables_;
};

}  // namespace confirm
}  // namespace karven

#endif  // KARVEN_CONFIRM_MEASURE_H
