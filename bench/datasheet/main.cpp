// SPDX-License-Identifier: MIT
// karven-datasheet: runs the classic DTMF receiver tests through karven (on
// both key-press rules) and, on the same signals, through spandsp's
// receiver, and writes a datasheet (Markdown) with the data of its plots.
//
//   karven-datasheet --out DIR [--speech FILE]... [--talk-off CORPUS=FILE]...
//                    [--noise-minutes M] [--degraded NAME=FILE]... [--degraded-keys FILE]
//                    [--speech-note TEXT] [--bench FILE] [--seed N] [--jobs N] [--quick]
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
#include "pool.h"
#include "receiver_tests.h"
#include "report.h"
#include "speech.h"
#include "sweeps.h"
#include "tone_table.h"

using namespace karven::datasheet;

namespace {

const char kProg[] = "karven-datasheet";

struct Options {
    std::string out_dir;
    std::vector<TalkOffInput> talk_off;
    double noise_minutes = 0;
    std::vector<DegradedInput> degraded;
    std::string degraded_keys;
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
                 "usage: %s --out DIR [--speech FILE]... [--talk-off CORPUS=FILE]... [--noise-minutes M]\n"
                 "       [--degraded NAME=FILE]... [--degraded-keys FILE] [--speech-note TEXT]\n"
                 "       [--bench FILE] [--seed N] [--jobs N] [--quick]\n"
                 "Runs the DTMF receiver tests through karven and spandsp and writes\n"
                 "DIR/datasheet.md with the plot data DIR/*.dat.\n"
                 "  --speech FILE   talk-off speech: raw signed 16-bit little-endian, 8000 Hz, mono\n"
                 "  --talk-off CORPUS=FILE  a file (as --speech) of the named talk-off corpus\n"
                 "  --noise-minutes M  white and pink noise corpora, M minutes at each of\n"
                 "                  -30, -25, -20, -15 and -10 dBm0 (default 0: none)\n"
                 "  --degraded NAME=FILE  a recording (as --speech) of the --degraded-keys keys\n"
                 "                  through the channel NAME\n"
                 "  --degraded-keys FILE  the keys every --degraded recording holds, in order\n"
                 "  --speech-note   how the corpora were made, for the datasheet\n"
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
                                   {"talk-off", required_argument, nullptr, 't'},
                                   {"noise-minutes", required_argument, nullptr, 'N'},
                                   {"degraded", required_argument, nullptr, 'd'},
                                   {"degraded-keys", required_argument, nullptr, 'k'},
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
        case 's': {
            TalkOffInput in;
            in.corpus = "speech";
            in.path = optarg;
            o.talk_off.push_back(in);
            break;
        }
        case 't':
        case 'd': {
            const char* const arg = optarg;
            const char* eq = std::strchr(arg, '=');
            if (!eq || eq == arg || !eq[1])
                die(std::string(c == 't' ? "--talk-off" : "--degraded") + ": not NAME=FILE: " + optarg);
            if (c == 't') {
                TalkOffInput in;
                in.corpus.assign(arg, static_cast<size_t>(eq - arg));
                in.path = eq + 1;
                o.talk_off.push_back(in);
            } else {
                o.degraded.push_back({std::string(arg, static_cast<size_t>(eq - arg)), eq + 1});
            }
            break;
        }
        case 'N':
            if (!parse_uint(optarg, 600, v)) die(std::string("--noise-minutes: not a number from 0 to 600: ") + optarg);
            o.noise_minutes = static_cast<double>(v);
            break;
        case 'k': o.degraded_keys = optarg; break;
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
    if (!o.degraded.empty() && o.degraded_keys.empty()) die("--degraded needs --degraded-keys FILE");
    // The noise corpora: each level a stretch of its own seed.
    for (int pink = 0; pink < 2 && o.noise_minutes > 0; ++pink)
        for (int level = -30; level <= -10; level += 5) {
            TalkOffInput in;
            in.corpus = pink ? "pink noise, −30 to −10 dBm0" : "white noise, −30 to −10 dBm0";
            in.pink = pink;
            in.noise_dbm0 = level;
            in.minutes = o.noise_minutes;
            in.seed = static_cast<uint32_t>(1000 * pink - level);
            o.talk_off.push_back(in);
        }
    if (access(o.out_dir.c_str(), W_OK) != 0) die(o.out_dir + ": not a writable directory: " + std::strerror(errno));
    return o;
}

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

}  // namespace

