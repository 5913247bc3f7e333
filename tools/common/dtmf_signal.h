// SPDX-License-Identifier: MIT
// DTMF test signals: a key sequence as floating-point samples, full scale
// +-1.0, generated in chunks so that any length takes constant memory.
#ifndef KARVEN_TOOLS_DTMF_SIGNAL_H
#define KARVEN_TOOLS_DTMF_SIGNAL_H

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace karven::common {

// Peak of a 0 dBm0 sine as a fraction of full scale (the G.711 convention:
// the digital milliwatt is 3.14 dB below a full-scale sine).
double dbm0_to_peak(double dbm0);

struct SignalParams {
    double tone_ms = 70;      // length of each key's two tones
    double gap_ms = 70;       // silence after each key; ',' is tone_ms + gap_ms of silence
    double level_dbm0 = -10;  // level of each of the two tones
    double twist_db = 0;      // the high-group tone is this much louder than the low-group one
    double offset_pct = 0;    // both frequencies deviate by this percentage
    bool noise = false;       // add white Gaussian noise of noise_dbm0
    double noise_dbm0 = -40;
    int rate = 8000;          // samples per second
    uint32_t seed = 1;        // noise generator seed
};

// The first character of keys that is neither a DTMF key (0-9 * # A-D, upper
// or lower case) nor ',', or 0 when all are valid.
char invalid_key(const std::string& keys);

// Row and column frequencies of a key; false if it is not a DTMF key.
bool key_frequencies(char key, double& low_hz, double& high_hz);

// Streams a key sequence.  Keys must be valid (see invalid_key).
class DtmfGenerator {
public:
    DtmfGenerator(const std::string& keys, const SignalParams& spec);

    // Total length in samples.
    uint64_t length() const { return total_; }
    // Writes up to n next samples; returns how many (0 at the end).
    size_t generate(double* out, size_t n);

private:
    struct Segment {
        uint64_t start, tone_end, end;  // sample positions
        double low_hz, high_hz;         // 0 for a pause
    };
    std::vector<Segment> segments_;
    SignalParams spec_;
    double low_amp_, high_amp_, noise_rms_;
    uint64_t total_ = 0, pos_ = 0;
    size_t seg_ = 0;
    std::mt19937 rng_;
    std::normal_distribution<double> gauss_;
};

// White noise made pink, one sample at a time: Paul Kellet's filter,
// -3 dB an octave to within 0.05 dB.
class PinkFilter {
public:
    double operator()(double w) {
        b_[0] = 0.99886 * b_[0] + w * 0.0555179;
        b_[1] = 0.99332 * b_[1] + w * 0.0750759;
        b_[2] = 0.96900 * b_[2] + w * 0.1538520;
        b_[3] = 0.86650 * b_[3] + w * 0.3104856;
        b_[4] = 0.55000 * b_[4] + w * 0.5329522;
        b_[5] = -0.7616 * b_[5] - w * 0.0168980;
        const double v = b_[0] + b_[1] + b_[2] + b_[3] + b_[4] + b_[5] + b_[6] + w * 0.5362;
        b_[6] = w * 0.115926;
        return v;
    }

private:
    double b_[7] = {0, 0, 0, 0, 0, 0, 0};
};

// The whole sequence at once: convenient for tests and short signals.
std::vector<double> generate_dtmf(const std::string& keys, const SignalParams& spec);

// A sample in full scale as signed 8-bit: rounded, clipped to -128..127.
// NaN counts as clipped and becomes 0.
inline int8_t to_s8(double x, bool* clipped = nullptr) {
    const double v = std::nearbyint(x * 128);
    const bool clip = !(v >= -128 && v <= 127);
    if (clipped) *clipped = clip;
    if (!clip) return static_cast<int8_t>(v);
    return v > 0 ? 127 : v < 0 ? -128 : 0;
}

}  // namespace karven::common

#endif  // KARVEN_TOOLS_DTMF_SIGNAL_H
