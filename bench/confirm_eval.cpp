// SPDX-License-Identifier: MIT
// karven-confirm-eval: libkarven-rx's confirmed key-press rule beside the
// raw one (the library's verdicts with the 2/2 block debounce), on the ITU-T
// Q.24 rows and on recordings, both fed the same float samples.
//
//   karven-confirm-eval q24
//       every row at every alignment to the blocks; prints pass or fail
//   karven-confirm-eval talkoff FILE...
//       raw s16le 8000 Hz mono files that hold no key: false presses per hour
//   karven-confirm-eval keys KEYS FILE...
//       files that hold exactly KEYS: whether each rule reports them
//   karven-confirm-eval detect FILE...
//       raw s16le 8000 Hz mono files: one line each, "FILE RAW CONFIRMED",
//       the keys each rule reports ("-" for none), for bench/phone/eval.py
//   karven-confirm-eval noise white|pink SECONDS DBM0...
//       seeded noise at each level: false presses
//   karven-confirm-eval cost none|raw|confirmed FILE...
//       only feeds the files to one receiver (or none), for instruction
//       counts (callgrind, bench/confirm_cost.sh)
//   karven-confirm-eval mix KEYS FILE DB BED...
//       FILE (holding KEYS at -10 dBm0 a tone) with the BED files mixed in
//       at DB relative to one tone (RMS of the bed's non-silent 10 ms frames)
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "dtmf_signal.h"
#include "karven_rx.h"

