// SPDX-License-Identifier: MIT
#include "speech.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <vector>

#include "detectors.h"
#include "dtmf_signal.h"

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

TrialResult run_speech(const std::string& path, double level_dbm0) {
    std::vector<int16_t> x;
    std::string error;
    if (!read_samples(path, x, error)) {
        std::fprintf(stderr, "karven-datasheet: %s\n", error.c_str());
        std::exit(1);
    }
    const double gain = std::pow(10.0, (level_dbm0 - active_level_dbm0(x.data(), x.size())) / 20) / 32768;
    KarvenReceiver k;
    SpandspReceiver s;
    std::vector<double> chunk;
    for (size_t i = 0; i < x.size(); i += 8000) {
        const size_t m = std::min<size_t>(8000, x.size() - i);
        chunk.resize(m);
        for (size_t j = 0; j < m; ++j) chunk[j] = x[i + j] * gain;
        k.feed(chunk.data(), m);
        s.feed(chunk.data(), m);
    }
    // A press still open at the end counts as well.
    chunk.assign(800, 0.0);
    k.feed(chunk.data(), chunk.size());
    s.feed(chunk.data(), chunk.size());
    TrialResult r;
    r.karven = static_cast<int64_t>(k.finish().size());
    r.spandsp = static_cast<int64_t>(s.finish().size());
    r.karven_clipped = static_cast<int64_t>(k.clipped());
    r.spandsp_clipped = static_cast<int64_t>(s.clipped());
    r.samples = static_cast<int64_t>(x.size());
    return r;
}

}  // namespace karven::datasheet
