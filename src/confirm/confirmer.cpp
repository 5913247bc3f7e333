// SPDX-License-Identifier: MIT
#include "confirmer.h"

#include <atomic>
#include <cmath>

#include "goertzel.h"
#include "tone_table.h"

// Tuning builds (-DKARVEN_CONFIRM_TRACE_ON, never shipped) trace every
// measurement to stderr and take the bounds from the environment, so that
// bench/confirm_eval.cpp can sweep them; TRACE_ONLY=1 confirms nothing and
// traces every press to its end.
#ifdef KARVEN_CONFIRM_TRACE_ON
#include <cstdio>
#include <cstdlib>
#define KARVEN_CONFIRM_TRACE(...) std::fprintf(stderr, __VA_ARGS__)
// Tuning builds read the bounds from the environment.
static double tune(const char* name, double v) {
    const char* e = std::getenv(name);
    return e ? std::atof(e) : v;
}
#define KARVEN_TUNE(name, v) tune(#name, v)
constexpr bool kTracing = true;  // every spectrum measured, for the trace
#else
constexpr bool kTracing = false;
#define KARVEN_CONFIRM_TRACE(...) ((void)0)
#define KARVEN_TUNE(name, v) (v)
#endif

namespace karven {
namespace confirm {

namespace {

constexpr int N = Confirmer::kBlock;
constexpr int M = 2 * N;  // samples of a tone measurement
constexpr double kPi = 3.14159265358979323846;
// One bin of a tone measurement, in Hz.
constexpr double kBinHz = 8000.0 / M;
// The spectrum's samples (three blocks), its first frequency and its bin.
constexpr int kSpectrumSamples = Confirmer::kSpectrumSamples;
constexpr double kGridFirstHz = 250;
constexpr double kGridBinHz = 8000.0 / kSpectrumSamples;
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

// The Hann window's response to a tone delta bins (0..1) away, relative to
// its response at the tone: sinc(delta) / (1 - delta^2).
double hann_response(double delta) {
    if (delta < 1e-6) return 1;
    if (delta > 0.999) return 0.5;
    return std::sin(kPi * delta) / (kPi * delta) / (1 - delta * delta);
}

// Share of the fullest measurement's energy that makes one steady, for the
// frequency and level, and for the spectrum (codecs such as GSM make the
// tone's energy vary from block to block, and the cleanest measurement
// counts there).
constexpr float kSteady = 0.9f;
constexpr float kSpectrumSteady = 0.75f;

// What spectrum_bounds() adds to its bound of the band's energy, as a share
// of the whole circle's.
constexpr double kBoundAllowance = 1e-3;

bool in_range(double v, double lo, double hi) { return v >= lo && v <= hi; }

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

// What every confirmer reads and none writes.
struct ConfirmerTables {
    // For each tone (by tone_freq index), the rows of a tone measurement,
    // folded about the measurement's centre (see measure_tones()): for its
    // nominal frequency, then one bin (8000/184 Hz) below and above it, the
    // Hann window times the cosine, then times the sine, of the phase from
    // the centre, over the first block's samples, then zeros to a whole
    // lane group (see GoertzelKernels::rows).
    float tone_rows[kToneCount][kHalfRows][rows_length(Confirmer::kBlock)];
    // The spectrum's Hann window, and its bins' coefficients 2cos(w).
    float spectrum_window[kSpectrumSamples];
    float circle[kSpectrumSamples];
    // For each bin, what carries a state of its recurrence across half the
    // spectrum's samples (goertzel_steps()'s three rows, for one lane).
    float circle_step[kSpectrumSamples][3];
};

namespace {

constexpr int kRowLength = rows_length(N);
// A tone's rows, two for each bin (its cosine, then its sine): the nominal
// frequency's first, which alone give measure_bound() what it needs, then
// the bins below and above it.
constexpr int kRowBins[3] = {0, -1, 1};
constexpr int kSideRows = kHalfRows - kFewRows;

// A block of silence, for the block before the stream's first.
const float kSilentBlock[N] = {};

void make_tables(ConfirmerTables& t) {
    for (int tone = 0; tone < kToneCount; ++tone)
        for (int j = 0; j < 3; ++j) {
            const double w = 2 * kPi * (tone_freq[tone] + kRowBins[j] * kBinHz) / kSampleRate;
            float* cos_row = t.tone_rows[tone][2 * j];
            float* sin_row = t.tone_rows[tone][2 * j + 1];
            for (int n = 0; n < kRowLength; ++n) {
                // Periodic Hann window sampled at the sample centres: it sums to M / 2.
                const double window = 0.5 - 0.5 * std::cos(2 * kPi * (n + 0.5) / M);
                const double phase = w * (n - (M - 1) / 2.0);
                cos_row[n] = n < N ? static_cast<float>(window * std::cos(phase)) : 0.0f;
                sin_row[n] = n < N ? static_cast<float>(window * std::sin(phase)) : 0.0f;
            }
        }
    for (int n = 0; n < kSpectrumSamples; ++n)
        t.spectrum_window[n] = static_cast<float>(0.5 - 0.5 * std::cos(2 * kPi * (n + 0.5) / kSpectrumSamples));
    for (int k = 0; k < kSpectrumSamples; ++k)
        t.circle[k] = static_cast<float>(2 * std::cos(2 * kPi * (kGridFirstHz + k * kGridBinHz) / kSampleRate));
    static_assert(kSpectrumSamples % 2 == 0, "the bounds' halves are equal");
    for (int k = 0; k < kSpectrumSamples; k += kLanes) {
        float coeff[kLanes] = {}, step[3 * kLanes];
        for (int j = 0; j < kLanes && k + j < kSpectrumSamples; ++j) coeff[j] = t.circle[k + j];
        goertzel_steps(coeff, kSpectrumSamples / 2, step);
        for (int j = 0; j < kLanes && k + j < kSpectrumSamples; ++j)
            for (int r = 0; r < 3; ++r) t.circle_step[k + j][r] = step[r * kLanes + j];
    }
}

ConfirmerTables shared_tables;
// 0: not made, 1: being made, 2: ready.  Lock-free, so that a C host needs
// no threads library of C++'s.
std::atomic<int> shared_tables_state{0};

// The tables, made by the first confirmer of the process.
const ConfirmerTables& tables() {
    if (shared_tables_state.load(std::memory_order_acquire) != 2) {
        int expected = 0;
        if (shared_tables_state.compare_exchange_strong(expected, 1, std::memory_order_acquire)) {
            make_tables(shared_tables);
            shared_tables_state.store(2, std::memory_order_release);
        } else {
            // Another thread is making them, a matter of microseconds.
            while (shared_tables_state.load(std::memory_order_acquire) != 2) {
            }
        }
    }
    return shared_tables;
}

}  // namespace

Confirmer::Confirmer(const GoertzelKernels& kernels) : kernels_(&kernels), tables_(&tables()) {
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
    for (int part = 0; part < 3; ++part) {
        const uint64_t b = info.block + part - 2;
        const bool known = info.block + part >= 2 && history(b);
        float* to = y + part * N;
        if (!known) {
            for (int n = 0; n < N; ++n) to[n] = 0.0f;
            continue;
        }
        // Plain loops over restricted pointers, which the compiler vectorises.
        const float* __restrict window = tables_->spectrum_window + part * N;
        const float* __restrict from = samples_of(b);
        float* __restrict out = to;
        for (int n = 0; n < N; ++n) out[n] = window[n] * from[n];
    }
    return true;
}

// Bounds of the spectrum's measures from its bins near the tones alone.
//
// The spectrum's kSpectrumSamples bins continue, a bin apart, past 3500 Hz
// round the whole circle, and by Parseval their energies add up to
// kSpectrumSamples times the energy of the windowed samples.  The band's
// energy is that sum less the bins outside the band, among them those at
// the tones' images (8000 Hz less each bin, where a real signal's spectrum
// mirrors the tones'): a tone's energy shows there as it does in the band.
// So the band's energy is at most the sum less those image bins; the energy
// outside the tone bins, and so the strongest bin there, at most that less
// the tone bins.  kBoundAllowance covers the rounding of the float sums,
// which is far smaller.
bool Confirmer::spectrum_bounds(const BlockInfo& info, const float* y, double& purity, double& band_share) const {
    int row, col;
    key_tones(info.key, row, col);
    const double hz[2] = {tone_freq[row] * (1 + info.offset[0]),
                          tone_freq[kHighGroupFirst + col] * (1 + info.offset[1])};
    // The lanes: the band's bins within three bins of either tone (six or
    // seven each), then the image bins within two bins of either tone's
    // image, which hold nearly all of a tone's energy through the Hann
    // window (four bins each settled hardly more checks).  Each tone's bins
    // are a run of neighbours.
    constexpr int kLanesUsed = kHalvesGroups * kLanes;
    static_assert(2 * 7 + 2 * 5 <= kLanesUsed, "the zones and the images fit the lanes");
    int bin[kLanesUsed];  // each lane's bin of the circle
    int zone = 0, zone_end[2];
    for (int g = 0; g < 2; ++g) {
        // The bins near the tone, a bin more on either side than the zone
        // reaches, each then tested as spectrum() tests it.  The centre is
        // rounded half up (the quotient is positive, and adding 0.5 to it is
        // exact), as lround rounds it.
        const int centre = static_cast<int>((hz[g] - kGridFirstHz) / kGridBinHz + 0.5);
        const int last = centre + 4 < kGrid - 1 ? centre + 4 : kGrid - 1;
        for (int k = centre - 4 > 0 ? centre - 4 : 0; k <= last; ++k)
            if (std::fabs(kGridFirstHz + k * kGridBinHz - hz[g]) <= 3 * kGridBinHz) bin[zone++] = k;
        zone_end[g] = zone;
    }
    int image = zone;
    for (int g = 0; g < 2; ++g) {
        // The bin k of the circle lies at kGridFirstHz + k bins; its image
        // at 8000 Hz less that.
        const int centre = static_cast<int>((kSampleRate - kGridFirstHz - hz[g]) / kGridBinHz + 0.5);
        const int last = centre + 2 < kSpectrumSamples - 1 ? centre + 2 : kSpectrumSamples - 1;
        for (int k = centre - 2 > kGrid ? centre - 2 : kGrid; k <= last; ++k) bin[image++] = k;
    }
    if (zone_end[0] == 0 || zone_end[1] == zone_end[0] || image == zone) return false;
    // The halves kernel rounds otherwise than spectrum()'s bank, by far less
    // than kBoundAllowance.  Lanes past the images have zeros.
    float coeff[kLanesUsed] = {};
    float step[kHalvesGroups][3][kLanes] = {};
    for (int j = 0; j < image; ++j) {
        const float* u = tables_->circle_step[bin[j]];
        coeff[j] = tables_->circle[bin[j]];
        for (int r = 0; r < 3; ++r) step[j / kLanes][r][j % kLanes] = u[r];
    }
    float mag[kLanesUsed];
    kernels_->halves(y, kSpectrumSamples / 2, coeff, step[0][0], mag);
    double near = 0;
    float peak[2] = {0, 0};
    for (int g = 0, j = 0; g < 2; ++g)
        for (; j < zone_end[g]; ++j) {
            near += static_cast<double>(mag[j]) * mag[j];
            if (mag[j] > peak[g]) peak[g] = mag[j];
        }
    double images = 0;
    for (int j = zone; j < image; ++j) images += static_cast<double>(mag[j]) * mag[j];
    const double circle = static_cast<double>(kSpectrumSamples) * kernels_->energy(y, kSpectrumSamples);
    const double band_most = circle - images + kBoundAllowance * circle;
    const float weaker = peak[0] < peak[1] ? peak[0] : peak[1];
    if (band_most <= 0 || near <= 0 || weaker <= 0) return false;
    band_share = near / band_most;
    const double rest = band_most - near;
    purity = rest > 0 ? 20 * std::log10(weaker / std::sqrt(rest)) : 200;
    return true;
}

// The spectrum of the three blocks ending with the measurement's (35 ms, a
// finer resolution than the measurement's: a voice's harmonics part from
// the tones), from 250 Hz to 3500 Hz a bin apart.  purity is the weaker tone
// against the strongest component more than three bins (87 Hz) from both
// tones, in dB; band_share the share of the spectrum's energy within those
// three bins of either tone.
// y holds its windowed samples (spectrum_samples), unless it is known.
bool Confirmer::spectrum(const BlockInfo& info, const float* y, double& purity, double& band_share) const {
    if (info.spectrum_known) {
        purity = info.purity;
        band_share = info.band_share;
        return true;
    }
    int row, col;
    key_tones(info.key, row, col);
    const double hz[2] = {tone_freq[row] * (1 + info.offset[0]),
                          tone_freq[kHighGroupFirst + col] * (1 + info.offset[1])};
    float mag[kGrid];
    kernels_->bank(y, kSpectrumSamples, tables_->circle, kGrid / kLanes, mag);
    float other = 0, peak[2] = {0, 0};
    int peak_at[2] = {-1, -1};
    double near = 0, all = 0;
    for (int k = 0; k < kGrid; ++k) {
        const double f = kGridFirstHz + k * kGridBinHz;
        const float m = mag[k];
        all += static_cast<double>(m) * m;
        bool in_zone = false;
        for (int g = 0; g < 2; ++g) {
            if (std::fabs(f - hz[g]) <= 3 * kGridBinHz) {
                in_zone = true;
                if (m > peak[g]) {
                    peak[g] = m;
                    peak_at[g] = k;
                }
            }
        }
        if (in_zone) {
            near += static_cast<double>(m) * m;
        } else if (m > other) {
            other = m;
        }
    }
    const float weaker = peak[0] < peak[1] ? peak[0] : peak[1];
    purity = other > 0 ? 20 * std::log10(weaker / other) : 200;
    band_share = all > 0 ? near / all : 0;
    // The tones' frequencies again, from the spectrum's finer bins: a voice
    // or music mixed in pulls the measurement's estimate more than these.
    const int nominal[2] = {tone_freq[row], tone_freq[kHighGroupFirst + col]};
    double fine = 0;
    for (int g = 0; g < 2; ++g) {
        const int k = peak_at[g];
        if (k < 0) {
            fine = 1;
            continue;
        }
        const float below = k > 0 ? mag[k - 1] : 0, above = k + 1 < kGrid ? mag[k + 1] : 0;
        const double side = above >= below ? above : below;
        const double ratio = mag[k] > 0 ? side / mag[k] : 1;
        double delta = (2 * ratio - 1) / (ratio + 1);
        delta = delta < 0 ? 0 : delta > 1 ? 1 : delta;
        const double f = kGridFirstHz + (k + (above >= below ? delta : -delta)) * kGridBinHz;
        fine = std::fmax(fine, std::fabs(f / nominal[g] - 1));
    }
    info.fine_offset = static_cast<float>(fine);
    info.spectrum_known = true;
    info.purity = static_cast<float>(purity);
    info.band_share = static_cast<float>(band_share);
    return true;
}

void Confirmer::measure(BlockInfo& info, uint64_t block, char key, float energy) const {
    // Copied from a blank one, not value-initialised: clearing it in place
    // becomes rep stos, slow to start, and the reads of it soon after wait
    // for it.
    static constexpr BlockInfo kBlank{};
    info = kBlank;
    info.block = block;
    info.energy = energy;
    const BlockInfo* before = block > 0 ? history(block - 1) : nullptr;
    info.pair_energy = info.energy + (before ? before->energy : 0);
    int row, col;
    if (is_key(key) && key_tones(key, row, col)) info.key = key;
}

// The rows kernel over the measurement's two blocks (silence before the
// stream's first): `rows` rows of each of the key's two tones, from its row
// `first`.  The window is symmetric about the measurement's centre, so with
// the phase taken from there the kernel folds the two blocks.
void Confirmer::tone_rows(const BlockInfo& info, int first, int rows, float* out) const {
    int row, col;
    key_tones(info.key, row, col);
    const BlockInfo* before = info.block > 0 ? history(info.block - 1) : nullptr;
    kernels_->rows(before ? samples_of(info.block - 1) : kSilentBlock, samples_of(info.block), N,
                   tables_->tone_rows[row][first], tables_->tone_rows[kHighGroupFirst + col][first], rows, out);
}

void Confirmer::measure_tones(BlockInfo& info) const {
    int row, col;
    key_tones(info.key, row, col);
    const int tones[2] = {row, kHighGroupFirst + col};
    // The nominal bins' rows come from measure_bound() where it has run.
    float dot[2 * kHalfRows];
    if (info.bound_known) {
        float side[2 * kSideRows];
        tone_rows(info, kFewRows, kSideRows, side);
        for (int g = 0; g < 2; ++g) {
            for (int r = 0; r < kFewRows; ++r) dot[kHalfRows * g + r] = info.nominal[kFewRows * g + r];
            for (int r = 0; r < kSideRows; ++r) dot[kHalfRows * g + kFewRows + r] = side[kSideRows * g + r];
        }
    } else {
        tone_rows(info, 0, kHalfRows, dot);
    }
    for (int g = 0; g < 2; ++g) {
        const int t = tones[g];
        // The magnitudes at nominal and a bin below and above it.
        double m[3];
        for (int j = 0; j < 3; ++j) {
            const double c = dot[kHalfRows * g + 2 * j], s = dot[kHalfRows * g + 2 * j + 1];
            m[j] = std::sqrt(c * c + s * s);
        }
        const double at = m[0], below = m[1], above = m[2];
        // A tone delta bins (0..1) towards the larger neighbour gives that
        // neighbour (1 + delta) / (2 - delta) times the magnitude at the
        // nominal frequency, through the Hann window.
        const double side = above >= below ? above : below;
        double delta = 1;
        if (at > 0) {
            const double ratio = side / at;
            delta = (2 * ratio - 1) / (ratio + 1);
            delta = delta < 0 ? 0 : delta > 1 ? 1 : delta;
        }
        // The windowed tone of amplitude A gives A * N / 4 at its own
        // frequency; undo the loss of being delta bins off.
        const double amp = 4.0 * at / (M * hann_response(delta));
        info.power[g] = static_cast<float>(amp * amp / 2);
        info.offset[g] = static_cast<float>((above >= below ? delta : -delta) * kBinHz / tone_freq[t]);
    }
    info.tones_known = true;
}

// From the rows of the nominal bins alone, which measure_tones() then takes
// from here rather than compute them again: its power is the tone's
// amplitude at those bins through the window's response at delta, which is
// at least hann_response(1) = 1/2, so with 1/2 instead, and a margin for
// the rounding to float, this is a bound of it.
void Confirmer::measure_bound(BlockInfo& info) const {
    const float* dot = info.nominal;
    tone_rows(info, 0, kFewRows, info.nominal);
    for (int g = 0; g < 2; ++g) {
        const double c = dot[kFewRows * g], s = dot[kFewRows * g + 1];
        const double amp = 4.0 * std::sqrt(c * c + s * s) / (M * 0.5);
        info.power_bound[g] = static_cast<float>(amp * amp / 2 * (1 + 1e-6));
    }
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
    track_[0] = before && (before->key == 0 || before->key == key) ? before->energy : 0;
    tracked_ = 1;
    track_key_ = 0;
    inner_sum_ = 0;
    inner_count_ = 0;
    for (uint64_t b = first; b <= now; ++b) {
        const BlockInfo* info = history(b);
        if (info) add_to_press(*info, b);
    }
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
// block, lasts min_tone_samples_.  Every block adds a share of 0 to 1, so
// the sum only grows and can stop once it is long enough: a long press
// would otherwise cost a pass over all its blocks with each new one.
bool Confirmer::tone_long_enough() const {
    double sum = 0;
    for (uint64_t b = first_ - 1 + (first_ == 0); b <= last_key_ + 1; ++b) {
        sum += coverage(b);
        if (sum * N >= min_tone_samples_) return true;
    }
    return sum * N >= min_tone_samples_;
}

bool Confirmer::measurements_agree() {
    // The newest measurements that hold nearly as much energy as the fullest
    // one are those of the steady tone; a tone cut off inside a measurement
    // would blur its frequency.  Their sums of mean squares compare as means.
    // Only the measurements read here have their tones measured.
    float fullest = 0;
    for (int i = 0; i < win_len_; ++i)
        if (win_[i].pair_energy > fullest) fullest = win_[i].pair_energy;
    // First the bounds of the tones' powers: with them most speech and music
    // already fail the share test, for a third of a measurement each.  The
    // sums are taken as below, so the bound's share is at least the share.
    if (!kTracing) {
        double bound[2] = {0, 0}, mean_square = 0;
        for (int i = 0; i < win_len_; ++i) {
            BlockInfo& w = win_[i];
            if (w.pair_energy < kSteady * fullest) continue;
            if (!w.tones_known && !w.bound_known) measure_bound(w);
            mean_square += w.pair_energy / M;
            for (int g = 0; g < 2; ++g) bound[g] += w.tones_known ? w.power[g] : w.power_bound[g];
        }
        if ((bound[0] + bound[1]) / mean_square < kMinToneShare) return false;
    }
    double p[2] = {0, 0}, off[2] = {0, 0}, mean_square = 0;
    int count = 0;
    for (int i = 0; i < win_len_; ++i) {
        BlockInfo& w = win_[i];
        if (w.pair_energy < kSteady * fullest) continue;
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
    const bool shared = share >= KARVEN_TUNE(SHARE, kMinToneShare) && max_off <= KARVEN_TUNE(OFFSET, kMaxOffset);
    // The levels' logarithms only where the cheaper tests pass, but for the trace.
    if (!shared && !kTracing) return false;
    const double low_db = 10 * std::log10(p[0] / count / kDbm0Power);
    const double high_db = 10 * std::log10(p[1] / count / kDbm0Power);
    const double twist = high_db - low_db;
    KARVEN_CONFIRM_TRACE("%llu %c share %.3f off %+.4f %+.4f lvl %.1f %.1f n %d\n",
                         static_cast<unsigned long long>(last_key_), key_, share, off[0] / p[0],
                         off[1] / p[1], low_db, high_db, count);
    if (!shared) return false;
    if (low_db < settings_.threshold_dbm0 || high_db < settings_.threshold_dbm0) return false;
    if (twist > settings_.twist_db || -twist > settings_.reverse_twist_db) return false;

    // Last, as they cost the most: the spectra of the measurements, the
    // cleanest of them counting (codecs such as GSM make the tones vary from
    // block to block, and a voice or music mixed in varies too).
    // Each spectrum can only raise the best purity and band share and lower
    // the best offset, so the first that passes settles it: the fullest
    // measurements are tried first.
    const auto passes = [&](double purity, double band, double fine) {
        if (purity < KARVEN_TUNE(PURITY, kMinPurityDb) || band < KARVEN_TUNE(BAND, kMinBandShare)) return false;
        return band >= KARVEN_TUNE(BAND_HI, kCleanBandShare) ||
               std::fmin(max_off, fine) <= KARVEN_TUNE(OFFSET_LO, kMaxOffsetImpure);
    };
    int order[kWindow];
    for (int i = 0; i < win_len_; ++i) {
        int j = i;
        for (; j > 0 && win_[order[j - 1]].pair_energy < win_[i].pair_energy; --j) order[j] = order[j - 1];
        order[j] = i;
    }
    double purity = -1000, band = 0, fine = 1;
    bool passed = false;
    for (int o = 0; o < win_len_ && !passed; ++o) {
        BlockInfo& w = win_[order[o]];
        if (w.pair_energy < kSpectrumSteady * fullest) continue;
        if (!w.tones_known) measure_tones(w);  // the spectrum's zones follow its tones
        double pw, bw;
        float y[kSpectrumSamples];
        if (!w.spectrum_known) {
            if (!spectrum_samples(w, y)) continue;
            // The bounds cost a third of the spectrum and settle most real
            // presses: they only understate the spectrum's measures.
            if (!kTracing && spectrum_bounds(w, y, pw, bw) &&
                passes(std::fmax(purity, pw), std::fmax(band, bw), fine)) {
                passed = true;
                break;
            }
        }
        if (!spectrum(w, y, pw, bw)) continue;
        purity = std::fmax(purity, pw);
        band = std::fmax(band, bw);
        fine = std::fmin(fine, w.fine_offset);
        passed = !kTracing && passes(purity, band, fine);
    }
    KARVEN_CONFIRM_TRACE("PUR %c %llu share %.3f lvl %.1f %.1f purity %.1f band %.3f off %.4f n %d\n", key_,
                         static_cast<unsigned long long>(first_), share, low_db, high_db, purity, band,
                         max_off, count);
    if (KARVEN_TUNE(TRACE_ONLY, 0)) return false;
    return passed || passes(purity, band, fine);
}

void Confirmer::try_confirm(const Sink& sink) {
    if (confirmed_ || longest_run_ < static_cast<uint64_t>(settings_.min_blocks)) return;
    // The same window gives the same answer: it is asked again only once a
    // key block has joined it.
    if (disagreed_ || !tone_long_enough()) return;
    if (!measurements_agree()) {
        disagreed_ = true;
        return;
    }
    confirmed_ = true;
    KARVEN_CONFIRM_TRACE("CONFIRMED %c %llu\n", key_, (unsigned long long)last_key_);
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

void Confirmer::push_block(char verdict, uint64_t block, float energy, const Sink& sink) {
    const char key = is_key(verdict) ? verdict : 0;
    // The block before the oldest one kept is about to go: a measurement of
    // the open press that needs it is taken now, as it would be later.
    if (key_ != 0 && !confirmed_)
        for (int i = 0; i < win_len_; ++i)
            if (!win_[i].tones_known && win_[i].block + kHistory - 1 <= block) measure_tones(win_[i]);
    // The slot's previous block is older than any the history serves.
    hist_block_[block % kHistory] = kNoBlock;
    BlockInfo& info = hist_[block % kHistory];
    measure(info, block, key, energy);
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