namespace {

constexpr int kBlock = KARVEN_RX_BLOCK_SAMPLES;

struct Result {
    std::string raw, confirmed;
    uint64_t samples = 0;
};

// Feeds full-scale samples to two receivers, one for each rule.
class Pair {
public:
    Pair() {
        for (int r = 0; r < 2; ++r) {
            karven_rx_config c;
            karven_rx_config_init(&c);
            c.rule = r == 0 ? KARVEN_RX_RULE_RAW : KARVEN_RX_RULE_CONFIRMED;
            c.on_event = r == 0 ? on_raw : on_confirmed;
            c.event_user = this;
            c.queue_events = 0;
            if (karven_rx_create(&c, &rx_[r]) != KARVEN_RX_OK) {
                std::fprintf(stderr, "karven-confirm-eval: cannot create a receiver\n");
                std::exit(1);
            }
        }
    }
    ~Pair() {
        karven_rx_destroy(rx_[0]);
        karven_rx_destroy(rx_[1]);
    }
    // Which receivers take the samples: bit 0 the raw rule's, bit 1 the
    // confirmed rule's (for instruction counts of either, against none).
    int feed_mask = 3;
    void feed(const float* x, size_t n) {
        if (feed_mask & 1) karven_rx_feed_float(rx_[0], x, n);
        if (feed_mask & 2) karven_rx_feed_float(rx_[1], x, n);
        res_.samples += n;
    }
    Result finish() {
        for (karven_rx* rx : rx_) {
            karven_rx_flush(rx);
            karven_rx_reset(rx);
        }
        Result r = res_;
        res_ = Result();
        return r;
    }

private:
    static void on_raw(void* c, const karven_rx_event* e) {
        if (e->type == KARVEN_RX_PRESS_START) static_cast<Pair*>(c)->res_.raw += e->key;
    }
    static void on_confirmed(void* c, const karven_rx_event* e) {
        if (e->type == KARVEN_RX_PRESS_START) static_cast<Pair*>(c)->res_.confirmed += e->key;
    }
    karven_rx* rx_[2] = {nullptr, nullptr};
    Result res_;
};

Pair* g_pair;

struct Tone {
    double low_hz, high_hz, low_dbm0, high_dbm0, ms;
};

void key_hz(char key, double& lo, double& hi) {
    if (!karven::common::key_frequencies(key, lo, hi)) std::abort();
}

// Silence of lead samples, then bursts separated by gaps, then 800 samples.
Result run_bursts(const std::vector<Tone>& tones, const std::vector<double>& gaps_ms, int lead) {
    std::vector<float> x(static_cast<size_t>(lead), 0.0f);
    for (size_t i = 0; i < tones.size(); ++i) {
        const Tone& t = tones[i];
        const int n = static_cast<int>(std::lround(t.ms * 8));
        const double al = karven::common::dbm0_to_peak(t.low_dbm0), ah = karven::common::dbm0_to_peak(t.high_dbm0);
        for (int k = 0; k < n; ++k)
            x.push_back(static_cast<float>(al * std::sin(2 * M_PI * t.low_hz * k / 8000) +
                                           ah * std::sin(2 * M_PI * t.high_hz * k / 8000 + 1.0)));
        if (i < gaps_ms.size()) x.insert(x.end(), static_cast<size_t>(std::lround(gaps_ms[i] * 8)), 0.0f);
    }
    x.insert(x.end(), 800, 0.0f);
    g_pair->feed(x.data(), x.size());
    return g_pair->finish();
}

struct Row {
    const char* name;
    int pass_raw = 0, pass_conf = 0, trials = 0;
};

void report(const Row& r) {
    std::printf("%-44s raw %4d/%-4d %s   confirmed %4d/%-4d %s\n", r.name, r.pass_raw, r.trials,
                r.pass_raw == r.trials ? "pass" : "FAIL", r.pass_conf, r.trials,
                r.pass_conf == r.trials ? "pass" : "FAIL");
}

const char kKeys[] = "123A456B789C*0#D";

// Every key at every alignment: expect is what a correct receiver reports.
template <class F>
void row(const char* name, F make, int& failures) {
    Row r;
    r.name = name;
    for (const char* k = kKeys; *k; ++k)
        for (int lead = 0; lead < kBlock; lead += 1) {
            std::vector<Tone> tones;
            std::vector<double> gaps;
            std::string expect;
            make(*k, tones, gaps, expect);
            const Result res = run_bursts(tones, gaps, lead);
            r.pass_raw += res.raw == expect;
            r.pass_conf += res.confirmed == expect;
            ++r.trials;
        }
    report(r);
    failures += r.pass_conf != r.trials;
}

int q24() {
    int failures = 0;
    char label[128];
    for (double off : {-0.015, 0.015, -0.035, 0.035}) {
        for (int which = 0; which < 3; ++which) {
            const bool accept = std::fabs(off) < 0.02;
            std::snprintf(label, sizeof label, "frequency %+.1f %% %s: %s", off * 100,
                          which == 0 ? "both" : which == 1 ? "low" : "high", accept ? "accept" : "reject");
            row(label, [&](char key, std::vector<Tone>& t, std::vector<double>&, std::string& e) {
                double lo, hi;
                key_hz(key, lo, hi);
                t.push_back({lo * (which != 2 ? 1 + off : 1), hi * (which != 1 ? 1 + off : 1), -10, -10, 70});
                e = accept ? std::string(1, key) : "";
            }, failures);
        }
    }
    for (double tw : {4.0, -8.0}) {
        for (double base : {-6.0, -18.0}) {
            std::snprintf(label, sizeof label, "twist %+.0f dB (stronger tone %.0f dBm0): accept", tw, base);
            row(label, [&](char key, std::vector<Tone>& t, std::vector<double>&, std::string& e) {
                double lo, hi;
                key_hz(key, lo, hi);
                t.push_back({lo, hi, tw > 0 ? base - tw : base, tw > 0 ? base : base + tw, 70});
                e = std::string(1, key);
            }, failures);
        }
    }
    for (double lvl : {0.0, -10.0, -20.0, -25.0}) {
        std::snprintf(label, sizeof label, "level %.0f dBm0: accept", lvl);
        row(label, [&](char key, std::vector<Tone>& t, std::vector<double>&, std::string& e) {
            double lo, hi;
            key_hz(key, lo, hi);
            t.push_back({lo, hi, lvl, lvl, 70});
            e = std::string(1, key);
        }, failures);
    }
    for (double ms : {40.0, 23.0}) {
        std::snprintf(label, sizeof label, "duration %.0f ms: %s", ms, ms > 30 ? "accept" : "reject");
        row(label, [&](char key, std::vector<Tone>& t, std::vector<double>&, std::string& e) {
            double lo, hi;
            key_hz(key, lo, hi);
            t.push_back({lo, hi, -10, -10, ms});
            e = ms > 30 ? std::string(1, key) : "";
        }, failures);
    }
    row("pause 40 ms separates", [&](char key, std::vector<Tone>& t, std::vector<double>& g, std::string& e) {
        double lo, hi;
        key_hz(key, lo, hi);
        t.push_back({lo, hi, -10, -10, 60});
        t.push_back({lo, hi, -10, -10, 60});
        g.push_back(40);
        e = std::string(2, key);
    }, failures);
    row("interruption 10 ms bridged", [&](char key, std::vector<Tone>& t, std::vector<double>& g, std::string& e) {
        double lo, hi;
        key_hz(key, lo, hi);
        t.push_back({lo, hi, -10, -10, 60});
        t.push_back({lo, hi, -10, -10, 60});
        g.push_back(10);
        e = std::string(1, key);
    }, failures);
    return failures ? 1 : 0;
}

bool read_s16(const char* path, std::vector<float>& out) {
    FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    out.clear();
    int16_t buf[4096];
    size_t n;
    while ((n = std::fread(buf, 2, 4096, f)) > 0)
        for (size_t k = 0; k < n; ++k) out.push_back(buf[k] / 32768.0f);
    std::fclose(f);
    return true;
}

// RMS of the 10 ms frames within 30 dB of the loudest ones' mean power.
double active_rms(const std::vector<float>& x) {
    std::vector<double> frames;
    for (size_t i = 0; i + 80 <= x.size(); i += 80) {
        double e = 0;
        for (size_t k = i; k < i + 80; ++k) e += double(x[k]) * x[k];
        frames.push_back(e / 80);
    }
    double mean = 0;
    for (double f : frames) mean += f;
    mean /= frames.empty() ? 1 : frames.size();
    double sum = 0;
    size_t n = 0;
    for (double f : frames)
        if (f > mean * 1e-3) sum += f, ++n;
    return n ? std::sqrt(sum / n) : 0;
}

int noise(bool pink, double seconds, const std::vector<double>& levels) {
    std::mt19937 rng(20261222);
    std::normal_distribution<double> g;
    for (double lvl : levels) {
        const double rms = karven::common::dbm0_to_peak(lvl) / std::sqrt(2.0);
        std::vector<float> x(static_cast<size_t>(seconds * 8000));
        karven::common::PinkFilter pinken;
        for (float& v : x) {
            const double w = g(rng);
            if (!pink) {
                v = static_cast<float>(w * rms);
                continue;
            }
            v = static_cast<float>(pinken(w));
        }
        if (pink) {
            double e = 0;
            for (float v : x) e += double(v) * v;
            const double k = rms / std::sqrt(e / x.size());
            for (float& v : x) v = static_cast<float>(v * k);
        }
        g_pair->feed(x.data(), x.size());
        const Result r = g_pair->finish();
        std::printf("%s noise %+.0f dBm0 %.0f s: raw %zu confirmed %zu %s\n", pink ? "pink" : "white", lvl,
                    seconds, r.raw.size(), r.confirmed.size(), r.confirmed.c_str());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Pair pair;
    g_pair = &pair;
    if (argc >= 2 && !std::strcmp(argv[1], "q24")) return q24();
    if (argc >= 3 && !std::strcmp(argv[1], "talkoff")) {
        double total_s = 0;
        size_t raw = 0, conf = 0;
        std::vector<float> x;
        for (int i = 2; i < argc; ++i) {
            if (!read_s16(argv[i], x)) {
                std::fprintf(stderr, "cannot read %s\n", argv[i]);
                return 1;
            }
            pair.feed(x.data(), x.size());
            const Result r = pair.finish();
            const double s = r.samples / 8000.0;
            total_s += s;
            raw += r.raw.size();
            conf += r.confirmed.size();
            std::printf("%-60s %8.1f s raw %6zu confirmed %3zu %s\n", argv[i], s, r.raw.size(),
                        r.confirmed.size(), r.confirmed.c_str());
        }
        std::printf("TOTAL %.2f h: raw %zu (%.1f/h) confirmed %zu (%.2f/h)\n", total_s / 3600, raw,
                    raw / (total_s / 3600), conf, conf / (total_s / 3600));
        return 0;
    }
    if (argc >= 4 && !std::strcmp(argv[1], "keys")) {
        const std::string expect = argv[2];
        std::vector<float> x;
        for (int i = 3; i < argc; ++i) {
            if (!read_s16(argv[i], x)) {
                std::fprintf(stderr, "cannot read %s\n", argv[i]);
                return 1;
            }
            pair.feed(x.data(), x.size());
            const Result r = pair.finish();
            if (r.confirmed != expect) std::printf("  got %s\n", r.confirmed.c_str());
            std::printf("%-50s raw %s confirmed %s\n", argv[i],
                        r.raw == expect ? "exact" : ("DIFF " + std::to_string(r.raw.size())).c_str(),
                        r.confirmed == expect ? "exact" : ("DIFF " + std::to_string(r.confirmed.size())).c_str());
        }
        return 0;
    }
    if (argc >= 3 && !std::strcmp(argv[1], "detect")) {
        std::vector<float> x;
        for (int i = 2; i < argc; ++i) {
            if (!read_s16(argv[i], x)) {
                std::fprintf(stderr, "karven-confirm-eval: cannot read %s\n", argv[i]);
                return 1;
            }
            pair.feed(x.data(), x.size());
            const Result r = pair.finish();
            std::printf("%s %s %s\n", argv[i], r.raw.empty() ? "-" : r.raw.c_str(),
                        r.confirmed.empty() ? "-" : r.confirmed.c_str());
        }
        return 0;
    }
    if (argc >= 4 && !std::strcmp(argv[1], "cost")) {
        pair.feed_mask = !std::strcmp(argv[2], "raw") ? 1 : !std::strcmp(argv[2], "confirmed") ? 2 : 0;
        std::vector<float> x;
        uint64_t samples = 0;
        for (int i = 3; i < argc; ++i) {
            if (!read_s16(argv[i], x)) return 1;
            pair.feed(x.data(), x.size());
            samples += pair.finish().samples;
        }
        std::printf("%llu samples\n", static_cast<unsigned long long>(samples));
        return 0;
    }
    if (argc >= 5 && !std::strcmp(argv[1], "noise")) {
        std::vector<double> levels;
        for (int i = 4; i < argc; ++i) levels.push_back(std::atof(argv[i]));
        return noise(!std::strcmp(argv[2], "pink"), std::atof(argv[3]), levels);
    }
    if (argc >= 6 && !std::strcmp(argv[1], "mix")) {
        const std::string expect = argv[2];
        std::vector<float> x, bed, part;
        if (!read_s16(argv[3], x)) return 1;
        for (int i = 5; i < argc && bed.size() < x.size(); ++i) {
            if (!read_s16(argv[i], part)) return 1;
            bed.insert(bed.end(), part.begin(), part.end());
        }
        bed.resize(x.size());
        const double want = karven::common::dbm0_to_peak(-10 + std::atof(argv[4])) / std::sqrt(2.0);
        const double k = want / active_rms(bed);
        for (size_t i = 0; i < x.size(); ++i) x[i] += static_cast<float>(k * bed[i]);
        g_pair->feed(x.data(), x.size());
        const Result r = g_pair->finish();
        std::printf("%s + bed at %s dB: raw %s confirmed %s (%zu keys)\n", argv[3], argv[4],
                    r.raw == expect ? "exact" : "DIFF", r.confirmed == expect ? "exact" : "DIFF",
                    r.confirmed.size());
        if (r.confirmed != expect) std::printf("  got %s\n", r.confirmed.c_str());
        return 0;
    }
    std::fprintf(stderr, "usage: karven-confirm-eval q24 | talkoff FILE... | keys KEYS FILE... | detect FILE...\n");
    return 2;
}
