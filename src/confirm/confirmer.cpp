// SPDX-License-Identifier: MIT
#include "confirmer.h"

#include <cmath>

#include "tone_table.h"

namespace karven {
namespace confirm {

namespace {

constexpr int N = Confirmer::kBlock;
constexpr int M = 2 * N;  // samples of a tone measurement
// Mean square of a 0 dBm0 sine in full scale: its peak is 3.14 dB below
// full scale (the G.711 digital milliwatt).
const double kDbm0Power = 0.5 * std::pow(10.0, -3.14 / 10);
constexpr uint64_t kNoBlock = ~uint64_t{0};

bool is_key(char v) { return v != 0 && v != 1; }

// Row and column (0..3) of a key; false for anything else.
bool key_tones(char key, int& row, int& col) {
    const int i = key_index(key);
    row = i / kGroupSize;
    col = i % kGroupSize;
    return i >= 0;
}

// Share of the strongest measurement's tone power, and of its energy, that
// makes one steady, for the tones' share, frequency and level; and share of
// the strongest tone power or of the fullest energy that gets a measurement's
// spectrum taken (codecs such as GSM make the tone's energy vary from block
// to block, and the cleanest spectrum counts).
constexpr float kSteady = 0.9f;
constexpr float kSpectrumSteady = 0.75f;
// A measurement weaker than that, down to kSpectrumAlone of the strongest
// tones or the fullest energy, may still confirm the press, if its spectrum
// passes on its own: through GSM 06.10 (more so after G.711) a tone's first
// blocks are the strongest and the most distorted, and the steady tone after
// them a third weaker.
constexpr float kSpectrumAlone = 0.4f;
// The next strongest tones of a measurement left out as a burst are at most
// this share of its own (see measurements_agree()).
constexpr float kOutlier = 0.75f;
// Verdicts in a row that a press needs for the reliefs of kOnFrequencyToneShare
// and kMaxOffsetWide (a 50 ms tone gives three or four).
constexpr int kLongRun = 3;
// A held high-group tone (see measurements_agree()): in each of at least
// kHeldMeasurements measurements past the onset, within kHeldHighOffset of
// nominal, its power within kHeldRange of the others' (1 dB), and the
// low-group tone within kHeldLowOffset.
constexpr int kHeldMeasurements = 3;
constexpr float kHeldHighOffset = 0.0015f;
constexpr float kHeldLowOffset = 0.015f;
constexpr float kHeldRange = 1.2589f;
// What a press with a held high-group tone needs besides: both tones
// measured within kHeldLowOffset as pooled, and on the finer spectrum within
// kHeldFine of nominal, kOnFrequencyBandShare of the band and kLocalPurityDb
// of local purity.  On the TUNE talk-off corpora no press that reached the
// spectrum held its high-group tone so, and none passed with kHeldHighOffset
// or kHeldRange doubled, or with the low-group tone's bounds and kHeldFine
// doubled.
constexpr double kHeldFine = 0.006;
// Measurements past the onset that a long press needs to be judged on them
// alone (see try_confirm()).
constexpr int kPastOnset = 2;

bool in_range(double v, double lo, double hi) { return v >= lo && v <= hi; }

// The tones' frequencies as a block's tone measurement found them.
void measured_hz(int row, int col, const float* offset, double* hz) {
    hz[0] = tone_freq[row] * (1 + offset[0]);
    hz[1] = tone_freq[kHighGroupFirst + col] * (1 + offset[1]);
}

}  // namespace

Settings default_settings() {
    Settings s;
    s.threshold_dbm0 = kDefaultThresholdDbm0;
    s.twist_db = kDefaultTwistDb;
    s.reverse_twist_db = kDefaultReverseTwistDb;
    s.min_tone_ms = kDefaultMinToneMs;
    s.min_pause_ms = kDefaultMinPauseMs;
    s.min_blocks = 2;
    s.gap_blocks = 2;
    return s;
}

bool settings_valid(const Settings& s) {
    return s.min_blocks >= 1 && s.min_blocks <= 1000 && s.gap_blocks >= 1 && s.gap_blocks <= 1000 &&
           in_range(s.threshold_dbm0, -60, 0) && in_range(s.twist_db, 0, 20) &&
           in_range(s.reverse_twist_db, 0, 20) && in_range(s.min_tone_ms, 0, 500) &&
           in_range(s.min_pause_ms, 0, 500);
}

Confirmer::Confirmer(const GoertzelKernels& kernels) : measure_(kernels) {
    configure(default_settings());
}

void Confirmer::configure(const Settings& settings) {
    settings_ = settings;
    min_tone_samples_ = settings.min_tone_ms * kSampleRate / 1000;
    min_pause_samples_ = settings.min_pause_ms * kSampleRate / 1000;
    hard_gap_ = settings.gap_blocks + static_cast<int>(std::ceil(min_pause_samples_ / N)) + 1;
    reset();
}

void Confirmer::reset() {
    for (BlockInfo& h : hist_) h = BlockInfo();
    for (int i = 0; i < kHistory; ++i) hist_block_[i] = kNoBlock;
    run_key_ = 0;
    run_start_ = run_len_ = 0;
    key_ = 0;
    confirmed_ = false;
}

// The three blocks of a measurement's spectrum, windowed; blocks the history
// no longer holds count as silence.
bool Confirmer::spectrum_samples(const BlockInfo& info, float* y) const {
    int row, col;
    if (!history(info.block) || !key_tones(info.key, row, col)) return false;
    const float* blocks[3];
    for (int part = 0; part < 3; ++part) {
        const uint64_t b = info.block + part - 2;
        const bool known = info.block + part >= 2 && history(b);
        blocks[part] = known ? samples_of(b) : nullptr;
    }
    measure_.spectrum_samples(blocks, y);
    return true;
}

bool Confirmer::spectrum_bounds(const BlockInfo& info, const float* y, double& purity, double& band_share) const {
    int row, col;
    key_tones(info.key, row, col);
    double hz[2], fine;
    measured_hz(row, col, info.offset, hz);
    if (!measure_.spectrum_bounds(y, hz, row, col, purity, band_share, fine)) return false;
    info.zone_offset = static_cast<float>(fine);
    return true;
}

// y holds its windowed samples (spectrum_samples), unless it is known.
bool Confirmer::spectrum(const BlockInfo& info, const float* y, double& purity, double& band_share) const {
    if (info.spectrum_known) {
        purity = info.purity;
        band_share = info.band_share;
        return true;
    }
    int row, col;
    key_tones(info.key, row, col);
    double hz[2], fine, local;
    measured_hz(row, col, info.offset, hz);
    measure_.spectrum(y, hz, row, col, purity, band_share, fine, local);
    info.fine_offset = static_cast<float>(fine);
    info.local_purity = static_cast<float>(local);
    info.spectrum_known = true;
    info.purity = static_cast<float>(purity);
    info.band_share = static_cast<float>(band_share);
    return true;
}

float Confirmer::energy_of(const BlockInfo& info) const {
    if (info.energy == kUnknown) info.energy = measure_.ac_energy(samples_of(info.block));
    return info.energy;
}

void Confirmer::measure(BlockInfo& info, uint64_t block, char key, bool now) const {
    // Copied from a blank one, not value-initialised: clearing it in place
    // becomes rep stos, slow to start, and the reads of it soon after wait
    // for it.
    static constexpr BlockInfo kBlank{};
    info = kBlank;
    info.block = block;
    info.energy = now ? measure_.ac_energy(samples_of(block)) : kUnknown;
    int row, col;
    if (is_key(key) && key_tones(key, row, col)) {
        info.key = key;
        const BlockInfo* before = block > 0 ? history(block - 1) : nullptr;
        info.pair_energy = info.energy + (before ? energy_of(*before) : 0);
    }
}

// The block before a measurement's, silence before the stream's first.
const float* Confirmer::samples_before(const BlockInfo& info) const {
    return info.block > 0 && history(info.block - 1) ? samples_of(info.block - 1) : nullptr;
}

void Confirmer::measure_tones(BlockInfo& info) const {
    int row, col;
    key_tones(info.key, row, col);
    // The nominal bins' rows come from measure_bound() where it has run.
    measure_.tones(samples_before(info), samples_of(info.block), row, col, info.bound_known ? info.nominal : nullptr,
                   info.power, info.offset);
    info.tones_known = true;
}

void Confirmer::measure_bound(BlockInfo& info) const {
    int row, col;
    key_tones(info.key, row, col);
    measure_.nominal_rows(samples_before(info), samples_of(info.block), row, col, info.nominal);
    Measurements::power_bound(info.nominal, info.power_bound);
    info.bound_known = true;
}
const Confirmer::BlockInfo* Confirmer::history(uint64_t block) const {
    const int slot = static_cast<int>(block % kHistory);
    return hist_block_[slot] == block ? &hist_[slot] : nullptr;
}

void Confirmer::open(char key, uint64_t first, uint64_t now) {
    key_ = key;
    first_ = first;
    confirmed_ = false;
    disagreed_ = false;
    full_ = 0;
    win_len_ = win_next_ = 0;
    gap_run_ = 0;
    pause_ = 0;
    longest_run_ = cur_run_ = 0;
    // The block before the first one holds the tone's onset, unless it holds
    // another key.
    const BlockInfo* before = first > 0 ? history(first - 1) : nullptr;
    track_[0] = before && (before->key == 0 || before->key == key) ? energy_of(*before) : 0;
    tracked_ = 1;
    track_key_ = 0;
    inner_sum_ = 0;
    inner_count_ = 0;
    for (uint64_t b = first; b <= now; ++b) {
        const BlockInfo* info = history(b);
        if (info) add_to_press(*info, b);
    }
    // The run of verdicts began before the oldest block kept when another
    // key's press held on until this run reached min_blocks: it counts whole.
    if (run_key_ == key && run_start_ < first) longest_run_ = cur_run_ = now + 1 - run_start_;
}

void Confirmer::add_to_press(const BlockInfo& info, uint64_t block) {
    const uint64_t idx = block + 1 - first_;
    if (idx < static_cast<uint64_t>(kTrack)) track_[idx] = info.energy;
    tracked_ = idx + 1;
    if (info.key != key_) return;
    if (idx < static_cast<uint64_t>(kTrack)) track_key_ |= uint64_t{1} << idx;
    // The block before this one is now known to lie inside the tone.
    if (block >= first_ + 2 && is_key_block(block - 1) && is_key_block(block - 2)) {
        const BlockInfo* before = history(block - 1);
        if (before) {
            inner_sum_ += before->energy;
            ++inner_count_;
        }
    }
    last_key_ = block;
    ++cur_run_;
    if (cur_run_ > longest_run_) longest_run_ = cur_run_;
    if (info.energy > full_) full_ = info.energy;
    win_[win_next_] = info;
    win_next_ = (win_next_ + 1) % kWindow;
    disagreed_ = false;
    if (win_len_ < kWindow) ++win_len_;
}

// The energy of a block full of the press's tone: the mean of the key
// blocks between two others, or the fullest key block while there is none.
float Confirmer::reference() const {
    return inner_count_ > 0 ? static_cast<float>(inner_sum_ / inner_count_) : full_;
}

// Past the blocks kept in track_, the history still has the newest ones;
// older blocks of a long press count as key blocks full of tone.
bool Confirmer::is_key_block(uint64_t block) const {
    if (block + 1 < first_) return false;
    const uint64_t idx = block + 1 - first_;
    if (idx >= tracked_) return false;
    if (idx < static_cast<uint64_t>(kTrack)) return (track_key_ >> idx) & 1;
    const BlockInfo* h = history(block);
    return !h || h->key == key_;
}

// The share of the block that the press's tone fills: 1 for a key block
// between two others, else from its energy against the reference; 0 for a
// block outside the press.
float Confirmer::coverage(uint64_t block) const {
    if (block + 1 < first_) return 0;
    const uint64_t idx = block + 1 - first_;
    if (idx >= tracked_) return 0;
    if (block > 0 && is_key_block(block) && is_key_block(block - 1) && is_key_block(block + 1)) return 1;
    const BlockInfo* h = idx < static_cast<uint64_t>(kTrack) ? nullptr : history(block);
    if (idx >= static_cast<uint64_t>(kTrack) && !h) return 1;
    const float ref = reference();
    if (ref <= 0) return 1;
    const float c = (h ? h->energy : track_[idx]) / ref;
    return c < 1 ? c : 1;
}

// Whether the tone, from the onset block to the block after the newest key
// block, lasts min_tone_samples_.  A block counts by the amplitude its tone
// reaches against a full block's (the root of its coverage): a codec such
// as AMR-NB ramps a tone in and out over a frame, so that the energy of the
// edge blocks tells less than the tone's length, while a clean tone cut
// short still gains little (two half-filled edge blocks count 1.41 blocks,
// not 1: 23 ms of tone measure at most 28 ms).  Every block adds 0 to 1, so
// the sum only grows and can stop once it is long enough: a long press
// would otherwise cost a pass over all its blocks with each new one.
bool Confirmer::tone_long_enough() const {
    double sum = 0;
    for (uint64_t b = first_ - 1 + (first_ == 0); b <= last_key_ + 1; ++b) {
        sum += std::sqrt(coverage(b));
        if (sum * N >= min_tone_samples_) return true;
    }
    return sum * N >= min_tone_samples_;
}

bool Confirmer::measurements_agree(bool past_onset) {
    // The steady tone's measurements: those whose tones hold nearly as much
    // power as the strongest one's (their bounds, taken alike for every
    // block), and nearly as much energy.  Not the fullest by energy alone:
    // GSM 06.10 starts a tone with a burst of other energy, and speech or
    // music over a key fills some blocks more than others.  A tone cut off
    // inside a measurement would blur its frequency, and one centred in a
    // partly filled measurement would seem to hold more of its energy than
    // it does.  Their sums of mean squares compare as means.  Only the
    // measurements read here have their tones measured.
    // past_onset: the measurement that spans the block before the press's
    // first verdict (where the tone starts) is left out.
    float tone[kWindow];
    bool out[kWindow];
    for (int i = 0; i < win_len_; ++i) {
        BlockInfo& w = win_[i];
        out[i] = past_onset && w.block <= first_;
        if (out[i]) {
            tone[i] = 0;
            continue;
        }
        if (!w.bound_known) measure_bound(w);
        tone[i] = w.power_bound[0] + w.power_bound[1];
    }
    // A measurement whose tones stand out alone above a steady rest is left
    // out: GSM 06.10 starts many tones with a burst, a block or two whose
    // tones and energy exceed the rest's by half, distorted and off
    // frequency, while the blocks after it hold the steady tone.  Only
    // among the press's first two blocks, and where the next two agree (a
    // tone cut short by the window's edges fades instead, each measurement
    // weaker than the one before).
    {
        int first = -1, second = -1, third = -1;
        for (int i = 0; i < win_len_; ++i) {
            if (out[i]) continue;
            if (first < 0 || tone[i] > tone[first]) {
                third = second;
                second = first;
                first = i;
            } else if (second < 0 || tone[i] > tone[second]) {
                third = second;
                second = i;
            } else if (third < 0 || tone[i] > tone[third]) {
                third = i;
            }
        }
        if (third >= 0 && tone[second] < kOutlier * tone[first] && tone[third] >= kSteady * tone[second] &&
            win_[first].block <= first_ + 1)
            out[first] = true;
    }
    float fullest = 0;
    for (int i = 0; i < win_len_; ++i)
        if (!out[i] && win_[i].pair_energy > fullest) fullest = win_[i].pair_energy;
    bool steady[kWindow];
    {
        float most = 0;
        int strongest = 0;
        for (int i = 0; i < win_len_; ++i)
            if (!out[i] && tone[i] > most) {
                most = tone[i];
                strongest = i;
            }
        const float energy = win_[strongest].pair_energy;
        for (int i = 0; i < win_len_; ++i)
            steady[i] = !out[i] && tone[i] >= kSteady * most && win_[i].pair_energy >= kSteady * energy;
    }
    // The reliefs for tones masked by other sound or measured far off (see
    // below) need a press of kLongRun verdicts: most of speech's and music's
    // candidates are shorter, and so cost no more than before.
    const bool long_run = longest_run_ >= static_cast<uint64_t>(kLongRun);
    // First the bounds of the tones' powers: with them most speech and music
    // already fail the share test, for a third of a measurement each.  The
    // sums are taken as below, so the bound's share is at least the share.
    {
        double bound[2] = {0, 0}, mean_square = 0;
        for (int i = 0; i < win_len_; ++i) {
            BlockInfo& w = win_[i];
            if (!steady[i]) continue;
            mean_square += w.pair_energy / M;
            for (int g = 0; g < 2; ++g) bound[g] += w.tones_known ? w.power[g] : w.power_bound[g];
        }
        if ((bound[0] + bound[1]) / mean_square < (long_run ? kOnFrequencyToneShare : kMinToneShare)) return false;
    }
    double p[2] = {0, 0}, off[2] = {0, 0}, mean_square = 0;
    int count = 0;
    for (int i = 0; i < win_len_; ++i) {
        BlockInfo& w = win_[i];
        if (!steady[i]) continue;
        if (!w.tones_known) measure_tones(w);
        ++count;
        mean_square += w.pair_energy / M;
        for (int g = 0; g < 2; ++g) {
            p[g] += w.power[g];
            off[g] += w.power[g] * w.offset[g];
        }
    }
    if (count == 0 || p[0] <= 0 || p[1] <= 0) return false;
    const double share = (p[0] + p[1]) / mean_square;
    const double max_off = std::fmax(std::fabs(off[0] / p[0]), std::fabs(off[1] / p[1]));
    // The levels' logarithms only where the cheaper tests pass.
    // Below kMinToneShare only tones on nominal to kOnFrequencyMeasured go
    // on, and only the on-frequency test below can pass them.
    const bool masked = share < kMinToneShare;
    if (share < (long_run ? kOnFrequencyToneShare : kMinToneShare)) return false;
    if (max_off > (long_run ? kMaxOffsetWide : kMaxOffset)) return false;
    if (masked && max_off > kOnFrequencyMeasured) return false;
    const double low_db = 10 * std::log10(p[0] / count / kDbm0Power);
    const double high_db = 10 * std::log10(p[1] / count / kDbm0Power);
    const double twist = high_db - low_db;
    if (low_db < settings_.threshold_dbm0 || high_db < settings_.threshold_dbm0) return false;
    if (twist > settings_.twist_db || -twist > settings_.reverse_twist_db) return false;

    // Last, as they cost the most: the spectra of the measurements, the
    // cleanest of them counting (codecs such as GSM make the tones vary from
    // block to block, and a voice or music mixed in varies too).
    // Each spectrum can only raise the best purity and band share and lower
    // the best offset, so the first that passes settles it: the measurements
    // with the strongest tones are tried first, each whose tones or energy
    // come within kSpectrumSteady of the strongest's (through GSM 06.10 the
    // fullest holds a burst at the tone's start, and the cleanest spectrum
    // is that of the blocks after it).  Those down to kSpectrumAlone come
    // after them, each judged on its own spectrum alone.
    // Tones measured past kMaxOffset (up to kMaxOffsetWide) must lie within
    // kMaxOffsetNear on the finer spectrum of one measurement that is also
    // clean on its own (kOffBandShare, kOffPurityDb; not pooled), or within
    // kOnFrequency on it: GSM 06.10 distorts a tone's first blocks, and a
    // voice over the key fills the bins beside a tone, so that the tone
    // measurement's interpolation between bins strays, while the spectrum
    // finds the tones where they are.
    // A twist past kSteepTwistDb (where the knob allows it) asks for a
    // clean spectrum: µ-law, GSM 06.10, µ-law lowers the low-group tone of
    // some keys by 10 to 15 dB against the high one, and those keys' tones
    // stay clean, where music with such a twist seldom is.
    // A press whose high-group tone is held (kHeldMeasurements past the
    // onset, each within kHeldHighOffset of nominal and within kHeldRange of
    // the others' power, the low-group tone within kHeldLowOffset) passes
    // with both tones within kHeldFine on the finer spectrum,
    // kOnFrequencyBandShare of the band and kLocalPurityDb of local purity:
    // speech over a key masks the low-group tone most (a voice's energy
    // falls with frequency) and pulls its estimate, while the high-group tone
    // stays where the generator put it and as loud; a voice's harmonic up
    // there moves with its pitch from block to block.  Only asked for once
    // the spectrum's other tests have failed.
    const bool steep = twist > kSteepTwistDb;
    bool wide_clean = false;
    double local = -1000;  // the best local purity of the spectra taken
    int held = long_run ? -1 : 0;  // -1 until known
    const auto high_tone_held = [&]() {
        if (held >= 0) return held == 1;
        int n = 0;
        float least = 0, most = 0;
        held = 1;
        for (int i = 0; i < win_len_ && held; ++i) {
            BlockInfo& w = win_[i];
            if (out[i] || w.block <= first_) continue;
            if (!w.tones_known) measure_tones(w);
            if (std::fabs(w.offset[1]) > kHeldHighOffset || std::fabs(w.offset[0]) > kHeldLowOffset) held = 0;
            least = n == 0 ? w.power[1] : std::fmin(least, w.power[1]);
            most = std::fmax(most, w.power[1]);
            ++n;
        }
        if (n < kHeldMeasurements || !(most <= kHeldRange * least)) held = 0;
        return held == 1;
    };
    const auto passes = [&](double purity, double band, double fine) {
        if (steep && (band < kOffBandShare || purity < kOffPurityDb)) return false;
        if (max_off > kMaxOffset && !wide_clean) return false;
        if (fine <= kOnFrequency && max_off <= kMaxOffsetNear && band >= kLocalBandShare && local >= kLocalPurityDb)
            return true;
        if (fine <= kOnFrequency && max_off <= kMaxOffsetNear && band >= kOnFrequencyBandShare &&
            purity >= kOnFrequencyPurityDb)
            return true;
        if (fine <= kHeldFine && max_off <= kHeldLowOffset && band >= kOnFrequencyBandShare && local >= kLocalPurityDb &&
            high_tone_held())
            return true;
        if (masked || purity < kMinPurityDb || band < kMinBandShare) return false;
        const double off = std::fmin(max_off, fine);
        if (off > kMaxOffsetNear && (band < kOffBandShare || purity < kOffPurityDb || fine > kMaxOffset))
            return false;
        return band >= kCleanBandShare || off <= kMaxOffsetImpure;
    };
    float most_tone = 0;
    int order[kWindow], ordered = 0;
    for (int i = 0; i < win_len_; ++i) {
        if (out[i]) continue;
        most_tone = std::fmax(most_tone, tone[i]);
        int j = ordered++;
        for (; j > 0 && tone[order[j - 1]] < tone[i]; --j) order[j] = order[j - 1];
        order[j] = i;
    }
    double purity = -1000, band = 0, fine = 1;
    bool passed = false;
    // With tones measured past kMaxOffset, a measurement whose finer
    // spectrum (its bins near the tones, before the whole band is taken)
    // puts them past kMaxOffsetNear does not count.
    const bool wide = max_off > kMaxOffset;
    const auto too_far = [&](const BlockInfo& w) {
        return wide && (w.zone_offset >= 0 ? w.zone_offset : w.fine_offset) > kMaxOffsetNear;
    };
    for (int o = 0; o < ordered && !passed; ++o) {
        BlockInfo& w = win_[order[o]];
        const float t = tone[order[o]];
        const bool pooled = t >= kSpectrumSteady * most_tone || w.pair_energy >= kSpectrumSteady * fullest;
        // One that passes alone must hold its own energy in its tones (their
        // bound, free by now), as the pooled ones do.
        if (!pooled && ((t < kSpectrumAlone * most_tone && w.pair_energy < kSpectrumAlone * fullest) ||
                        t < kMinToneShare * w.pair_energy / M))
            continue;
        if (w.zone_offset >= 0 && too_far(w)) continue;  // known from an earlier call
        if (!w.tones_known) measure_tones(w);  // the spectrum's zones follow its tones
        double pw, bw;
        float y[kSpectrumSamples];
        if (!w.spectrum_known) {
            if (!spectrum_samples(w, y)) continue;
            // The bounds cost a third of the spectrum and settle most real
            // presses: they only understate the spectrum's measures.
            if (spectrum_bounds(w, y, pw, bw) && !too_far(w) &&
                (pooled ? passes(std::fmax(purity, pw), std::fmax(band, bw), fine) : passes(pw, bw, 1))) {
                passed = true;
                break;
            }
            if (w.zone_offset >= 0 && too_far(w)) continue;
        }
        if (!spectrum(w, y, pw, bw) || too_far(w)) continue;
        if (w.fine_offset <= kOnFrequency ||
            (w.fine_offset <= kMaxOffsetNear && bw >= kOffBandShare && pw >= kOffPurityDb))
            wide_clean = true;
        if (!pooled) {
            const double pooled_local = local;
            local = w.local_purity;
            passed = passes(pw, bw, w.fine_offset);
            local = pooled_local;
            continue;
        }
        local = std::fmax(local, w.local_purity);
        purity = std::fmax(purity, pw);
        band = std::fmax(band, bw);
        fine = std::fmin(fine, w.fine_offset);
        passed = passes(purity, band, fine);
    }
    return passed || passes(purity, band, fine);
}

void Confirmer::try_confirm(const Sink& sink) {
    if (confirmed_ || longest_run_ < static_cast<uint64_t>(settings_.min_blocks)) return;
    // The same window gives the same answer: it is asked again only once a
    // key block has joined it.
    if (disagreed_ || !tone_long_enough()) return;
    // Failing that, the measurements past the onset alone, if a long press
    // leaves kPastOnset of them: a codec such as GSM 06.10 distorts the
    // first measurement of a tone (its start within it, a burst of other
    // energy), pulling the pooled tones' share and offset, while the rest
    // hold the steady tone.
    const auto past_onset = [&]() {
        if (longest_run_ < static_cast<uint64_t>(kLongRun)) return false;
        int onset = 0, after = 0;
        for (int i = 0; i < win_len_; ++i) (win_[i].block <= first_ ? onset : after) += 1;
        return onset > 0 && after >= kPastOnset;
    };
    if (!measurements_agree(false) && !(past_onset() && measurements_agree(true))) {
        disagreed_ = true;
        return;
    }
    confirmed_ = true;
    const double onset = (static_cast<double>(first_) + 1 - (first_ > 0 ? coverage(first_ - 1) : 0) -
                          coverage(first_)) * N;
    start_ = onset > 0 ? static_cast<uint64_t>(onset + 0.5) : 0;
    sink.press_start(sink.context, key_, start_);
}

void Confirmer::close(const Sink& sink) {
    try_confirm(sink);
    if (confirmed_) {
        const double offset =
            (static_cast<double>(last_key_) + coverage(last_key_) + coverage(last_key_ + 1)) * N;
        const uint64_t end = static_cast<uint64_t>(offset + 0.5);
        sink.press_end(sink.context, key_, start_, end > start_ ? end - start_ : 1);
    }
    key_ = 0;
    confirmed_ = false;
}

void Confirmer::push_block(char verdict, uint64_t block, const Sink& sink) {
    const char key = is_key(verdict) ? verdict : 0;
    // The block before the oldest one kept is about to go: a measurement of
    // the open press that needs it is taken now, as it would be later.
    if (key_ != 0 && !confirmed_)
        for (int i = 0; i < win_len_; ++i)
            if (!win_[i].tones_known && win_[i].block + kHistory - 1 <= block) measure_tones(win_[i]);
    // The slot's previous block is older than any the history serves.
    hist_block_[block % kHistory] = kNoBlock;
    BlockInfo& info = hist_[block % kHistory];
    measure(info, block, key, key != 0 || key_ != 0);
    hist_block_[block % kHistory] = block;

    if (key != 0 && key == run_key_ && block == run_start_ + run_len_) {
        ++run_len_;
    } else {
        run_key_ = key;
        run_start_ = block;
        run_len_ = key ? 1 : 0;
    }

    if (key_ != 0) {
        if (key == key_) {
            if (gap_run_ > 0) {
                // The key is back: a pause long enough, counting this
                // block's silent start, separates two presses.
                const float c = full_ > 0 && info.energy < full_ ? info.energy / full_ : 1;
                if (pause_ + (1 - c) * N >= min_pause_samples_) close(sink);
            }
            if (key_ != 0) {
                gap_run_ = 0;
                pause_ = 0;
                add_to_press(info, block);
            }
        } else {
            if (gap_run_ == 0) pause_ = (1 - coverage(last_key_)) * N;
            cur_run_ = 0;
            ++gap_run_;
            add_to_press(info, block);
            pause_ += (1 - coverage(block)) * N;
            const bool other = key != 0 && run_len_ >= static_cast<uint64_t>(settings_.min_blocks);
            if (other || (gap_run_ >= settings_.gap_blocks && pause_ >= min_pause_samples_) ||
                gap_run_ >= hard_gap_)
                close(sink);
        }
        if (key_ != 0) try_confirm(sink);
    }
    if (key_ == 0 && key != 0) {
        // A new press starts with the current run; its earlier blocks come
        // from the history, the block before them included.
        uint64_t first = run_start_;
        if (block - first > static_cast<uint64_t>(kHistory - 2)) first = block - (kHistory - 2);
        open(key, first, block);
        try_confirm(sink);
    }
}

void Confirmer::finish(const Sink& sink) {
    if (key_ != 0) close(sink);
    reset();
}

}  // namespace confirm
}  // namespace karven
