// SPDX-License-Identifier: MIT
// The datasheet in Markdown: the summary table rendered from the
// requirements, and one section a test with its method and detail tables.
#ifndef KARVEN_DATASHEET_REPORT_H
#define KARVEN_DATASHEET_REPORT_H

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "pool.h"
#include "requirements.h"
#include "speech.h"
#include "sweeps.h"

namespace karven::datasheet {

// The receivers, in the datasheet's column order.
enum Detector { kKarven, kConfirmed, kSpandsp, kDetectors };
extern const char* const kDetectorNames[kDetectors];

// A receiver's figure of a trial, and its pass counts over a sweep.
int64_t value_of(const TrialResult& t, int detector);
const std::vector<int>& passes_of(const SweepResult& r, int detector);

// A receiver's pass counts over a sweep.
Column column(const Sweep& s, const SweepResult& r, int detector);

// The sweeps' results with every requirement measured for every receiver.
struct Measured {
    const std::vector<Sweep>& sweeps;
    const std::vector<SweepResult>& results;
    std::vector<Requirement> reqs;
    std::vector<std::array<Figures, kDetectors>> figures;  // by requirement, by receiver
};
Measured measure_all(const std::vector<Sweep>& sweeps, const std::vector<SweepResult>& results);

// No requirement, for every receiver.
constexpr std::array<Verdict, kDetectors> no_verdicts() {
    std::array<Verdict, kDetectors> v{};
    for (Verdict& x : v) x = -1;
    return v;
}

// One summary line: a test, its requirement, and per receiver a figure and a verdict.
struct SummaryRow {
    std::string test, requirement;
    std::array<std::string, kDetectors> cells;
    std::array<Verdict, kDetectors> verdicts = no_verdicts();
};
std::vector<SummaryRow> requirement_rows(const Measured& m);
std::string render_summary(const std::vector<SummaryRow>& rows);

// The sections of the sweeps, from frequency tolerance to white noise.
std::string sweep_sections(const Measured& m);

// Talk-off: the section, and a summary row a corpus.  inputs[i] is what
// gave talk[i] (keys reported by each receiver).
std::string talk_off_section(const std::vector<TalkOffInput>& inputs, const std::vector<TrialResult>& talk,
                             const std::string& note, std::vector<SummaryRow>& rows);

// Degradations: the section and its summary row.  found[i] holds, per
// receiver, missed * 1000000 + extra keys of inputs[i] against keys.
std::string degradation_section(const std::vector<DegradedInput>& inputs, const std::string& keys,
                                const std::vector<TrialResult>& found, SummaryRow& row);

// Per-sample cost, from the benchmark's figures (present: a results file was read).
std::string cost_section(const std::map<std::string, double>& bench, bool present, const std::string& bench_path,
                         SummaryRow& row);

// The opening: what was measured, how it is counted, and the seed.
std::string preamble(uint32_t seed, bool quick);

// A sweep's plot data: the step, then each receiver's detection rate in %.
std::string dat_text(const Sweep& s, const SweepResult& r);

}  // namespace karven::datasheet

#endif  // KARVEN_DATASHEET_REPORT_H
