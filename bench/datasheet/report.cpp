// SPDX-License-Identifier: MIT
#include "report.h"

#include <cmath>
#include <algorithm>
#include <functional>
#include <sstream>

#include "detectors.h"
#include "receiver_tests.h"
#include "tone_table.h"

namespace karven::datasheet {

const char* const kDetectorNames[kDetectors] = {"karven (library verdicts)", "karven confirmed", "spandsp"};

int64_t value_of(const TrialResult& t, int detector) {
    return detector == kKarven ? t.karven : detector == kConfirmed ? t.confirmed : t.spandsp;
}

const std::vector<int>& passes_of(const SweepResult& r, int detector) {
    return detector == kKarven ? r.karven : detector == kConfirmed ? r.confirmed : r.spandsp;
}

Column column(const Sweep& s, const SweepResult& r, int detector) { return {s.x, passes_of(r, detector), r.trials}; }

Measured measure_all(const std::vector<Sweep>& sweeps, const std::vector<SweepResult>& results) {
    Measured m{sweeps, results, requirements(), {}};
    for (const Requirement& q : m.reqs) {
        std::array<Figures, kDetectors> f;
        for (int d = 0; d < kDetectors; ++d) {
            Columns c;
            for (int id : q.sweeps) c.push_back(column(sweeps[id], results[id], d));
            f[d] = q.measure(c);
        }
        m.figures.push_back(f);
    }
    return m;
}

namespace {

// The columns requirement q measured for receiver d.
Columns columns_of(const Measured& m, size_t q, int d) {
    Columns c;
    for (int id : m.reqs[q].sweeps) c.push_back(column(m.sweeps[id], m.results[id], d));
    return c;
}

// The index of the requirement that reads sweep id first.
size_t requirement_of(const Measured& m, int id) {
    for (size_t q = 0; q < m.reqs.size(); ++q)
        if (m.reqs[q].sweeps.front() == id) return q;
    return 0;
}

// One table row: what, then each receiver's cell.
std::string cell_row(const std::string& what, const std::function<std::string(int detector)>& cell) {
    std::string row = "| " + what + " |";
    for (int d = 0; d < kDetectors; ++d) row += " " + cell(d) + " |";
    return row + "\n";
}

// A table's head: the first column's title, then one column a receiver.
std::string head(const std::string& first, const char* align) {
    std::string h = "| " + first + " |", rule = std::string("|") + align + "|";
    for (const char* name : kDetectorNames) {
        h += std::string(" ") + name + " |";
        rule += std::string(align) + "|";
    }
    return h + "\n" + rule + "\n";
}

const std::string kFigureHead = head("figure", "---");

// A table of the rates at every step, for the details section.
std::string rate_table(const Sweep& s, const SweepResult& r) {
    std::ostringstream o;
    o << head(s.x_name, "---:");
    for (size_t i = 0; i < s.x.size(); ++i) {
        o << "| " << num(s.x[i], 1) << " |";
        for (int d = 0; d < kDetectors; ++d) o << " " << passes_of(r, d)[i] << "/" << r.trials << " |";
        o << "\n";
    }
    return o.str();
}

std::string details(const std::string& title, const std::string& table) {
    return "<details><summary>" + title + "</summary>\n\n" + table + "\n</details>\n\n";
}

double step_of(const Sweep& s) { return std::fabs(s.x[1] - s.x[0]); }

std::string frequency_section(const Measured& m) {
    const Sweep& s = m.sweeps[kFreq];
    const SweepResult& r = m.results[kFreq];
    const size_t q = requirement_of(m, kFreq);
    std::string accept[kDetectors], reject[kDetectors];
    for (int d = 0; d < kDetectors; ++d) {
        const Figures& f = m.figures[q][d];
        accept[d] = offsets_text(f[0], f[1], "none");
        reject[d] = std::isnan(f[2]) && std::isnan(f[3])
                        ? "none up to ±" + num(widest_step(column(s, r, d)), 0) + " %"
                        : offsets_text(f[2], f[3], "none");
    }
    std::string table = kFigureHead;
    table += cell_row("widest offset with 100 % detection (low / high side)", [&](int d) { return accept[d]; });
    table += cell_row("narrowest offset with 0 % detection, to ±" + num(widest_step(column(s, r, 0)), 0) + " %",
                      [&](int d) { return reject[d]; });
    // Per key: the same measure over that key's trials alone.
    for (int g = 0; g < kFrequencyKeys; ++g) {
        std::string cells[kDetectors];
        for (int d = 0; d < kDetectors; ++d) {
            Column c{s.x, std::vector<int>(s.x.size(), 0), 0};
            for (size_t k = 0; k < s.x.size(); ++k)
                for (int t = g; t < s.trials; t += kFrequencyKeys) {
                    const TrialResult& tr = r.raw[k * s.trials + t];
                    c.pass[k] += static_cast<int>(value_of(tr, d));
                    if (k == 0) ++c.trials;
                }
            const Figures f = measure_frequency({c});
            cells[d] = offsets_text(f[0], f[1], "none");
        }
        table += cell_row(std::string("key ") + frequency_key(g) + ": widest offset with 100 %",
                          [&](int d) { return cells[d]; });
    }
    std::ostringstream body;
    body << "## Frequency tolerance\n\n"
         << "**Method.** Keys 1, 5, 9 and D, both tones shifted by the same percentage at once (karven-gen's "
            "`--offset`; harder than shifting one tone at a time), from "
         << signed_num(s.x.front(), 0) << " % to " << signed_num(s.x.back(), 0) << " % in " << num(step_of(s))
         << " % steps; " << s.trials / kFrequencyKeys
         << " bursts of each key at every step, each at a random alignment to the blocks. "
         << kToneMs << " ms tones at " << signed_num(kLevel, 0) << " dBm0 per tone, " << kGapMs
         << " ms of silence after. A step's 100 % and 0 % need all four keys. The widest offset with 100 % "
            "is the end of the unbroken run of 100 % steps going out from 0; the narrowest with 0 % is the "
            "start of the unbroken run of 0 % steps reaching ±"
         << num(widest_step(column(s, r, 0)), 0) << " %.\n\n"
         << "**Result.**\n\n" << table << "\n![detection rate against frequency offset](datasheet-frequency.png)\n\n"
         << details("Detection at every step", rate_table(s, r));
    return body.str();
}

std::string twist_section(const Measured& m) {
    const size_t q = requirement_of(m, kTwistLow);
    std::string cells[kDetectors][2];
    for (int d = 0; d < kDetectors; ++d)
        for (int g = 0; g < 2; ++g) {
            const double v = m.figures[q][d][g];
            cells[d][g] = std::isnan(v) ? "none" : num(v) + " dB";
        }
    const Sweep& s = m.sweeps[kTwistLow];
    std::ostringstream body;
    body << "## Twist\n\n"
         << "**Method.** Both tones start at " << signed_num(kTwistBase, 0) << " dBm0; one group is then attenuated, in "
         << num(step_of(s)) << " dB steps up to " << num(s.x.back()) << " dB, first the low group (the high "
            "group louder: positive twist), then the high group (negative twist). " << s.trials
         << " bursts a step, cycling through all 16 keys, each at a random alignment; " << kToneMs
         << " ms tones. The figure is the largest attenuation up to which every step is detected 100 %.\n\n"
         << "**Result.**\n\n" << kFigureHead
         << cell_row("high group louder (low group attenuated), 100 % up to", [&](int d) { return cells[d][0]; })
         << cell_row("high group quieter (high group attenuated), 100 % up to", [&](int d) { return cells[d][1]; })
         << "\n"
         << details("Detection at every step, low group attenuated", rate_table(s, m.results[kTwistLow]))
         << details("Detection at every step, high group attenuated",
                    rate_table(m.sweeps[kTwistHigh], m.results[kTwistHigh]));
    return body.str();
}

std::string level_section(const Measured& m) {
    const Sweep& s = m.sweeps[kLevelSweep];
    const size_t q = requirement_of(m, kLevelSweep);
    auto dbm0 = [](double v) { return std::isnan(v) ? std::string("none") : signed_num(v, 0) + " dBm0"; };
    std::ostringstream body;
    body << "## Dynamic range\n\n"
         << "**Method.** Both tones at the same level, from " << signed_num(s.x.front(), 0) << " to "
         << signed_num(s.x.back(), 0) << " dBm0 per tone in " << num(step_of(s), 0)
         << " dB steps; " << s.trials << " bursts a step, cycling through all 16 keys, each at a random "
            "alignment; " << kToneMs << " ms tones. Above about −3 dBm0 per tone the sum of the two tones "
            "clips at full scale, in both receivers' inputs alike. The lowest and highest levels are the ends of "
            "the unbroken run of 100 % steps around " << signed_num(kLevel, 0) << " dBm0.\n\n"
         << "**Result.**\n\n" << kFigureHead
         << cell_row("highest level with 100 %", [&](int d) { return dbm0(m.figures[q][d][0]); })
         << cell_row("lowest level with 100 %", [&](int d) { return dbm0(m.figures[q][d][1]); })
         << "\n![detection rate against level](datasheet-level.png)\n\n"
         << details("Detection at every step", rate_table(s, m.results[kLevelSweep]));
    return body.str();
}

std::string duration_section(const Measured& m) {
    const Sweep& s = m.sweeps[kDuration];
    const size_t q = requirement_of(m, kDuration);
    const std::string none_down = "none (down to " + ms_text(m.figures[q][0][2]) + ")";
    std::ostringstream body;
    body << "## Tone duration\n\n"
         << "**Method.** Tones from " << num(s.x.front(), 0) << " ms down to " << num(s.x.back(), 0) << " ms in "
         << num(step_of(s), 0) << " ms steps at " << signed_num(kLevel, 0) << " dBm0 per tone; " << s.trials
         << " bursts a step, cycling through all 16 keys, each at a random alignment to karven's "
         << num(1000.0 * karven::kBlockSeconds, 1) << " ms blocks. The shortest tone always detected is the end of "
            "the unbroken run of 100 % steps coming down from the longest; the longest never detected is the end "
            "of the unbroken run of 0 % steps going up from the shortest.\n\n"
         << "**Result.**\n\n" << kFigureHead
         << cell_row("shortest tone always detected", [&](int d) { return ms_text(m.figures[q][d][0]); })
         << cell_row("longest tone never detected",
                     [&](int d) { return ms_text(m.figures[q][d][1], none_down.c_str()); })
         << "\n![detection rate against tone duration](datasheet-duration.png)\n\n"
         << details("Detection at every step", rate_table(s, m.results[kDuration]));
    return body.str();
}

std::string pause_section(const Measured& m) {
    const Sweep& s = m.sweeps[kPause];
    const size_t q = requirement_of(m, kPause);
    std::ostringstream body;
    body << "## Interdigit pause\n\n"
         << "**Method.** The same key twice, " << kToneMs << " ms tones at " << signed_num(kLevel, 0)
         << " dBm0 per tone, with a pause from " << num(s.x.front(), 0) << " ms down to " << num(s.x.back(), 0)
         << " ms between them in " << num(step_of(s), 0) << " ms steps; " << s.trials
         << " trials a step, cycling through all 16 keys, each at a random alignment. A trial passes when the "
            "receiver reports the key exactly twice. The figure is the shortest pause down to which every step "
            "passes 100 %.\n\n"
         << "**Result.**\n\n" << kFigureHead
         << cell_row("shortest pause that always separates two presses",
                     [&](int d) { return ms_text(m.figures[q][d][0]); })
         << "\n" << details("Two presses reported, at every step", rate_table(s, m.results[kPause]));
    return body.str();
}

std::string dropout_section(const Measured& m) {
    const Sweep& s = m.sweeps[kDropout];
    const size_t q = requirement_of(m, kDropout);
    std::ostringstream body;
    body << "## Dropout\n\n"
         << "**Method.** One key of two " << kToneMs / 2 << " ms halves at " << signed_num(kLevel, 0)
         << " dBm0 per tone, with a silent dropout between them from " << num(s.x.front(), 0) << " to "
         << num(s.x.back(), 0) << " ms in " << num(step_of(s), 0) << " ms steps (each half "
            "starts its tones at phase 0); " << s.trials
         << " trials a step, cycling through all 16 keys, each at a random alignment. A trial passes when the "
            "receiver reports the key exactly once. The figure is the longest dropout up to which every step "
            "passes 100 %.\n\n"
         << "**Result.**\n\n" << kFigureHead
         << cell_row("longest dropout that never splits a key", [&](int d) { return ms_text(m.figures[q][d][0]); })
         << "\n" << details("One press reported, at every step", rate_table(s, m.results[kDropout]));
    return body.str();
}

std::string noise_section(const Measured& m) {
    const Sweep& s = m.sweeps[kNoise];
    const size_t q = requirement_of(m, kNoise);
    auto db = [](double v) { return std::isnan(v) ? std::string("none") : num(v, 0) + " dB"; };
    std::ostringstream body;
    body << "## White noise\n\n"
         << "**Method.** Gaussian white noise over the whole band (0 to 4000 Hz) under every burst: 200 ms of "
            "noise alone, then the key (" << kToneMs << " ms at " << signed_num(kLevel, 0) << " dBm0 per tone), then "
         << kGapMs << " ms of noise. S/N is the power of the two tones together over the noise power, from "
         << num(s.x.front(), 0) << " down to " << num(s.x.back(), 0) << " dB in " << num(step_of(s), 0)
         << " dB steps; " << s.trials
         << " bursts a step, cycling through all 16 keys, each with noise of its own seed and a random "
            "alignment. A burst counts only if the key is reported exactly once and nothing else is. The figure "
            "is the lowest S/N down to which every step has all " << s.trials << " bursts detected.\n\n"
         << "**Result.**\n\n" << kFigureHead
         << cell_row("lowest S/N with all " + std::to_string(s.trials) + " bursts detected",
                     [&](int d) { return db(m.figures[q][d][0]); })
         << "\n![detection rate against S/N](datasheet-noise.png)\n\n"
         << details("Detection at every step", rate_table(s, m.results[kNoise]));
    return body.str();
}

}  // namespace

std::vector<SummaryRow> requirement_rows(const Measured& m) {
    std::vector<SummaryRow> rows;
    for (size_t q = 0; q < m.reqs.size(); ++q) {
        const Requirement& r = m.reqs[q];
        SummaryRow row{r.row, r.text, {}, {}};
        for (int d = 0; d < kDetectors; ++d) {
            row.cells[d] = r.cell(m.figures[q][d], columns_of(m, q, d));
            row.verdicts[d] = r.verdict(m.figures[q][d]);
        }
        rows.push_back(row);
    }
    return rows;
}

std::string render_summary(const std::vector<SummaryRow>& rows) {
    std::ostringstream md;
    md << "| test | Q.24 requirement |";
    for (const char* name : kDetectorNames) md << " " << name << " | |";
    md << "\n|---|---|";
    for (int d = 0; d < kDetectors; ++d) md << "---|---|";
    md << "\n";
    for (const SummaryRow& r : rows) {
        md << "| " << r.test << " | " << r.requirement << " |";
        for (int d = 0; d < kDetectors; ++d) md << " " << r.cells[d] << " | " << verdict_text(r.verdicts[d]) << " |";
        md << "\n";
    }
    return md.str();
}

std::string sweep_sections(const Measured& m) {
    return frequency_section(m) + twist_section(m) + level_section(m) + duration_section(m) + pause_section(m) +
           dropout_section(m) + noise_section(m);
}

std::string talk_off_section(const std::vector<TalkOffInput>& inputs, const std::vector<TrialResult>& talk,
                             const std::string& note, std::vector<SummaryRow>& rows) {
    rows.clear();
    std::ostringstream body;
    body << "## Talk-off\n\n"
         << "**Method.** The standard talk-off speech tapes are not available here, so the corpora are synthetic "
            "speech (espeak-ng, festival, flite: much more regular than recorded speech, so the figures are not "
            "comparable with results on the tapes), music from Debian's game soundtracks, and seeded white and "
            "pink noise. Each speech or music file is scaled to an active level of "
         << signed_num(kSpeechLevel, 0) << " dBm0 (the mean power of the 10 ms frames no more than 15.9 dB below that mean, "
            "after ITU-T P.56) and fed to every receiver as one stream; noise is generated at each level given. "
            "Every key reported is a false key. Where a corpus has a tuning part and a held-out part, karven's "
            "confirmed rule was tuned on the first only; the held-out part shows it on voices, languages and "
            "soundtracks it was not tuned on. ";
    if (!note.empty()) body << note;
    body << "\n\n";
    if (talk.empty()) {
        SummaryRow row;
        row.test = "talk-off";
        row.requirement = "— (standard tapes not available)";
        row.cells.fill("not measured");
        rows.push_back(row);
        body << "**Result.** Not measured: no corpus was given.\n\n";
        return body.str();
    }
    // The corpora in the order they first appear.
    std::vector<std::string> corpora;
    for (const TalkOffInput& in : inputs)
        if (std::find(corpora.begin(), corpora.end(), in.corpus) == corpora.end()) corpora.push_back(in.corpus);
    std::ostringstream table, each;
    table << head("corpus", "---") ;
    each << "| corpus | input | minutes |";
    for (const char* name : kDetectorNames) each << " " << name << " |";
    each << "\n|---|---|---:|";
    for (int d = 0; d < kDetectors; ++d) each << "---:|";
    each << "\n";
    int64_t clipped = 0, all = 0;
    for (const std::string& corpus : corpora) {
        int64_t samples = 0, keys[kDetectors] = {0, 0, 0};
        for (size_t i = 0; i < inputs.size(); ++i) {
            if (inputs[i].corpus != corpus) continue;
            samples += talk[i].samples;
            clipped += talk[i].karven_clipped;
            each << "| " << corpus << " | " << inputs[i].name() << " | "
                 << num(static_cast<double>(talk[i].samples) / karven::kSampleRate / 60, 1) << " |";
            for (int d = 0; d < kDetectors; ++d) {
                keys[d] += value_of(talk[i], d);
                each << " " << value_of(talk[i], d) << " |";
            }
            each << "\n";
        }
        all += samples;
        const double hours = static_cast<double>(samples) / karven::kSampleRate / 3600;
        auto rate = [&](int d) { return num(static_cast<double>(keys[d]) / hours, d == kConfirmed ? 2 : 1); };
        table << cell_row(corpus + ", " + num(hours, 2) + " h",
                          [&](int d) { return std::to_string(keys[d]) + " (" + rate(d) + " an hour)"; });
        SummaryRow row;
        row.test = "talk-off: " + corpus;
        row.requirement = "—";
        for (int d = 0; d < kDetectors; ++d) row.cells[d] = rate(d) + " false keys an hour";
        rows.push_back(row);
    }
    body << "**Result.** False keys of each receiver, and per hour; " << num(100.0 * clipped / all, 3)
         << " % of the samples clip at full scale.\n\n" << table.str() << "\n"
         << details("Each input", each.str());
    return body.str();
}

std::string degradation_section(const std::vector<DegradedInput>& inputs, const std::string& keys,
                                const std::vector<TrialResult>& found, SummaryRow& row) {
    row = SummaryRow();
    row.test = "degradations";
    row.requirement = "— (no key lost is the bar)";
    std::ostringstream body;
    body << "## Degradations\n\n"
         << "**Method.** " << keys.size() << " keys (all 16 in a seeded order), " << 70 << " ms tone and " << 70
         << " ms pause at " << signed_num(kLevel, 0) << " dBm0 per tone, made by karven-gen and passed through "
            "each channel below by sox, opusenc, lame and ffmpeg (bench/talkoff_corpus.sh); each receiver's keys "
            "are aligned with the keys sent (a longest common subsequence): a key sent and not aligned is "
            "missed, a key reported and not aligned is extra.\n\n";
    if (inputs.empty()) {
        row.cells.fill("not measured");
        body << "**Result.** Not measured: no degraded recordings were given.\n\n";
        return body.str();
    }
    std::ostringstream t;
    t << head("channel", "---");
    int64_t missed[kDetectors] = {0, 0, 0}, lost_in[kDetectors] = {0, 0, 0};
    for (size_t i = 0; i < inputs.size(); ++i) {
        t << cell_row(inputs[i].name, [&](int d) {
            const int64_t v = value_of(found[i], d);  // missed * 1000000 + extra
            const int64_t m = v / 1000000, e = v % 1000000;
            missed[d] += m;
            lost_in[d] += m > 0;
            return m == 0 && e == 0 ? std::string("all, nothing extra")
                                    : std::to_string(m) + " missed, " + std::to_string(e) + " extra";
        });
    }
    for (int d = 0; d < kDetectors; ++d)
        row.cells[d] = missed[d] == 0 ? "none lost in " + std::to_string(inputs.size())
                                      : std::to_string(missed[d]) + " lost in " + std::to_string(lost_in[d]) + " of " +
                                            std::to_string(inputs.size());
    body << "**Result.**\n\n" << t.str() << "\n";
    return body.str();
}

std::string cost_section(const std::map<std::string, double>& bench, bool present, const std::string& bench_path,
                         SummaryRow& row) {
    row = SummaryRow();
    row.test = "per-sample cost";
    row.requirement = "—";
    auto fig = [&](const char* key, int decimals) {
        auto it = bench.find(key);
        return it == bench.end() ? std::string("not measured") : num(it->second, decimals);
    };
    const std::string ins[kDetectors] = {fig("karven_instr_per_sample", 1), fig("confirmed_instr_per_sample", 1),
                                         fig("spandsp_instr_per_sample", 1)};
    for (int d = 0; d < kDetectors; ++d)
        row.cells[d] = ins[d] == "not measured" ? ins[d] : ins[d] + " instructions a sample";
    std::ostringstream body;
    body << "## Per-sample cost\n\n"
         << "**Method.** Taken from the benchmark (`bench/run.sh`), which writes its figures to "
         << (bench_path.empty() ? std::string("a results file")
                                : "`" + bench_path.substr(bench_path.find_last_of('/') + 1) + "`")
         << ": time per sample as ratios measured in the same run (these machines are shared and noisy), and "
            "instructions per sample counted by callgrind.\n\n";
    if (!present) body << "**Result.** Not measured: no benchmark results were found.\n\n";
    const std::string floor[kDetectors] = {fig("karven_over_floor", 2), "—", "—"};
    const std::string over[kDetectors] = {"1", "—", fig("spandsp_over_karven", 2)};
    body << kFigureHead << cell_row("instructions a sample (callgrind)", [&](int d) { return ins[d]; })
         << cell_row("time a sample, against an empty loop", [&](int d) { return floor[d]; })
         << cell_row("time a sample, against karven", [&](int d) { return over[d]; }) << "\n"
         << "karven (library verdicts) is `decode_dtmf` itself; karven confirmed is a libkarven-rx receiver on "
            "the confirmed rule fed float samples, measured by `bench/confirm_cost.sh` (its cost depends on the "
            "signal: the measurements run only on blocks whose verdict is a key).\n\n";
    return body.str();
}

std::string preamble(uint32_t seed, bool quick) {
    std::ostringstream md;
    md << "# karven datasheet: measured beside spandsp\n\n"
       << "Generated by `bench/datasheet/run.sh`; do not edit. Every figure below is measured on signals from "
          "karven-gen's generator, fed to karven (libkarven-rx " KARVEN_RX_VERSION ", the verdicts of `decode_dtmf` "
          "bit for bit) and to "
          "spandsp " KARVEN_SPANDSP_VERSION " (`dtmf_rx`, default parameters) alike.\n\n"
       << "- **Counting.** A burst counts as detected for karven (library verdicts) when libkarven-rx's raw rule (a "
          "key in " << karven_rule(KARVEN_RX_RULE_RAW).min_blocks << " blocks running starts a press, "
       << karven_rule(KARVEN_RX_RULE_RAW).gap_blocks << " blocks without it end the press: karven-scan --rule raw) "
          "reports exactly the expected keys; for karven confirmed, when its confirmed rule (karven-scan's default, "
          "default settings) does, fed the same float samples before the 8-bit conversion; for spandsp, when its "
          "digit callback does.\n"
       << "- **Levels.** The generator works in full scale (±1.0), with 0 dBm0 a sine of peak 3.14 dB below full "
          "scale. karven takes x · 128, rounded and clipped to −128..127 (karven-scan's conversion); spandsp takes "
          "x · 32768, rounded and clipped to −32768..32767, for which spandsp's own reference is the same (a full-scale sine is +3.14 dBm0). Both see the same level against their own full scale, "
          "so a 0 dBm0 tone peaks at 89 for karven and 22 800 for spandsp; karven's 8-bit input also adds its "
          "quantisation noise (about −47 dBm0).\n"
       << "- **Alignment.** Every trial starts with 0 to 91 samples of silence, drawn at random, so the key falls "
          "anywhere against karven's " << num(1000.0 * karven::kBlockSeconds, 1) << " ms blocks. Between trials karven's open block "
          "is completed with silence, as karven-scan does between files, and spandsp gets a fresh receiver.\n"
       << "- **Seeds.** Base seed " << seed << "; trial t of step s of test n draws from `std::mt19937` seeded "
          "with `seed_seq{" << seed << ", n, s, t}`. `karven-datasheet --seed " << seed
       << "` gives these figures again.\n"
       << "- **Requirements.** The ITU-T Q.24 figures a DTMF receiver must meet, where there is one; pass or fail "
          "for each receiver. karven's algorithm is fixed, and reported as it is.\n";
    if (quick) md << "- **Quick run.** Coarse steps and few trials: these figures check the tool, not the receivers.\n";
    return md.str();
}

std::string dat_text(const Sweep& s, const SweepResult& r) {
    std::ostringstream o;
    // Columns: the step, karven, spandsp, karven confirmed (appended last,
    // so that the plots' first columns keep their meaning).
    o << "# " << s.x_name << "\tkarven detected (%)\tspandsp detected (%)\tkarven confirmed detected (%)\t("
      << r.trials << " trials a step)\n";
    for (size_t i = 0; i < s.x.size(); ++i)
        o << num(s.x[i], 3) << '\t' << num(100.0 * r.karven[i] / r.trials, 2) << '\t'
          << num(100.0 * r.spandsp[i] / r.trials, 2) << '\t' << num(100.0 * r.confirmed[i] / r.trials, 2) << '\n';
    return o.str();
}

}  // namespace karven::datasheet
