// SPDX-License-Identifier: MIT
// karven-datasheet: runs the classic DTMF receiver tests through karven and,
// on the same signals, through spandsp's receiver, and writes a datasheet
// (Markdown) with the data of its plots.
//
//   karven-datasheet --out DIR [--speech FILE]... [--speech-note TEXT]
//                    [--bench FILE] [--seed N] [--jobs N] [--quick]
#include <getopt.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_results.h"
#include "detectors.h"
#include "dtmf_signal.h"
#include "pool.h"
#include "speech.h"
#include "sweeps.h"
#include "tone_table.h"

using namespace karven::datasheet;
using karven::common::SignalParams;

namespace {

const char kProg[] = "karven-datasheet";

struct Options {
    std::string out_dir;
    std::vector<std::string> speech;
    std::string speech_note;
    std::string bench;
    uint32_t seed = 20240607;
    int jobs = 1;
    bool quick = false;
};

[[noreturn]] void die(const std::string& msg) {
    std::fprintf(stderr, "%s: %s\n", kProg, msg.c_str());
    std::exit(1);
}

void usage(FILE* f) {
    std::fprintf(f,
                 "usage: %s --out DIR [--speech FILE]... [--speech-note TEXT] [--bench FILE]\n"
                 "       [--seed N] [--jobs N] [--quick]\n"
                 "Runs the DTMF receiver tests through karven and spandsp and writes\n"
                 "DIR/datasheet.md with the plot data DIR/*.dat.\n"
                 "  --speech FILE   talk-off speech: raw signed 16-bit little-endian, 8000 Hz, mono\n"
                 "  --speech-note   how the speech was made, for the datasheet\n"
                 "  --bench FILE    benchmark figures, lines \"key value\" (absent: not measured)\n"
                 "  --seed N        base seed of every trial (default 20240607)\n"
                 "  --jobs N        worker processes (default: one per core)\n"
                 "  --quick         a few coarse steps and trials: checks the tool, not the receivers\n",
                 kProg);
}

bool parse_uint(const char* s, unsigned long max, unsigned long& out) {
    if (!*s || *s == '-') return false;
    char* end = nullptr;
    errno = 0;
    out = std::strtoul(s, &end, 10);
    return !*end && errno == 0 && out <= max;
}

Options parse_options(int argc, char** argv) {
    Options o;
    const unsigned hw = std::thread::hardware_concurrency();
    o.jobs = hw ? static_cast<int>(hw) : 1;
    static const option longs[] = {{"out", required_argument, nullptr, 'o'},
                                   {"speech", required_argument, nullptr, 's'},
                                   {"speech-note", required_argument, nullptr, 'n'},
                                   {"bench", required_argument, nullptr, 'b'},
                                   {"seed", required_argument, nullptr, 'S'},
                                   {"jobs", required_argument, nullptr, 'j'},
                                   {"quick", no_argument, nullptr, 'q'},
                                   {"help", no_argument, nullptr, 'h'},
                                   {nullptr, 0, nullptr, 0}};
    int c;
    unsigned long v;
    opterr = 0;
    while ((c = getopt_long(argc, argv, "", longs, nullptr)) != -1) {
        switch (c) {
        case 'o': o.out_dir = optarg; break;
        case 's': o.speech.push_back(optarg); break;
        case 'n': o.speech_note = optarg; break;
        case 'b': o.bench = optarg; break;
        case 'S':
            if (!parse_uint(optarg, 0xffffffffUL, v)) die(std::string("--seed: not a 32-bit unsigned number: ") + optarg);
            o.seed = static_cast<uint32_t>(v);
            break;
        case 'j':
            if (!parse_uint(optarg, 1024, v) || v == 0) die(std::string("--jobs: not a number from 1 to 1024: ") + optarg);
            o.jobs = static_cast<int>(v);
            break;
        case 'q': o.quick = true; break;
        case 'h': usage(stdout); std::exit(0);
        default:
            die(std::string("unknown or incomplete option ") + argv[optind - 1] + " (see --help)");
        }
    }
    if (optind < argc) die(std::string("unexpected argument ") + argv[optind] + " (see --help)");
    if (o.out_dir.empty()) die("--out DIR is required (see --help)");
    if (access(o.out_dir.c_str(), W_OK) != 0) die(o.out_dir + ": not a writable directory: " + std::strerror(errno));
    return o;
}

// ---- sweeps ---------------------------------------------------------------

// Tone and pause of every burst unless a test varies them.
constexpr double kToneMs = 100;
constexpr double kGapMs = 100;
constexpr double kLevel = -10;      // dBm0 per tone
constexpr double kTwistBase = -6;   // dBm0 per tone before one group is attenuated
constexpr double kSpeechLevel = -15;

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

enum SweepId { kFreq, kTwistLow, kTwistHigh, kLevelSweep, kDuration, kPause, kDropout, kNoise, kSweeps };

std::vector<Sweep> make_sweeps(bool quick) {
    std::vector<Sweep> s(kSweeps);
    s[kFreq] = {"frequency", "offset of both tones (%)", steps(-6, 6, quick ? 2 : 0.1), quick ? 4 : 800,
                [](double x, int t, std::mt19937& rng) {
                    Trial r = burst("159D"[t % 4], kToneMs, kLevel, rng);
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

// ---- summaries --------------------------------------------------------------

struct Column {
    const std::vector<int>* pass;
    int trials;
    bool full(size_t i) const { return (*pass)[i] == trials; }
    bool zero(size_t i) const { return (*pass)[i] == 0; }
};

std::string num(double v, int decimals = 1) {
    char b[32];
    std::snprintf(b, sizeof b, "%.*f", decimals, v);
    std::string s = b;
    if (s == "-0.0" || s == "-0") s = s.substr(1);
    return s;
}

// With its sign, a typographic minus for negative values; no sign for 0.
std::string signed_num(double v, int decimals = 1) {
    std::string s = num(v, decimals);
    if (s[0] == '-') return "−" + s.substr(1);
    return std::stod(s) != 0 ? "+" + s : s;
}

// One detector's figure for a summary row, and whether it meets the requirement.
struct Cell {
    std::string text;
    int verdict = -1;  // 1 pass, 0 fail, -1 no requirement
};

std::string verdict_text(int v) { return v < 0 ? "—" : v ? "pass" : "**fail**"; }

struct Row {
    std::string test, requirement;
    Cell karven, spandsp;
};

// ---- output -----------------------------------------------------------------

void write_file(const std::string& path, const std::string& text) {
    const std::string tmp = path + ".tmp";
    {
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        if (!f) die(tmp + ": cannot create: " + std::strerror(errno));
        f << text;
        f.close();
        if (!f) die(tmp + ": write error");
    }
    if (std::rename(tmp.c_str(), path.c_str()) != 0) die(path + ": cannot write: " + std::strerror(errno));
}

std::string dat_text(const Sweep& s, const SweepResult& r) {
    std::ostringstream o;
    o << "# " << s.x_name << "\tkarven detected (%)\tspandsp detected (%)\t(" << r.trials << " trials a step)\n";
    for (size_t i = 0; i < s.x.size(); ++i)
        o << num(s.x[i], 3) << '\t' << num(100.0 * r.karven[i] / r.trials, 2) << '\t'
          << num(100.0 * r.spandsp[i] / r.trials, 2) << '\n';
    return o.str();
}

// A table of the rates at every step, for the details section.
std::string rate_table(const Sweep& s, const SweepResult& r) {
    std::ostringstream o;
    o << "| " << s.x_name << " | karven | spandsp |\n|---:|---:|---:|\n";
    for (size_t i = 0; i < s.x.size(); ++i)
        o << "| " << num(s.x[i], 1) << " | " << r.karven[i] << "/" << r.trials << " | " << r.spandsp[i] << "/"
          << r.trials << " |\n";
    return o.str();
}

std::string details(const std::string& title, const std::string& table) {
    return "<details><summary>" + title + "</summary>\n\n" + table + "\n</details>\n\n";
}

std::string cell_row(const std::string& what, const std::string& k, const std::string& s) {
    return "| " + what + " | " + k + " | " + s + " |\n";
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = parse_options(argc, argv);

    std::map<std::string, double> bench;
    bool bench_present = false;
    if (!o.bench.empty()) {
        std::string error;
        if (!read_bench_results(o.bench, bench, bench_present, error)) die(error);
    }
    for (const std::string& f : o.speech) {
        std::string error;
        if (!check_speech_file(f, error)) die(error);
    }

    const std::vector<Sweep> sweeps = make_sweeps(o.quick);
    std::vector<SweepResult> res(sweeps.size());
    for (size_t i = 0; i < sweeps.size(); ++i) {
        std::fprintf(stderr, "%s: %s: %zu steps x %d trials\n", kProg, sweeps[i].id.c_str(), sweeps[i].x.size(),
                     sweeps[i].trials);
        std::string error;
        if (!run_sweep(sweeps[i], static_cast<int>(i), o.seed, o.jobs, res[i], error))
            die(sweeps[i].id + ": " + error);
    }
    std::vector<TrialResult> talk;
    if (!o.speech.empty()) {
        std::fprintf(stderr, "%s: talk-off: %zu speech files\n", kProg, o.speech.size());
        std::string error;
        if (!run_trials(o.speech.size(), o.jobs, [&](size_t i) { return run_speech(o.speech[i], kSpeechLevel); },
                        talk, error))
            die("talk-off: " + error);
    }

    // Data for the plots.
    for (size_t i = 0; i < sweeps.size(); ++i)
        write_file(o.out_dir + "/" + sweeps[i].id + ".dat", dat_text(sweeps[i], res[i]));

    std::vector<Row> rows;
    std::ostringstream body;
    auto columns = [&](int i) {
        return std::vector<Column>{{&res[i].karven, res[i].trials}, {&res[i].spandsp, res[i].trials}};
    };
    auto set = [](Row& row, int d, Cell c) { (d == 0 ? row.karven : row.spandsp) = c; };
    const double ms_per_block = 1000.0 * karven::kBlockSeconds;

    // Frequency tolerance.
    {
        const Sweep& s = sweeps[kFreq];
        Row row{"frequency", "accept ±1.5 %, reject ±3.5 %", {}, {}};
        std::string table = "| figure | karven | spandsp |\n|---|---|---|\n";
        std::string accept[2], reject[2];
        for (int d = 0; d < 2; ++d) {
            Column c = columns(kFreq)[d];
            double acc[2] = {NAN, NAN}, rej[2] = {NAN, NAN};
            for (int side = 0; side < 2; ++side) {
                auto out_ward = order_by(s.x, [&](double x) { return side ? x >= 0 : x <= 0; }, side == 1);
                std::vector<size_t> in_ward(out_ward.rbegin(), out_ward.rend());
                size_t i;
                if (reach(out_ward, [&](size_t k) { return c.full(k); }, i)) acc[side] = std::fabs(s.x[i]);
                if (reach(in_ward, [&](size_t k) { return c.zero(k); }, i)) rej[side] = std::fabs(s.x[i]);
            }
            auto pair = [](const double v[2], const char* none) {
                return (std::isnan(v[0]) ? std::string(none) : signed_num(-v[0])) + " / " +
                       (std::isnan(v[1]) ? std::string(none) : signed_num(v[1])) + " %";
            };
            accept[d] = pair(acc, "none");
            reject[d] = std::isnan(rej[0]) && std::isnan(rej[1]) ? "none up to ±6 %" : pair(rej, "none");
            const bool ok = acc[0] >= 1.5 && acc[1] >= 1.5 && rej[0] <= 3.5 && rej[1] <= 3.5;
            set(row, d, {"100 % within " + accept[d] + "; 0 % from " + reject[d], ok});
        }
        table += cell_row("widest offset with 100 % detection (low / high side)", accept[0], accept[1]);
        table += cell_row("narrowest offset with 0 % detection, to ±6 %", reject[0], reject[1]);
        // Per digit.
        for (int g = 0; g < 4; ++g) {
            std::string cells[2];
            for (int d = 0; d < 2; ++d) {
                double lo = NAN, hi = NAN;
                for (int side = 0; side < 2; ++side) {
                    auto out_ward = order_by(s.x, [&](double x) { return side ? x >= 0 : x <= 0; }, side == 1);
                    size_t i;
                    auto full = [&](size_t k) {
                        for (int t = g; t < s.trials; t += 4)
                            if (!(d ? res[kFreq].raw[k * s.trials + t].spandsp : res[kFreq].raw[k * s.trials + t].karven))
                                return false;
                        return true;
                    };
                    if (reach(out_ward, full, i)) (side ? hi : lo) = std::fabs(s.x[i]);
                }
                cells[d] = (std::isnan(lo) ? "none" : signed_num(-lo)) + " / " + (std::isnan(hi) ? "none" : signed_num(hi)) + " %";
            }
            table += cell_row(std::string("key ") + "159D"[g] + ": widest offset with 100 %", cells[0], cells[1]);
        }
        rows.push_back(row);
        body << "## Frequency tolerance\n\n"
             << "**Method.** Keys 1, 5, 9 and D, both tones shifted by the same percentage at once (karven-gen's "
                "`--offset`; harder than shifting one tone at a time), from −6 % to +6 % in "
             << num(std::fabs(s.x[1] - s.x[0])) << " % steps; " << s.trials / 4
             << " bursts of each key at every step, each at a random alignment to the blocks. "
             << kToneMs << " ms tones at " << signed_num(kLevel, 0) << " dBm0 per tone, " << kGapMs
             << " ms of silence after. A step's 100 % and 0 % need all four keys. The widest offset with 100 % "
                "is the end of the unbroken run of 100 % steps going out from 0; the narrowest with 0 % is the "
                "start of the unbroken run of 0 % steps reaching ±6 %.\n\n"
             << "**Result.**\n\n" << table << "\n![detection rate against frequency offset](datasheet-frequency.png)\n\n"
             << details("Detection at every step", rate_table(s, res[kFreq]));
    }

    // Twist.
    {
        Row row{"twist", "+4 / −8 dB (high group against low)", {}, {}};
        std::string cells[2][2];
        for (int d = 0; d < 2; ++d) {
            double v[2] = {NAN, NAN};
            for (int g = 0; g < 2; ++g) {
                const int id = g == 0 ? kTwistLow : kTwistHigh;
                Column c = columns(id)[d];
                size_t i;
                if (reach(order_by(sweeps[id].x, [](double) { return true; }, true), [&](size_t k) { return c.full(k); }, i))
                    v[g] = sweeps[id].x[i];
                cells[d][g] = std::isnan(v[g]) ? "none" : num(v[g]) + " dB";
            }
            set(row, d, {(std::isnan(v[0]) ? "none" : signed_num(v[0])) + " / " + (std::isnan(v[1]) ? "none" : signed_num(-v[1])) + " dB",
                         v[0] >= 4 && v[1] >= 8});
        }
        rows.push_back(row);
        const Sweep& s = sweeps[kTwistLow];
        body << "## Twist\n\n"
             << "**Method.** Both tones start at " << signed_num(kTwistBase, 0) << " dBm0; one group is then attenuated, in "
             << num(s.x[1] - s.x[0]) << " dB steps up to " << num(s.x.back()) << " dB, first the low group (the high "
                "group louder: positive twist), then the high group (negative twist). " << s.trials
             << " bursts a step, cycling through all 16 keys, each at a random alignment; " << kToneMs
             << " ms tones. The figure is the largest attenuation up to which every step is detected 100 %.\n\n"
             << "**Result.**\n\n| figure | karven | spandsp |\n|---|---|---|\n"
             << cell_row("high group louder (low group attenuated), 100 % up to", cells[0][0], cells[1][0])
             << cell_row("high group quieter (high group attenuated), 100 % up to", cells[0][1], cells[1][1]) << "\n"
             << details("Detection at every step, low group attenuated", rate_table(sweeps[kTwistLow], res[kTwistLow]))
             << details("Detection at every step, high group attenuated", rate_table(sweeps[kTwistHigh], res[kTwistHigh]));
    }

    // Dynamic range.
    {
        const Sweep& s = sweeps[kLevelSweep];
        Row row{"level", "0 to −25 dBm0 accepted", {}, {}};
        std::string lo_c[2], hi_c[2];
        for (int d = 0; d < 2; ++d) {
            Column c = columns(kLevelSweep)[d];
            size_t i;
            double lo = NAN, hi = NAN;
            if (reach(order_by(s.x, [](double x) { return x <= kLevel; }, false), [&](size_t k) { return c.full(k); }, i))
                lo = s.x[i];
            if (reach(order_by(s.x, [](double x) { return x >= kLevel; }, true), [&](size_t k) { return c.full(k); }, i))
                hi = s.x[i];
            lo_c[d] = std::isnan(lo) ? "none" : signed_num(lo, 0) + " dBm0";
            hi_c[d] = std::isnan(hi) ? "none" : signed_num(hi, 0) + " dBm0";
            set(row, d, {std::isnan(lo) ? "no level at 100 %" : signed_num(hi, 0) + " to " + signed_num(lo, 0) + " dBm0",
                         lo <= -25 && hi >= 0});
        }
        rows.push_back(row);
        body << "## Dynamic range\n\n"
             << "**Method.** Both tones at the same level, from " << signed_num(s.x.front(), 0) << " to "
             << signed_num(s.x.back(), 0) << " dBm0 per tone in " << num(std::fabs(s.x[1] - s.x[0]), 0)
             << " dB steps; " << s.trials << " bursts a step, cycling through all 16 keys, each at a random "
                "alignment; " << kToneMs << " ms tones. Above about −3 dBm0 per tone the sum of the two tones "
                "clips at full scale, in both receivers' inputs alike. The lowest and highest levels are the ends of "
                "the unbroken run of 100 % steps around " << signed_num(kLevel, 0) << " dBm0.\n\n"
             << "**Result.**\n\n| figure | karven | spandsp |\n|---|---|---|\n"
             << cell_row("highest level with 100 %", hi_c[0], hi_c[1])
             << cell_row("lowest level with 100 %", lo_c[0], lo_c[1])
             << "\n![detection rate against level](datasheet-level.png)\n\n"
             << details("Detection at every step", rate_table(s, res[kLevelSweep]));
    }

    // Tone duration.
    {
        const Sweep& s = sweeps[kDuration];
        Row row{"duration", "40 ms accepted, 23 ms rejected", {}, {}};
        std::string acc_c[2], rej_c[2];
        for (int d = 0; d < 2; ++d) {
            Column c = columns(kDuration)[d];
            size_t i;
            double acc = NAN, rej = NAN;
            if (reach(order_by(s.x, [](double) { return true; }, false), [&](size_t k) { return c.full(k); }, i)) acc = s.x[i];
            if (reach(order_by(s.x, [](double) { return true; }, true), [&](size_t k) { return c.zero(k); }, i)) rej = s.x[i];
            acc_c[d] = std::isnan(acc) ? "none" : num(acc, 0) + " ms";
            rej_c[d] = std::isnan(rej) ? "none (down to " + num(s.x.back(), 0) + " ms)" : num(rej, 0) + " ms";
            set(row, d, {"always from " + acc_c[d] + "; " + (std::isnan(rej) ? "sometimes even at " + num(s.x.back(), 0) + " ms" : "never up to " + rej_c[d]),
                         acc <= 40 && rej >= 23});
        }
        rows.push_back(row);
        body << "## Tone duration\n\n"
             << "**Method.** Tones from " << num(s.x.front(), 0) << " ms down to " << num(s.x.back(), 0) << " ms in "
             << num(std::fabs(s.x[1] - s.x[0]), 0) << " ms steps at " << signed_num(kLevel, 0) << " dBm0 per tone; " << s.trials
             << " bursts a step, cycling through all 16 keys, each at a random alignment to karven's "
             << num(ms_per_block, 1) << " ms blocks. The shortest tone always detected is the end of the unbroken "
                "run of 100 % steps coming down from the longest; the longest never detected is the end of the "
                "unbroken run of 0 % steps going up from the shortest.\n\n"
             << "**Result.**\n\n| figure | karven | spandsp |\n|---|---|---|\n"
             << cell_row("shortest tone always detected", acc_c[0], acc_c[1])
             << cell_row("longest tone never detected", rej_c[0], rej_c[1])
             << "\n![detection rate against tone duration](datasheet-duration.png)\n\n"
             << details("Detection at every step", rate_table(s, res[kDuration]));
    }

    // Interdigit pause.
    {
        const Sweep& s = sweeps[kPause];
        Row row{"pause", "40 ms", {}, {}};
        for (int d = 0; d < 2; ++d) {
            Column c = columns(kPause)[d];
            size_t i;
            double v = NAN;
            if (reach(order_by(s.x, [](double) { return true; }, false), [&](size_t k) { return c.full(k); }, i)) v = s.x[i];
            set(row, d, {std::isnan(v) ? "none" : num(v, 0) + " ms", v <= 40});
        }
        rows.push_back(row);
        body << "## Interdigit pause\n\n"
             << "**Method.** The same key twice, " << kToneMs << " ms tones at " << signed_num(kLevel, 0)
             << " dBm0 per tone, with a pause from " << num(s.x.front(), 0) << " ms down to " << num(s.x.back(), 0)
             << " ms between them in " << num(std::fabs(s.x[1] - s.x[0]), 0) << " ms steps; " << s.trials
             << " trials a step, cycling through all 16 keys, each at a random alignment. A trial passes when the "
                "receiver reports the key exactly twice. The figure is the shortest pause down to which every step "
                "passes 100 %.\n\n"
             << "**Result.**\n\n| figure | karven | spandsp |\n|---|---|---|\n"
             << cell_row("shortest pause that always separates two presses", row.karven.text, row.spandsp.text) << "\n"
             << details("Two presses reported, at every step", rate_table(s, res[kPause]));
    }

    // Dropout.
    {
        const Sweep& s = sweeps[kDropout];
        Row row{"interruption", "10 ms", {}, {}};
        for (int d = 0; d < 2; ++d) {
            Column c = columns(kDropout)[d];
            size_t i;
            double v = NAN;
            if (reach(order_by(s.x, [](double) { return true; }, true), [&](size_t k) { return c.full(k); }, i)) v = s.x[i];
            set(row, d, {std::isnan(v) ? "none" : num(v, 0) + " ms", v >= 10});
        }
        rows.push_back(row);
        body << "## Dropout\n\n"
             << "**Method.** One key of two " << kToneMs / 2 << " ms halves at " << signed_num(kLevel, 0)
             << " dBm0 per tone, with a silent dropout between them from " << num(s.x.front(), 0) << " to "
             << num(s.x.back(), 0) << " ms in " << num(std::fabs(s.x[1] - s.x[0]), 0) << " ms steps (each half "
                "starts its tones at phase 0); " << s.trials
             << " trials a step, cycling through all 16 keys, each at a random alignment. A trial passes when the "
                "receiver reports the key exactly once. The figure is the longest dropout up to which every step "
                "passes 100 %.\n\n"
             << "**Result.**\n\n| figure | karven | spandsp |\n|---|---|---|\n"
             << cell_row("longest dropout that never splits a key", row.karven.text, row.spandsp.text) << "\n"
             << details("One press reported, at every step", rate_table(s, res[kDropout]));
    }

    // White noise.
    {
        const Sweep& s = sweeps[kNoise];
        Row row{"white noise", "—", {}, {}};
        for (int d = 0; d < 2; ++d) {
            Column c = columns(kNoise)[d];
            size_t i;
            double v = NAN;
            if (reach(order_by(s.x, [](double) { return true; }, false), [&](size_t k) { return c.full(k); }, i)) v = s.x[i];
            set(row, d, {std::isnan(v) ? "none" : num(v, 0) + " dB", -1});
        }
        rows.push_back(row);
        body << "## White noise\n\n"
             << "**Method.** Gaussian white noise over the whole band (0 to 4000 Hz) under every burst: 200 ms of "
                "noise alone, then the key (" << kToneMs << " ms at " << signed_num(kLevel, 0) << " dBm0 per tone), then "
             << kGapMs << " ms of noise. S/N is the power of the two tones together over the noise power, from "
             << num(s.x.front(), 0) << " down to " << num(s.x.back(), 0) << " dB in "
             << num(std::fabs(s.x[1] - s.x[0]), 0) << " dB steps; " << s.trials
             << " bursts a step, cycling through all 16 keys, each with noise of its own seed and a random "
                "alignment. A burst counts only if the key is reported exactly once and nothing else is. The figure "
                "is the lowest S/N down to which every step has all " << s.trials << " bursts detected.\n\n"
             << "**Result.**\n\n| figure | karven | spandsp |\n|---|---|---|\n"
             << cell_row("lowest S/N with all " + std::to_string(s.trials) + " bursts detected", row.karven.text,
                         row.spandsp.text)
             << "\n![detection rate against S/N](datasheet-noise.png)\n\n"
             << details("Detection at every step", rate_table(s, res[kNoise]));
    }

    // Talk-off.
    {
        Row row{"talk-off", "— (standard tapes not available)", {}, {}};
        body << "## Talk-off\n\n"
             << "**Method.** The standard talk-off speech tapes are not available here, so this is synthetic "
                "speech from espeak-ng instead, which is much more regular than recorded speech: the figures are "
                "not comparable with results on the tapes. Each speech file is scaled to an active speech level of "
             << signed_num(kSpeechLevel, 0) << " dBm0 (the mean power of the 10 ms frames no more than 15.9 dB below that mean, "
                "after ITU-T P.56) and fed to both receivers as one stream. Every key reported is a false key. ";
        if (!o.speech_note.empty()) body << o.speech_note;
        body << "\n\n";
        if (talk.empty()) {
            row.karven.text = row.spandsp.text = "not measured";
            body << "**Result.** Not measured: no speech was given.\n\n";
        } else {
            int64_t samples = 0, fk = 0, fs = 0, clipped = 0;
            std::ostringstream t;
            t << "| speech | minutes | karven false keys | spandsp false keys |\n|---|---:|---:|---:|\n";
            for (size_t i = 0; i < talk.size(); ++i) {
                samples += talk[i].samples;
                fk += talk[i].karven;
                fs += talk[i].spandsp;
                clipped += talk[i].karven_clipped;
                std::string name = o.speech[i].substr(o.speech[i].find_last_of('/') + 1);
                t << "| " << name << " | " << num(talk[i].samples / 8000.0 / 60, 1) << " | " << talk[i].karven
                  << " | " << talk[i].spandsp << " |\n";
            }
            const double hours = samples / 8000.0 / 3600;
            row.karven.text = num(fk / hours, 1) + " false keys an hour";
            row.spandsp.text = num(fs / hours, 1) + " false keys an hour";
            body << "**Result.** " << num(hours, 2) << " hours of speech; " << num(100.0 * clipped / samples, 3)
                 << " % of the samples clip at full scale.\n\n| figure | karven | spandsp |\n|---|---|---|\n"
                 << cell_row("false keys", std::to_string(fk), std::to_string(fs))
                 << cell_row("false keys an hour", num(fk / hours, 1), num(fs / hours, 1)) << "\n"
                 << details("Each speech file", t.str());
        }
        rows.push_back(row);
    }

    // Per-sample cost.
    {
        Row row{"per-sample cost", "—", {}, {}};
        auto fig = [&](const char* key, int decimals) {
            auto it = bench.find(key);
            return it == bench.end() ? std::string("not measured") : num(it->second, decimals);
        };
        const std::string k_ins = fig("karven_instr_per_sample", 1), s_ins = fig("spandsp_instr_per_sample", 1);
        row.karven.text = k_ins == "not measured" ? k_ins : k_ins + " instructions a sample";
        row.spandsp.text = s_ins == "not measured" ? s_ins : s_ins + " instructions a sample";
        rows.push_back(row);
        body << "## Per-sample cost\n\n"
             << "**Method.** Taken from the benchmark (`bench/run.sh`), which writes its figures to "
             << (o.bench.empty() ? std::string("a results file") : "`" + o.bench.substr(o.bench.find_last_of('/') + 1) + "`")
             << ": time per sample as ratios measured in the same run (these machines are shared and noisy), and "
                "instructions per sample counted by callgrind.\n\n";
        if (!bench_present) body << "**Result.** Not measured: no benchmark results were found.\n\n";
        body << "| figure | karven | spandsp |\n|---|---|---|\n"
             << cell_row("instructions a sample (callgrind)", k_ins, s_ins)
             << cell_row("time a sample, against an empty loop", fig("karven_over_floor", 2), "—")
             << cell_row("time a sample, against karven", "1", fig("spandsp_over_karven", 2)) << "\n";
    }

    std::ostringstream md;
    md << "# karven datasheet: measured beside spandsp\n\n"
       << "Generated by `bench/datasheet/run.sh`; do not edit. Every figure below is measured on signals from "
          "karven-gen's generator, fed to karven (libkarven-rx " KARVEN_RX_VERSION ", the verdicts of `decode_dtmf` "
          "bit for bit) and to "
          "spandsp " KARVEN_SPANDSP_VERSION " (`dtmf_rx`, default parameters) alike.\n\n"
       << "- **Counting.** A burst counts as detected for karven when karven-scan's default key-press rule (a "
          "key in " << karven_scan_rule().min_blocks << " blocks running starts a press, "
       << karven_scan_rule().gap_blocks << " blocks without it end the press) reports exactly the expected keys; "
          "for spandsp, when its digit callback does.\n"
       << "- **Levels.** The generator works in full scale (±1.0), with 0 dBm0 a sine of peak 3.14 dB below full "
          "scale. karven takes x · 128, rounded and clipped to −128..127 (karven-scan's conversion); spandsp takes "
          "x · 32768, rounded and clipped to −32768..32767, for which spandsp's own reference is the same (a full-scale sine is +3.14 dBm0). Both see the same level against their own full scale, "
          "so a 0 dBm0 tone peaks at 89 for karven and 22 800 for spandsp; karven's 8-bit input also adds its "
          "quantisation noise (about −47 dBm0).\n"
       << "- **Alignment.** Every trial starts with 0 to 91 samples of silence, drawn at random, so the key falls "
          "anywhere against karven's " << num(ms_per_block, 1) << " ms blocks. Between trials karven's open block "
          "is completed with silence, as karven-scan does between files, and spandsp gets a fresh receiver.\n"
       << "- **Seeds.** Base seed " << o.seed << "; trial t of step s of test n draws from `std::mt19937` seeded "
          "with `seed_seq{" << o.seed << ", n, s, t}`. `karven-datasheet --seed " << o.seed
       << "` gives these figures again.\n"
       << "- **Requirements.** The ITU-T Q.24 figures a DTMF receiver must meet, where there is one; pass or fail "
          "for each receiver. karven's algorithm is fixed, and reported as it is.\n";
    if (o.quick) md << "- **Quick run.** Coarse steps and few trials: these figures check the tool, not the receivers.\n";
    md << "\n## Summary\n\n| test | Q.24 requirement | karven | | spandsp | |\n|---|---|---|---|---|---|\n";
    for (const Row& r : rows)
        md << "| " << r.test << " | " << r.requirement << " | " << r.karven.text << " | " << verdict_text(r.karven.verdict)
           << " | " << r.spandsp.text << " | " << verdict_text(r.spandsp.verdict) << " |\n";
    md << "\n" << body.str();
    write_file(o.out_dir + "/datasheet.md", md.str());
    std::fprintf(stderr, "%s: wrote %s/datasheet.md\n", kProg, o.out_dir.c_str());
    return 0;
}