int main(int argc, char** argv) {
    const Options o = parse_options(argc, argv);

    std::map<std::string, double> bench;
    bool bench_present = false;
    std::string error;
    if (!o.bench.empty() && !read_bench_results(o.bench, bench, bench_present, error)) die(error);
    for (const TalkOffInput& in : o.talk_off)
        if (!in.path.empty() && !check_speech_file(in.path, error)) die(error);
    for (const DegradedInput& in : o.degraded)
        if (!check_speech_file(in.path, error)) die(error);
    std::string keys;
    if (!o.degraded_keys.empty()) {
        std::ifstream f(o.degraded_keys);
        if (!(f >> keys) || keys.empty()) die(o.degraded_keys + ": cannot read the keys");
        for (char k : keys)
            if (karven::key_index(k) < 0) die(o.degraded_keys + ": '" + std::string(1, k) + "' is not a key");
    }

    const std::vector<Sweep> sweeps = make_sweeps(o.quick);
    std::vector<SweepResult> res(sweeps.size());
    for (size_t i = 0; i < sweeps.size(); ++i) {
        std::fprintf(stderr, "%s: %s: %zu steps x %d trials\n", kProg, sweeps[i].id.c_str(), sweeps[i].x.size(),
                     sweeps[i].trials);
        if (!run_sweep(sweeps[i], static_cast<int>(i), o.seed, o.jobs, res[i], error))
            die(sweeps[i].id + ": " + error);
    }
    std::vector<TrialResult> talk, found;
    if (!o.talk_off.empty()) {
        std::fprintf(stderr, "%s: talk-off: %zu inputs\n", kProg, o.talk_off.size());
        if (!run_trials(o.talk_off.size(), o.jobs,
                        [&](size_t i) { return run_talk_off(o.talk_off[i], kSpeechLevel); }, talk, error))
            die("talk-off: " + error);
    }
    if (!o.degraded.empty()) {
        std::fprintf(stderr, "%s: degradations: %zu recordings\n", kProg, o.degraded.size());
        if (!run_trials(o.degraded.size(), o.jobs, [&](size_t i) { return run_degraded(o.degraded[i], keys); },
                        found, error))
            die("degradations: " + error);
    }

    for (size_t i = 0; i < sweeps.size(); ++i)
        write_file(o.out_dir + "/" + sweeps[i].id + ".dat", dat_text(sweeps[i], res[i]));

    const Measured m = measure_all(sweeps, res);
    std::vector<SummaryRow> rows = requirement_rows(m);
    std::vector<SummaryRow> talk_rows;
    SummaryRow degraded_row, cost_row;
    const std::string body = sweep_sections(m) + talk_off_section(o.talk_off, talk, o.speech_note, talk_rows) +
                             (o.degraded.empty() ? std::string()
                                                 : degradation_section(o.degraded, keys, found, degraded_row)) +
                             cost_section(bench, bench_present, o.bench, cost_row);
    rows.insert(rows.end(), talk_rows.begin(), talk_rows.end());
    if (!o.degraded.empty()) rows.push_back(degraded_row);
    rows.push_back(cost_row);
    write_file(o.out_dir + "/datasheet.md",
               preamble(o.seed, o.quick) + "\n## Summary\n\n" + render_summary(rows) + "\n" + body);
    std::fprintf(stderr, "%s: wrote %s/datasheet.md\n", kProg, o.out_dir.c_str());
    return 0;
}
