// SPDX-License-Identifier: MIT
#include "measure.h"

#include <atomic>
#include <cmath>

namespace karven {
namespace confirm {

namespace {

constexpr int N = Measurements::kBlock;
constexpr int M = 2 * N;  // samples of a tone measurement
constexpr double kPi = 3.14159265358979323846;
// One bin of a tone measurement, in Hz.
constexpr double kBinHz = 8000.0 / M;
// The spectrum's samples (three blocks), its first frequency and its bin.
constexpr int kSpectrumSamples = Measurements::kSpectrumSamples;
constexpr double kGridFirstHz = 250;
constexpr double kGridBinHz = 8000.0 / kSpectrumSamples;
// The spectrum's bins, a bin (29 Hz) apart from 250 Hz round the whole
// circle; the first kGrid reach 3500 Hz.
constexpr int kGrid = 112;
static_assert(kGrid % kLanes == 0, "the grid fills whole Goertzel lane groups");

// How far beside each tone, in the spectrum's bins (290 Hz), its local
// purity looks.
constexpr int kLocalBins = 10;

// What spectrum_bounds() adds to its bound of the band's energy, as a share
// of the whole circle's.
constexpr double kBoundAllowance = 1e-3;

// The Hann window's response to a tone delta bins (0..1) away, relative to
// its response at the tone: sinc(delta) / (1 - delta^2).
double hann_response(double delta) {
    if (delta < 1e-6) return 1;
    if (delta > 0.999) return 0.5;
    return std::sin(kPi * delta) / (kPi * delta) / (1 - delta * delta);
}

constexpr int kRowLength = rows_length(N);
// A tone's rows, two for each bin (its cosine, then its sine): the nominal
// frequency's first, which alone give power_bound() what it needs, then
// the bins below and above it.
constexpr int kRowBins[3] = {0, -1, 1};
constexpr int kSideRows = kHalfRows - kFewRows;

// A block of silence, for the block before the stream's first.
const float kSilentBlock[N] = {};

// A tone's offset from `nominal` Hz, from the spectrum's peak bin k and the
// magnitudes there and a bin below and above it.
double peak_offset(int k, float at, float below, float above, int nominal) {
    const double side = above >= below ? above : below;
    const double ratio = at > 0 ? side / at : 1;
    double delta = (2 * ratio - 1) / (ratio + 1);
    delta = delta < 0 ? 0 : delta > 1 ? 1 : delta;
    const double f = kGridFirstHz + (k + (above >= below ? delta : -delta)) * kGridBinHz;
    return std::fabs(f / nominal - 1);
}

}  // namespace

// What every instance reads and none writes.
struct MeasureTables {
    // For each tone (by tone_freq index), the rows of a tone measurement,
    // folded about the measurement's centre (see tones()): for its nominal
    // frequency, then one bin (8000/184 Hz) below and above it, the Hann
    // window times the cosine, then times the sine, of the phase from the
    // centre, over the first block's samples, then zeros to a whole lane
    // group (see GoertzelKernels::rows).
    float tone_rows[kToneCount][kHalfRows][rows_length(N)];
    // The spectrum's Hann window, and its bins' coefficients 2cos(w).
    float spectrum_window[kSpectrumSamples];
    float circle[kSpectrumSamples];
    // For each bin, what carries a state of its recurrence across half the
    // spectrum's samples (goertzel_steps()'s three rows, for one lane).
    float circle_step[kSpectrumSamples][3];
    // Over a block, t and t^2 - mean(t^2) for t from the block's centre:
    // with 1, orthogonal polynomials (ac_energy()); and 1 / their norms.
    float slope[rows_length(N)], curve[rows_length(N)];  // zeros from N
    double inv_norm[3];
};

namespace {

void make_tables(MeasureTables& t) {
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
    double norms[3] = {static_cast<double>(N), 0, 0};
    for (int n = 0; n < N; ++n) {
        const double u = n - (N - 1) / 2.0;
        t.slope[n] = static_cast<float>(u);
        t.curve[n] = static_cast<float>(u * u - (static_cast<double>(N) * N - 1) / 12);
        norms[1] += static_cast<double>(t.slope[n]) * t.slope[n];
        norms[2] += static_cast<double>(t.curve[n]) * t.curve[n];
    }
    for (int k = 0; k < 3; ++k) t.inv_norm[k] = 1 / norms[k];
    static_assert(kSpectrumSamples % 2 == 0, "the bounds' halves are equal");
    for (int k = 0; k < kSpectrumSamples; k += kLanes) {
        float coeff[kLanes] = {}, step[3 * kLanes];
        for (int j = 0; j < kLanes && k + j < kSpectrumSamples; ++j) coeff[j] = t.circle[k + j];
        goertzel_steps(coeff, kSpectrumSamples / 2, step);
        for (int j = 0; j < kLanes && k + j < kSpectrumSamples; ++j)
            for (int r = 0; r < 3; ++r) t.circle_step[k + j][r] = step[r * kLanes + j];
    }
}

MeasureTables shared_tables;
// 0: not made, 1: being made, 2: ready.  Lock-free, so that a C host needs
// no threads library of C++'s.
std::atomic<int> shared_tables_state{0};

// The tables, made by the first instance of the process.
const MeasureTables& tables() {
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

Measurements::Measurements(const GoertzelKernels& kernels) : kernels_(&kernels), tables_(&tables()) {}

float Measurements::ac_energy(const float* block) const {
    float sums[4];
    kernels_->moments(block, N, tables_->slope, tables_->curve, sums);
    double fitted = 0;
    for (int k = 0; k < 3; ++k) fitted += static_cast<double>(sums[k + 1]) * sums[k + 1] * tables_->inv_norm[k];
    const double rest = sums[0] - fitted;
    return rest > 0 ? static_cast<float>(rest) : 0.0f;
}

// The rows kernel over the measurement's two blocks: `rows` rows of each of
// the key's two tones, from its row `first`.  The window is symmetric about
// the measurement's centre, so with the phase taken from there the kernel
// folds the two blocks.
void Measurements::tone_rows(const float* before, const float* block, int row, int col, int first, int rows,
                             float* out) const {
    kernels_->rows(before ? before : kSilentBlock, block, N, tables_->tone_rows[row][first],
                   tables_->tone_rows[kHighGroupFirst + col][first], rows, out);
}

void Measurements::nominal_rows(const float* before, const float* block, int row, int col, float* nominal) const {
    tone_rows(before, block, row, col, 0, kFewRows, nominal);
}

// The power tones() gives is the tone's amplitude at the nominal bins
// through the window's response at delta, which is at least
// hann_response(1) = 1/2, so with 1/2 instead, and a margin for the
// rounding to float, this is a bound of it.
void Measurements::power_bound(const float* nominal, float* bound) {
    for (int g = 0; g < 2; ++g) {
        const double c = nominal[kFewRows * g], s = nominal[kFewRows * g + 1];
        const double amp = 4.0 * std::sqrt(c * c + s * s) / (M * 0.5);
        bound[g] = static_cast<float>(amp * amp / 2 * (1 + 1e-6));
    }
}

void Measurements::tones(const float* before, const float* block, int row, int col, const float* nominal,
                         float* power, float* offset) const {
    const int tones[2] = {row, kHighGroupFirst + col};
    float dot[2 * kHalfRows];
    if (nominal) {
        float side[2 * kSideRows];
        tone_rows(before, block, row, col, kFewRows, kSideRows, side);
        for (int g = 0; g < 2; ++g) {
            for (int r = 0; r < kFewRows; ++r) dot[kHalfRows * g + r] = nominal[kFewRows * g + r];
            for (int r = 0; r < kSideRows; ++r) dot[kHalfRows * g + kFewRows + r] = side[kSideRows * g + r];
        }
    } else {
        tone_rows(before, block, row, col, 0, kHalfRows, dot);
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
        // Samples so large that their squares overflow leave the
        // magnitudes infinite, and their ratio undefined: such a tone is
        // taken as a whole bin off, which no press passes.
        double delta = 1;
        if (at > 0 && std::isfinite(at) && std::isfinite(side)) {
            const double ratio = side / at;
            delta = (2 * ratio - 1) / (ratio + 1);
            delta = delta < 0 ? 0 : delta > 1 ? 1 : delta;
        }
        // The windowed tone of amplitude A gives A * N / 4 at its own
        // frequency; undo the loss of being delta bins off.
        const double amp = 4.0 * at / (M * hann_response(delta));
        power[g] = static_cast<float>(amp * amp / 2);
        offset[g] = static_cast<float>((above >= below ? delta : -delta) * kBinHz / tone_freq[t]);
    }
}

void Measurements::spectrum_samples(const float* const blocks[3], float* y) const {
    for (int part = 0; part < 3; ++part) {
        float* to = y + part * N;
        if (!blocks[part]) {
            for (int n = 0; n < N; ++n) to[n] = 0.0f;
            continue;
        }
        kernels_->product(tables_->spectrum_window + part * N, blocks[part], N, to);
    }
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
bool Measurements::spectrum_bounds(const float* y, const double hz[2], int row, int col, double& purity,
                                   double& band_share, double& fine_offset) const {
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
    int peak_at[2] = {-1, -1};
    for (int g = 0, j = 0; g < 2; ++g)
        for (; j < zone_end[g]; ++j) {
            near += static_cast<double>(mag[j]) * mag[j];
            if (mag[j] > peak[g]) {
                peak[g] = mag[j];
                peak_at[g] = j;
            }
        }
    // The tones' offsets as spectrum() finds them, from the zone's bins (a
    // peak at a zone's edge has no neighbour beyond it).
    const int nominal[2] = {tone_freq[row], tone_freq[kHighGroupFirst + col]};
    fine_offset = 0;
    for (int g = 0; g < 2; ++g) {
        const int j = peak_at[g], first = g == 0 ? 0 : zone_end[0];
        if (j < 0) {
            fine_offset = 1;
            continue;
        }
        const float below = j > first ? mag[j - 1] : 0, above = j + 1 < zone_end[g] ? mag[j + 1] : 0;
        fine_offset = std::fmax(fine_offset, peak_offset(bin[j], mag[j], below, above, nominal[g]));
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

// purity is the weaker tone against the strongest component more than
// three bins (87 Hz) from both tones, in dB; band_share the share of the
// spectrum's energy within those three bins of either tone.
void Measurements::spectrum(const float* y, const double hz[2], int row, int col, double& purity,
                            double& band_share, double& fine_offset, double& local_purity) const {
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
    // Each tone against the strongest component beside it, past its zone
    // and within kLocalBins of it (outside both zones).
    local_purity = 200;
    for (int g = 0; g < 2; ++g) {
        float beside = 0;
        const int centre = static_cast<int>((hz[g] - kGridFirstHz) / kGridBinHz + 0.5);
        const int last = centre + kLocalBins < kGrid - 1 ? centre + kLocalBins : kGrid - 1;
        for (int k = centre - kLocalBins > 0 ? centre - kLocalBins : 0; k <= last; ++k) {
            const double f = kGridFirstHz + k * kGridBinHz;
            const double d = std::fabs(f - hz[g]);
            if (d <= 3 * kGridBinHz || d > kLocalBins * kGridBinHz || std::fabs(f - hz[1 - g]) <= 3 * kGridBinHz)
                continue;
            if (mag[k] > beside) beside = mag[k];
        }
        if (beside > 0 && peak[g] > 0) local_purity = std::fmin(local_purity, 20 * std::log10(peak[g] / beside));
        if (peak[g] <= 0) local_purity = -200;
    }
    // The tones' frequencies again, from the spectrum's finer bins: a voice
    // or music mixed in pulls the tone measurement's estimate more than these.
    const int nominal[2] = {tone_freq[row], tone_freq[kHighGroupFirst + col]};
    double fine = 0;
    for (int g = 0; g < 2; ++g) {
        const int k = peak_at[g];
        if (k < 0) {
            fine = 1;
            continue;
        }
        const float below = k > 0 ? mag[k - 1] : 0, above = k + 1 < kGrid ? mag[k + 1] : 0;
        fine = std::fmax(fine, peak_offset(k, mag[k], below, above, nominal[g]));
    }
    fine_offset = fine;
}

}  // namespace confirm
}  // namespace karven
