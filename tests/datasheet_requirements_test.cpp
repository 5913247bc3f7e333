// SPDX-License-Identifier: MIT
// The datasheet's requirements: each verdict on figures at, just inside and
// just outside its Q.24 limits, each measure on pass counts made up by hand,
// and the summary as it is rendered.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "report.h"
#include "requirements.h"

using namespace karven::datasheet;

namespace {

const double N = NAN;

struct VerdictCase {
    const char* what;
    Verdict (*verdict)(const Figures&);
    Figures figures;
    Verdict want;
};

// Every limit on both sides of its boundary, and the boundary itself, which
// passes: inverting or loosening any comparison fails a case.
const VerdictCase kVerdicts[] = {
    {"frequency: all at the limits", frequency_verdict, {1.5, 1.5, 3.5, 3.5}, 1},
    {"frequency: accepts too little below", frequency_verdict, {1.4, 1.5, 3.5, 3.5}, 0},
    {"frequency: accepts too little above", frequency_verdict, {1.5, 1.4, 3.5, 3.5}, 0},
    {"frequency: rejects too late below", frequency_verdict, {1.5, 1.5, 3.6, 3.5}, 0},
    {"frequency: rejects too late above", frequency_verdict, {1.5, 1.5, 3.5, 3.6}, 0},
    {"frequency: wide acceptance, early rejection", frequency_verdict, {2.0, 2.5, 3.0, 2.6}, 1},
    {"frequency: never rejects", frequency_verdict, {4.0, 4.4, N, N}, 0},
    {"frequency: never accepts", frequency_verdict, {N, N, 2.0, 2.0}, 0},
    {"twist: at the limits", twist_verdict, {4, 8, N, N}, 1},
    {"twist: positive short", twist_verdict, {3.5, 8, N, N}, 0},
    {"twist: negative short", twist_verdict, {4, 7.5, N, N}, 0},
    {"twist: both beyond", twist_verdict, {7.5, 10.5, N, N}, 1},
    {"twist: none at 100 %", twist_verdict, {N, 9, N, N}, 0},
    {"level: at the limits", level_verdict, {0, -25, N, N}, 1},
    {"level: top too low", level_verdict, {-1, -25, N, N}, 0},
    {"level: bottom too high", level_verdict, {0, -24, N, N}, 0},
    {"level: wider", level_verdict, {3, -35, N, N}, 1},
    {"level: none", level_verdict, {N, N, N, N}, 0},
    {"duration: at the limits", duration_verdict, {40, 23, 5, N}, 1},
    {"duration: needs longer tones", duration_verdict, {41, 23, 5, N}, 0},
    {"duration: accepts short ones", duration_verdict, {40, 22, 5, N}, 0},
    {"duration: some always detected", duration_verdict, {23, N, 5, N}, 0},
    {"pause: at the limit", pause_verdict, {40, N, N, N}, 1},
    {"pause: needs longer", pause_verdict, {41, N, N, N}, 0},
    {"pause: shorter is fine", pause_verdict, {18, N, N, N}, 1},
    {"pause: never separates", pause_verdict, {N, N, N, N}, 0},
    {"interruption: at the limit", interruption_verdict, {10, N, N, N}, 1},
    {"interruption: splits too soon", interruption_verdict, {9, N, N, N}, 0},
    {"interruption: bridges longer", interruption_verdict, {12, N, N, N}, 1},
    {"interruption: splits at once", interruption_verdict, {N, N, N, N}, 0},
};

TEST(DatasheetRequirements, VerdictsAtTheLimits) {
    for (const VerdictCase& c : kVerdicts) EXPECT_EQ(c.verdict(c.figures), c.want) << c.what;
}

// A column of steps x where the steps in `full` pass every trial, those in
// `zero` none, and the rest half.
Column col(const std::vector<double>& x, const std::vector<double>& full, const std::vector<double>& zero) {
    Column c{x, std::vector<int>(x.size(), 2), 4};
    for (size_t i = 0; i < x.size(); ++i) {
        for (double f : full) c.pass[i] = x[i] == f ? 4 : c.pass[i];
        for (double z : zero) c.pass[i] = x[i] == z ? 0 : c.pass[i];
    }
    return c;
}

void expect_figures(const Figures& got, const Figures& want, const char* what) {
    for (size_t i = 0; i < got.size(); ++i) {
        if (std::isnan(want[i]))
            EXPECT_TRUE(std::isnan(got[i])) << what << ": figure " << i << " got " << got[i] << ", expected none";
        else
            EXPECT_EQ(got[i], want[i]) << what << ": figure " << i;
    }
}

TEST(DatasheetRequirements, MeasuresReadTheRunsTheirTestsDescribe) {
    const std::vector<double> offsets = {-4, -3, -2, -1, 0, 1, 2, 3, 4};
    // 100 % from -2 to +1 (a gap at +2 cuts the run even though +3 is full
    // again), 0 % at -4, -3 and +4.
    expect_figures(measure_frequency({col(offsets, {-2, -1, 0, 1, 3}, {-4, -3, 4})}), {2, 1, 3, 4},
                   "frequency");
    expect_figures(measure_frequency({col(offsets, {-1, 0, 1}, {})}), {1, 1, N, N}, "frequency, never 0 %");

    const std::vector<double> attenuation = {0, 2, 4, 6, 8, 10};
    expect_figures(measure_twist({col(attenuation, {0, 2, 4, 6}, {}), col(attenuation, {0, 2, 4, 6, 8}, {})}),
                   {6, 8, N, N}, "twist");
    expect_figures(measure_twist({col(attenuation, {2, 4}, {}), col(attenuation, {0}, {})}), {N, 0, N, N},
                   "twist, first step fails");

    const std::vector<double> levels = {3, 0, -10, -20, -30, -40};
    expect_figures(measure_level({col(levels, {0, -10, -20, -30}, {})}, -10), {0, -30, N, N}, "level");

    const std::vector<double> durations = {60, 40, 30, 20, 10, 5};
    expect_figures(measure_duration({col(durations, {60, 40, 30}, {5, 10})}), {30, 10, 5, N}, "duration");
    expect_figures(measure_duration({col(durations, {60, 40, 30, 20}, {})}), {20, N, 5, N},
                   "duration, sometimes even at the shortest");

    const std::vector<double> pauses = {60, 40, 30, 20, 10};
    expect_figures(measure_pause({col(pauses, {60, 40, 30}, {})}), {30, N, N, N}, "pause");
    const std::vector<double> dropouts = {0, 5, 10, 15, 20};
    expect_figures(measure_interruption({col(dropouts, {0, 5, 10}, {})}), {10, N, N, N}, "interruption");
    const std::vector<double> snr = {30, 20, 10, 0};
    expect_figures(measure_noise({col(snr, {30, 20}, {})}), {20, N, N, N}, "noise");
}

TEST(DatasheetRequirements, TextsComeFromTheLimits) {
    std::vector<std::string> got;
    for (const Requirement& r : requirements()) got.push_back(r.row + ": " + r.text);
    const std::vector<std::string> want = {
        "frequency: accept ±1.5 %, reject ±3.5 %", "twist: +4 / −8 dB (high group against low)",
        "level: 0 to −25 dBm0 accepted",           "duration: 40 ms accepted, 23 ms rejected",
        "pause: 40 ms",                            "interruption: 10 ms",
        "white noise: —"};
    EXPECT_EQ(got, want);
}

TEST(DatasheetRequirements, SummaryRendersEveryRowWithItsVerdicts) {
    SummaryRow pass_fail{"twist", "+4 / −8 dB", {"+7.5 / −10.5 dB", "+6.0 / −10.0 dB", "+3.5 / −7.0 dB"}, {1, 1, 0}};
    SummaryRow none{"white noise", "—", {"23 dB", "20 dB", "9 dB"}, {-1, -1, -1}};
    EXPECT_EQ(render_summary({pass_fail, none}),
              "| test | Q.24 requirement | karven (library verdicts) | | karven confirmed | | spandsp | |\n"
              "|---|---|---|---|---|---|---|---|\n"
              "| twist | +4 / −8 dB | +7.5 / −10.5 dB | pass | +6.0 / −10.0 dB | pass | +3.5 / −7.0 dB | **fail** |\n"
              "| white noise | — | 23 dB | — | 20 dB | — | 9 dB | — |\n");
}

TEST(DatasheetRequirements, CellsSayWhatTheFiguresMean) {
    const std::vector<Requirement> reqs = requirements();
    auto cell = [&](const char* row, const Figures& f, const Columns& c) {
        for (const Requirement& r : reqs)
            if (r.row == row) return r.cell(f, c);
        return std::string("no such row");
    };
    const Columns freq = {col({-6, 0, 6}, {}, {})};
    EXPECT_EQ(cell("frequency", {4.0, 4.4, N, N}, freq), "100 % within −4.0 / +4.4 %; 0 % from none up to ±6 %");
    EXPECT_EQ(cell("frequency", {1.3, 1.3, 2.1, 2.1}, freq), "100 % within −1.3 / +1.3 %; 0 % from −2.1 / +2.1 %");
    EXPECT_EQ(cell("duration", {23, N, 5, N}, {}), "always from 23 ms; sometimes even at 5 ms");
    EXPECT_EQ(cell("duration", {35, 20, 5, N}, {}), "always from 35 ms; never up to 20 ms");
    EXPECT_EQ(cell("level", {3, -35, N, N}, {}), "+3 to −35 dBm0");
    EXPECT_EQ(cell("level", {N, N, N, N}, {}), "no level at 100 %");
    EXPECT_EQ(cell("pause", {N, N, N, N}, {}), "none");
}

}  // namespace
