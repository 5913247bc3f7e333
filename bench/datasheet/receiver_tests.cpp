// SPDX-License-Identifier: MIT
#include "receiver_tests.h"

#include <cmath>
#include <string>

#include "tone_table.h"

namespace karven::datasheet {

namespace {

int alignment(std::mt19937& rng) { return static_cast<int>(rng() % karven::kBlockSamples); }

Trial burst(char key, double tone_ms, double level, std::mt19937& rng) {
    Trial t;
    t.keys = std::string(1, key);
    t.spec.tone_ms = tone_ms;
    t.spec.gap_ms = kGapMs;
    t.spec.level_dbm0 = level;
    t.lead = alignment(rng);
    t.expect = t.keys;
    return t;
}

char cycle_key(int t) { return karven::key_at(t % karven::kKeyCount); }

}  // namespace

std::vector<Sweep> make_sweeps(bool quick) {
    std::vector<Sweep> s(kSweeps);
    s[kFreq] = {"frequency", "offset of both tones (%)", steps(-6, 6, quick ? 2 : 0.1), quick ? 4 : 800,
                [](double x, int t, std::mt19937& rng) {
                    Trial r = burst(frequency_key(t % 4), kToneMs, kLevel, rng);
                    r.spec.offset_pct = x;
                    return r;
                }};
    s[kTwistLow] = {"twist-low", "low group attenuated by (dB)", steps(0, 20, quick ? 10 : 0.5), quick ? 4 : 512,
                    [](double x, int t, std::mt19937& rng) {
                        Trial r = burst(cycle_key(t), kToneMs, kTwistBase - x, rng);
                        r.spec.twist_db = x;
                        return r;
                    }};
    s[kTwistHigh] = {"twist-high", "high group attenuated by (dB)", steps(0, 20, quick ? 10 : 0.5), quick ? 4 : 512,
                     [](double x, int t, std::mt19937& rng) {
                         Trial r = burst(cycle_key(t), kToneMs, kTwistBase, rng);
                         r.spec.twist_db = -x;
                         return r;
                     }};
    s[kLevelSweep] = {"level", "level per tone (dBm0)", steps(3, -50, quick ? 13 : 1), quick ? 4 : 512,
                      [](double x, int t, std::mt19937& rng) { return burst(cycle_key(t), kToneMs, x, rng); }};
    s[kDuration] = {"duration", "tone duration (ms)", steps(60, 5, quick ? 11 : 1), quick ? 4 : 2000,
                    [](double x, int t, std::mt19937& rng) { return burst(cycle_key(t), x, kLevel, rng); }};
    s[kPause] = {"pause", "pause between two equal keys (ms)", steps(60, 1, quick ? 20 : 1), quick ? 4 : 1000,
                 [](double x, int t, std::mt19937& rng) {
                     Trial r = burst(cycle_key(t), kToneMs, kLevel, rng);
                     r.keys = r.expect = std::string(2, r.keys[0]);
                     r.spec.gap_ms = x;  // the second key's gap runs on into the tail
                     return r;
                 }};
    s[kDropout] = {"dropout", "dropout inside a key (ms)", steps(0, 30, quick ? 10 : 1), quick ? 4 : 1000,
                   [](double x, int t, std::mt19937& rng) {
                       Trial r = burst(cycle_key(t), kToneMs / 2, kLevel, rng);
                       r.keys = std::string(2, r.keys[0]);  // two halves, x ms apart: one press
                       r.spec.gap_ms = x;
                       return r;
                   }};
    s[kNoise] = {"noise", "S/N (dB)", steps(30, 0, quick ? 10 : 1), quick ? 4 : 1000,
                 [](double x, int t, std::mt19937& rng) {
                     Trial r = burst(cycle_key(t), kToneMs, kLevel, rng);
                     r.keys = "," + r.keys;  // 200 ms of noise alone first
                     r.spec.noise = true;
                     r.spec.noise_dbm0 = kLevel + 10 * std::log10(2.0) - x;
                     r.spec.seed = static_cast<uint32_t>(rng());
                     return r;
                 }};
    return s;
}

}  // namespace karven::datasheet
