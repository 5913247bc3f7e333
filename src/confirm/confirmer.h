// SPDX-License-Identifier: MIT
// The confirmed rule: key presses that the library's block verdicts find and
// the receiver's own measurements on the same samples agree with.
//
// The receiver writes each block's 92 samples in full scale (+-1.0, before
// the 8-bit conversion that the filter bank takes) into the store as they
// come (samples_at(), a buffer's worth at a time), and once the block is
// complete hands over the library's verdict for it and the block's index
// from the stream's start.
// Events may come later than the block that decides them (a press's end is
// known only once the pause has lasted long enough); finish() delivers what
// is still open.  Fixed-size state: nothing here allocates.
//
// What a press must show, besides a run of min_blocks verdicts with its key.
// The tones are measured over two blocks (23 ms) at a time, between the
// filter bank's bins; the steadiest of these measurements count (less a
// burst at a tone's start that stands out alone, as GSM 06.10 makes):
//   - both tones at least threshold_dbm0, with the high-group tone at most
//     twist_db above the low-group one and at most reverse_twist_db below
//     (past kSteepTwistDb only with a clean spectrum, below);
//   - each tone within kMaxOffset of its nominal frequency (or up to
//     kMaxOffsetWide, if one clean spectrum finds them within kMaxOffsetNear,
//     or any within kOnFrequency);
//   - the two tones hold at least kMinToneShare of the energy (or
//     kOnFrequencyToneShare, if within kOnFrequencyMeasured of nominal and
//     passed on frequency, below);
//   - in the spectrum of three blocks (35 ms, fine enough to part a voice's
//     harmonics from a tone), at least kMinBandShare of the energy between
//     250 Hz and 3500 Hz lies within 87 Hz of the two tones, and no other
//     component comes within kMinPurityDb of the weaker tone.  Below
//     kCleanBandShare the tones must also lie within kMaxOffsetImpure of
//     nominal, as measured or on that finer spectrum: an impure tone that
//     is also off frequency is most likely a voice's harmonic or an
//     instrument's note; beyond kMaxOffsetNear they must be cleaner still
//     (kOffBandShare, kOffPurityDb).  Tones on nominal to kOnFrequency pass
//     with less (kOnFrequencyBandShare, kOnFrequencyPurityDb).  The
//     spectra of the strongest measurements pool; weaker ones (down to
//     kSpectrumAlone of the strongest) may pass each on its own.  A press
//     whose high-group tone is held over three measurements (on nominal and
//     at one level, as speech over a key leaves it) passes with less of the
//     band and a less exact low-group tone;
//   - tone for at least min_tone_ms, measured at sample resolution from the
//     energy of the partly filled blocks at either end against that of the
//     blocks between.
// A long press that fails on these is judged once more on its measurements
// past the onset alone.
// A gap in the verdicts ends the press once the measured pause reaches
// min_pause_ms; shorter interruptions are bridged.
#ifndef KARVEN_CONFIRM_CONFIRMER_H
#define KARVEN_CONFIRM_CONFIRMER_H

#include <cstddef>
#include <cstdint>

#include "../analysis/tone_table.h"
#include "../receiver/press_events.h"
#include "goertzel.h"
#include "measure.h"

