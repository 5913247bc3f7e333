// SPDX-License-Identifier: MIT
#include "dtmf_signal.h"

#include <cctype>
#include <cmath>
#include <cstring>

#include "tone_table.h"

namespace karven::common {

namespace {
const double kTwoPi = 6.283185307179586;

uint64_t ms_to_samples(double ms, int rate) {
    return ms > 0 ? static_cast<uint64_t>(std::llround(ms * rate / 1000.0)) : 0;
}
}  // namespace

double dbm0_to_peak(double dbm0) { return std::pow(10.0, (dbm0 - 3.14) / 20.0); }

bool key_frequencies(char key, double& low_hz, double& high_hz) {
    const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(key)));
    if (karven::key_index(upper) < 0) return false;
    low_hz = karven::row_freq(upper);
    high_hz = karven::column_freq(upper);
    return true;
}

char invalid_key(const std::string& keys) {
    double lo, hi;
    for (char c : keys)
        if (c != ',' && !key_frequencies(c, lo, hi)) return c ? c : '?';
    return 0;
}

DtmfGenerator::DtmfGenerator(const std::string& keys, const SignalParams& spec)
    : spec_(spec),
      low_amp_(dbm0_to_peak(spec.level_dbm0)),
      high_amp_(dbm0_to_peak(spec.level_dbm0 + spec.twist_db)),
      // A sine's RMS is its peak over sqrt(2); so is the RMS of 0 dBm0 noise.
      noise_rms_(spec.noise ? dbm0_to_peak(spec.noise_dbm0) / std::sqrt(2.0) : 0),
      rng_(spec.seed) {
    const uint64_t tone = ms_to_samples(spec.tone_ms, spec.rate);
    const uint64_t gap = ms_to_samples(spec.gap_ms, spec.rate);
    const double scale = 1 + spec.offset_pct / 100;
    for (char c : keys) {
        Segment s{total_, total_, total_ + tone + gap, 0, 0};
        if (c != ',' && key_frequencies(c, s.low_hz, s.high_hz)) {
            s.tone_end = total_ + tone;
            s.low_hz *= scale;
            s.high_hz *= scale;
        }
        segments_.push_back(s);
        total_ = s.end;
    }
}

size_t DtmfGenerator::generate(double* out, size_t n) {
    size_t done = 0;
    while (done < n && pos_ < total_) {
        while (pos_ >= segments_[seg_].end) ++seg_;
        const Segment& s = segments_[seg_];
        double x = 0;
        if (pos_ < s.tone_end) {
            // Each key's tones start at phase 0.
            const double t = static_cast<double>(pos_ - s.start) / spec_.rate;
            x = low_amp_ * std::sin(kTwoPi * s.low_hz * t) + high_amp_ * std::sin(kTwoPi * s.high_hz * t);
        }
        if (spec_.noise) x += noise_rms_ * gauss_(rng_);
        out[done++] = x;
        ++pos_;
    }
    return done;
}

std::vector<double> generate_dtmf(const std::string& keys, const SignalParams& spec) {
    DtmfGenerator gen(keys, spec);
    std::vector<double> out(gen.length());
    gen.generate(out.data(), out.size());
    return out;
}


}  // namespace karven::common
