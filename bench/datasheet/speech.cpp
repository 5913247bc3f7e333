// SPDX-License-Identifier: MIT
#include "speech.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "detectors.h"
#include "dtmf_signal.h"
#include "tone_table.h"

namespace karven::datasheet {

namespace {

bool read_samples(const std::string& path, std::vector<int16_t>& out, std::string& error) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        error = path + ": cannot open: " + std::strerror(errno);
        return false;
    }
    std::vector<unsigned char> bytes;
    unsigned char buf[65536];
    size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + got);
    const bool bad = std::ferror(f);
    std::fclose(f);
    if (bad) {
        error = path + ": read error";
        return false;
    }
    if (bytes.empty()) {
        error = path + ": empty file";
        return false;
    }
    if (bytes.size() % 2) {
        error = path + ": odd number of bytes, not 16-bit samples";
        return false;
    }
    out.resize(bytes.size() / 2);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<int16_t>(static_cast<uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
    return true;
}

// Power of a 0 dBm0 sine, in 16-bit units squared.
double zero_dbm0_power() {
    const double peak = karven::common::dbm0_to_peak(0) * 32768;
    return peak * peak / 2;
}

}  // namespace

bool check_speech_file(const std::string& path, std::string& error) {
    std::vector<int16_t> x;
    if (!read_samples(path, x, error)) return false;
    if (!std::isfinite(active_level_dbm0(x.data(), x.size()))) {
        error = path + ": holds only silence";
        return false;
    }
    return true;
}

double active_level_dbm0(const int16_t* x, size_t n) {
    constexpr size_t kFrame = 80;
    std::vector<double> frames;
    for (size_t i = 0; i + kFrame <= n; i += kFrame) {
        double p = 0;
        for (size_t k = 0; k < kFrame; ++k) p += static_cast<double>(x[i + k]) * x[i + k];
        frames.push_back(p / kFrame);
    }
    double level = 0;
    for (double p : frames) level += p;
    if (frames.empty() || level <= 0) return -INFINITY;
    level /= static_cast<double>(frames.size());
    const double margin = std::pow(10.0, -15.9 / 10);
    for (int it = 0; it < 20; ++it) {
        double sum = 0;
        size_t count = 0;
        for (double p : frames)
            if (p >= level * margin) {
                sum += p;
                ++count;
            }
        const double next = sum / static_cast<double>(count);
        if (std::fabs(next - level) <= 1e-9 * level) break;
        level = next;
    }
    return 10 * std::log10(level / zero_dbm0_power());
}

namespace {

// Feeds x (scaled by gain) to every receiver in one-second pieces, then
// 100 ms of silence, so that a press still open at the end counts too.
TrialResult feed_all(const std::vector<int16_t>& x, double gain, std::string* keys = nullptr) {
    KarvenReceiver k(KARVEN_RX_RULE_RAW), c(KARVEN_RX_RULE_CONFIRMED);
    SpandspReceiver s;
    std::vector<double> chunk;
    for (size_t i = 0; i < x.size(); i += 8000) {
        const size_t m = std::min<size_t>(8000, x.size() - i);
        chunk.resize(m);
        for (size_t j = 0; j < m; ++j) chunk[j] = x[i + j] * gain;
        k.feed(chunk.data(), m);
        c.feed(chunk.data(), m);
        s.feed(chunk.data(), m);
    }
    chunk.assign(800, 0.0);
    k.feed(chunk.data(), chunk.size());
    c.feed(chunk.data(), chunk.size());
    s.feed(chunk.data(), chunk.size());
    TrialResult r;
    if (keys) {
        keys[0] = k.finish();
        keys[1] = c.finish();
        keys[2] = s.finish();
    }
    r.karven = static_cast<int64_t>(k.finish().size());
    r.confirmed = static_cast<int64_t>(c.finish().size());
    r.spandsp = static_cast<int64_t>(s.finish().size());
    r.karven_clipped = static_cast<int64_t>(k.clipped());
    r.spandsp_clipped = static_cast<int64_t>(s.clipped());
    r.samples = static_cast<int64_t>(x.size());
    return r;
}

std::vector<int16_t> read_or_die(const std::string& path) {
    std::vector<int16_t> x;
    std::string error;
    if (!read_samples(path, x, error)) {
        std::fprintf(stderr, "karven-datasheet: %s\n", error.c_str());
        std::exit(1);
    }
    return x;
}

}  // namespace

TrialResult run_speech(const std::string& path, double level_dbm0) {
    const std::vector<int16_t> x = read_or_die(path);
    return feed_all(x, std::pow(10.0, (level_dbm0 - active_level_dbm0(x.data(), x.size())) / 20) / 32768);
}

std::string TalkOffInput::name() const {
    if (!path.empty()) return path.substr(path.find_last_of('/') + 1);
    return std::string(pink ? "pink" : "white") + " noise at " + (noise_dbm0 < 0 ? "−" : "") +
           std::to_string(static_cast<int>(std::lround(std::fabs(noise_dbm0)))) + " dBm0";
}

TrialResult run_talk_off(const TalkOffInput& in, double level_dbm0) {
    if (!in.path.empty()) return run_speech(in.path, level_dbm0);
    // Noise as 16-bit samples of full scale 32768, at the level's RMS.
    std::mt19937 rng(in.seed);
    std::normal_distribution<double> g;
    const double rms = std::sqrt(zero_dbm0_power()) * std::pow(10.0, in.noise_dbm0 / 20);
    std::vector<double> y(static_cast<size_t>(in.minutes * 60 * karven::kSampleRate));
    karven::common::PinkFilter pinken;
    double power = 0;
    for (double& v : y) {
        const double w = g(rng);
        if (in.pink) {
            v = pinken(w);
        } else {
            v = w;
        }
        power += v * v;
    }
    const double k = y.empty() ? 0 : rms / std::sqrt(power / static_cast<double>(y.size()));
    std::vector<int16_t> x(y.size());
    for (size_t i = 0; i < y.size(); ++i) {
        const double v = std::nearbyint(y[i] * k);
        x[i] = static_cast<int16_t>(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
    }
    return feed_all(x, 1.0 / 32768);
}

void count_missed_extra(const std::string& sent, const std::string& got, int64_t& missed, int64_t& extra) {
    // Longest common subsequence, one row at a time.
    std::vector<int> prev(got.size() + 1, 0), cur(got.size() + 1, 0);
    for (size_t i = 1; i <= sent.size(); ++i) {
        for (size_t j = 1; j <= got.size(); ++j)
            cur[j] = sent[i - 1] == got[j - 1] ? prev[j - 1] + 1 : std::max(prev[j], cur[j - 1]);
        std::swap(prev, cur);
    }
    const int64_t common = prev[got.size()];
    missed = static_cast<int64_t>(sent.size()) - common;
    extra = static_cast<int64_t>(got.size()) - common;
}

TrialResult run_degraded(const DegradedInput& in, const std::string& keys) {
    std::string got[3];
    TrialResult r = feed_all(read_or_die(in.path), 1.0 / 32768, got);
    int64_t* fields[3] = {&r.karven, &r.confirmed, &r.spandsp};
    for (int d = 0; d < 3; ++d) {
        int64_t missed, extra;
        count_missed_extra(keys, got[d], missed, extra);
        *fields[d] = missed * 1000000 + extra;
    }
    return r;
}

}  // namespace karven::datasheet