namespace karven {
namespace confirm {

// The knobs, as the receiver's config holds them.
struct Settings {
    double threshold_dbm0;
    double twist_db;
    double reverse_twist_db;
    double min_tone_ms;
    double min_pause_ms;
    int min_blocks;
    int gap_blocks;
};

// The defaults: with them every ITU-T Q.24 row passes with a margin
// (levels down to -25 dBm0 and twist +4 / -8 dB accepted, 40 ms tones found
// and 23 ms ones not, a 40 ms pause separates and a 10 ms break is bridged).
// The twist allowed either way is wider than Q.24 asks: G.723.1 and GSM
// 06.10 raise the high-group tone of some keys by 9 dB against the low one
// (at 6 dB, G.723.1 lost 4 keys of 600 at 70/70 ms, and µ-law, GSM, µ-law
// 59 more at 50/50), GSM lowers others by 10.6 dB (at 10 dB reverse twist,
// 2 more lost at 50/50), and the TUNE talk-off corpora gained no false key.
// µ-law, GSM, µ-law raises the high-group tone of some keys (4 and 9 most)
// by 10 to 15 dB: past kSteepTwistDb the spectrum must be clean (at 10 dB,
// 18 more of 600 lost at 50/50).  On clean tones the library's verdicts
// bound the twist more tightly.
constexpr double kDefaultThresholdDbm0 = -33;
constexpr double kDefaultTwistDb = 15;
constexpr double kDefaultReverseTwistDb = 12;
constexpr double kDefaultMinToneMs = 30;
constexpr double kDefaultMinPauseMs = 25;
Settings default_settings();

// The bounds of the measurements, chosen on talk-off corpora of synthetic
// speech and game music and on key sequences through codecs and mixes
// (bench/talkoff_corpus.sh and bench/confirm_eval.cpp), then checked on
// voices, languages and soundtracks left out of the choice.  The weakest
// real keys come from GSM 06.10 (the tones hold as little as 60 % of the
// energy, their level varies by several dB from block to block) and from
// speech or music mixed in 10 dB below the tones (the band share falls to
// 83 %, on frequency).
constexpr double kMinToneShare = 0.6;
constexpr double kMinBandShare = 0.8;
constexpr double kCleanBandShare = 0.9;
constexpr double kMinPurityDb = 3;
// As fractions of the nominal frequency: Q.24 asks for 1.5 % accepted and
// 3.5 % rejected.
constexpr double kMaxOffset = 0.02;
constexpr double kMaxOffsetImpure = 0.005;
// Tones measured up to kMaxOffsetWide off pass if the finer spectrum finds
// them within kMaxOffsetNear (see measurements_agree()).
constexpr double kMaxOffsetWide = 0.03;
// A tone more than kMaxOffsetNear off nominal (on both measures) must be
// clean: at least kOffBandShare of the band and kOffPurityDb above any other
// component, and within kMaxOffset on the finer spectrum too.  Generators
// keep a key's tones well within 1 %, and most codecs do; the voiced speech
// and music that pass the other tests mostly sit 1.5 % to 2 % off, with 90 %
// to 93 % of the band and something else 4 to 10 dB below the weaker tone.
// GSM 06.10 moves some keys' tones 1 % to 1.5 % (93 % to 95 % of the band,
// purity over 15 dB).  Q.24's 1.5 % rows are clean tones, or tones in white
// noise (20 dB S/N: share 0.99, purity over 20 dB).
constexpr double kMaxOffsetNear = 0.01;
constexpr double kOffBandShare = 0.92;
constexpr double kOffPurityDb = 12;
// Twist (high group above low) past kSteepTwistDb, up to the twist knob,
// passes only as clean as a tone off nominal must be (kOffBandShare of the
// band, kOffPurityDb of purity).
constexpr double kSteepTwistDb = 10;
// Tones within kOnFrequency of nominal on the finer spectrum (both of them:
// 0.7 Hz at 697 Hz) and within kMaxOffsetNear as measured need only
// kOnFrequencyBandShare of the band and to stand kOnFrequencyPurityDb above
// any other component: speech or music 6 dB below one tone leaves a real key's tones that
// exact (within 0.05 % mostly) with as little as 65 % of the band, where a
// voice's harmonics or an instrument's notes seldom meet both nominal
// frequencies so closely, while it pulls the tone measurement's estimate
// (up to 0.7 %).
constexpr double kOnFrequency = 0.001;
// Speech mixed in 6 dB below one tone leaves a real key's tones as little
// as kOnFrequencyToneShare of the energy at times, its loudest syllables
// over the key; such a press goes on to the spectrum only with both tones
// measured within kOnFrequencyMeasured of nominal, and passes only as on
// frequency.
constexpr double kOnFrequencyToneShare = 0.35;
constexpr double kOnFrequencyMeasured = 0.002;
constexpr double kOnFrequencyBandShare = 0.6;
// Or, on frequency so, kLocalBandShare of the band and each tone
// kLocalPurityDb above anything within 290 Hz of it.
constexpr double kLocalBandShare = 0.4;
constexpr double kLocalPurityDb = 6;
constexpr double kOnFrequencyPurityDb = 0;

// Whether every knob is in its range.
bool settings_valid(const Settings& settings);

class Confirmer {
public:
    // kernels: the spectrum kernels to run (the fastest by default; they all
    // give the same results).
    explicit Confirmer(const GoertzelKernels& kernels = best_goertzel());
    // Takes the settings (settings_valid must hold) and starts over.
    void configure(const Settings& settings);
    // Starts over with the same settings.
    void reset();
    // One completed block, whose 92 samples the caller has written to
    // block_samples(block).
    void push_block(char verdict, uint64_t block, const Sink& sink);
    // Where the samples of a block that is yet to be pushed go: the caller
    // may fill them as they come.  The slot serves until kSampleSlots - 1
    // later blocks have been pushed.
    float* block_samples(uint64_t block) { return samples_ + block % kSampleSlots * kBlock; }
    // The slots follow one another round a ring: where sample `offset` of
    // block `block` goes (offset < kBlock), with room for `room` floats
    // there before the ring starts again at ring_start().  A stretch of a
    // stream's samples can so be written in at most two pieces.
    float* samples_at(uint64_t block, int offset, size_t& room) {
        const size_t at = block % kSampleSlots * kBlock + static_cast<size_t>(offset);
        room = kSampleSlots * kBlock - at;
        return samples_ + at;
    }
    float* ring_start() { return samples_; }
    // The stream has ended after the last pushed block: ends an open press.
    void finish(const Sink& sink);

    static constexpr int kBlock = kBlockSamples;
    static constexpr int kSpectrumSamples = Measurements::kSpectrumSamples;
    // Blocks whose samples are kept: the history's, the block being filled,
    // and more, so that filling one never overwrites a sample still read.
    static constexpr int kSampleSlots = 16;

private:
    // What one block showed.  Tone fields are for the key of its verdict,
    // measured over this block and the one before it (23 ms: the
    // resolution that parts a tone from a voice's neighbouring harmonics),
    // once a check first needs them: most key verdicts never get that far.
    struct BlockInfo {
        char key = 0;        // verdict's key, 0 for none
        // Sum of squares less a DC offset and a mains hum
        // (Measurements::ac_energy()); kUnknown until a press needs it:
        // most blocks lie far from any key verdict (energy_of()).
        mutable float energy = 0;
        bool tones_known = false;  // the three tone fields below are measured
        float pair_energy = 0;     // sum of squares of the two blocks measured
        float power[2] = {0, 0};   // mean square of the low- and high-group tone
        float offset[2] = {0, 0};  // their deviation from nominal, as a fraction
        bool bound_known = false;      // the two fields below are measured
        float power_bound[2] = {0, 0};  // at least power[], from the nominal bins alone
        float nominal[Measurements::kNominalRows] = {0, 0, 0, 0};  // those bins' rows, as the rows kernel gave them
        uint64_t block = 0;
        // The spectrum's measures, once computed (see spectrum()).
        mutable bool spectrum_known = false;
        mutable float purity = 0, band_share = 0, fine_offset = 0, local_purity = 0;
        // The tones' offset from the bins near them alone (spectrum_bounds()),
        // -1 until known.
        mutable float zone_offset = -1;
    };
    static constexpr int kHistory = 8;     // blocks kept: a new press's first blocks
    static_assert(kSampleSlots > kHistory, "a block is filled while the history's are read");
    static constexpr int kTrack = 64;      // a press's blocks whose energy is kept
    static constexpr int kWindow = 4;      // key blocks the tone measurements pool

    static constexpr float kUnknown = -1;
    // A history block's energy, measured on the first call.
    float energy_of(const BlockInfo& info) const;
    // Fills info with the block and its key if the verdict is one; its
    // energy where `now` (a press is open or starts).
    void measure(BlockInfo& info, uint64_t block, char key, bool now) const;
    // The tone fields of a key block, from its samples and those of the
    // block before it, which the history must still hold.
    void measure_tones(BlockInfo& info) const;
    // power_bound, for a third of the cost of measure_tones().
    void measure_bound(BlockInfo& info) const;
    // The samples of the block before a measurement's; null for silence.
    const float* samples_before(const BlockInfo& info) const;
    // The windowed samples of a measurement's spectrum; false if the
    // history no longer holds its block.
    bool spectrum_samples(const BlockInfo& info, float* y) const;
    // Lower bounds of the spectrum's purity and band share, from far fewer
    // bins; false if they cannot be had.
    bool spectrum_bounds(const BlockInfo& info, const float* y, double& purity, double& band_share) const;
    bool spectrum(const BlockInfo& info, const float* y, double& purity, double& band_share) const;
    const BlockInfo* history(uint64_t block) const;
    void open(char key, uint64_t first, uint64_t now);
    void add_to_press(const BlockInfo& info, uint64_t block);
    float reference() const;
    bool is_key_block(uint64_t block) const;
    float coverage(uint64_t block) const;
    bool tone_long_enough() const;
    // past_onset: judged without the measurement of the press's onset.
    bool measurements_agree(bool past_onset);
    void try_confirm(const Sink& sink);
    void close(const Sink& sink);

    Settings settings_{};
    double min_tone_samples_ = 0, min_pause_samples_ = 0;
    int hard_gap_ = 0;  // blocks without the key that end a press whatever the energy

    Measurements measure_;

    BlockInfo hist_[kHistory];
    uint64_t hist_block_[kHistory];  // the block each slot holds
    float samples_[kSampleSlots * kBlock];  // block b's samples in slot b % kSampleSlots
    const float* samples_of(uint64_t block) const { return samples_ + block % kSampleSlots * kBlock; }

    // The run of equal key verdicts ending at the newest block.
    char run_key_ = 0;
    uint64_t run_start_ = 0, run_len_ = 0;

    // The open press (candidate until confirmed).
    char key_ = 0;
    uint64_t first_ = 0;      // its first block with the key
    uint64_t last_key_ = 0;   // its newest block with the key
    uint64_t longest_run_ = 0, cur_run_ = 0;
    float track_[kTrack];     // energy of blocks first_ - 1, first_, ...
    uint64_t tracked_ = 0;    // blocks in track_ (first_ - 1 included)
    uint64_t track_key_ = 0;  // bit i: track_[i] is a block with the key
    float full_ = 0;          // energy of its fullest key block
    double inner_sum_ = 0;    // energy of its key blocks between two others
    int inner_count_ = 0;
    BlockInfo win_[kWindow];  // its newest key blocks
    int win_len_ = 0, win_next_ = 0;
    int gap_run_ = 0;         // blocks without the key since last_key_
    double pause_ = 0;        // samples without tone since the tone last was there
    bool confirmed_ = false;
    bool disagreed_ = false;  // the measurements of the window as it is now do not agree
    uint64_t start_ = 0;      // onset sample, once confirmed
};

}  // namespace confirm
}  // namespace karven

#endif  // KARVEN_CONFIRM_CONFIRMER_H
