// SPDX-License-Identifier: MIT
// The datasheet's requirements as data: for each summary row, the ITU-T
// Q.24 requirement, its limits, how the figures are measured from a
// receiver's pass counts, and the verdict on them.  Every function here is
// pure, so the verdicts can be tested on pass counts made up by hand.
#ifndef KARVEN_DATASHEET_REQUIREMENTS_H
#define KARVEN_DATASHEET_REQUIREMENTS_H

#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace karven::datasheet {

// The Q.24 limits, written once: the requirement texts and the verdicts
// both come from these.
namespace q24 {
constexpr double kFrequencyAcceptPct = 1.5;  // offsets a receiver must accept, either way
constexpr double kFrequencyRejectPct = 3.5;  // offsets it must reject, either way
constexpr double kTwistPositiveDb = 4;       // high group louder than the low group
constexpr double kTwistNegativeDb = 8;       // high group quieter
constexpr double kLevelHighDbm0 = 0;         // accepted levels per tone
constexpr double kLevelLowDbm0 = -25;
constexpr double kDurationAcceptMs = 40;     // tones at least this long are accepted
constexpr double kDurationRejectMs = 23;     // tones at most this long are rejected
constexpr double kPauseMs = 40;              // pauses this long separate two presses
constexpr double kInterruptionMs = 10;       // dropouts this long do not split a press
}  // namespace q24

// One receiver's pass counts over a sweep's steps.
struct Column {
    std::vector<double> x;  // the steps
    std::vector<int> pass;  // trials passed at each step
    int trials = 0;         // trials at each step
    bool full(size_t i) const { return pass[i] == trials; }
    bool zero(size_t i) const { return pass[i] == 0; }
};

// Going through the steps that keep selects, by ascending or descending x:
// the x of the last step of the unbroken run, from the first step on, where
// every trial passed (full) or none did (zero); NaN if the first step
// already breaks the run.
double full_run_end(const Column& c, const std::function<bool(double)>& keep, bool ascending);
double zero_run_end(const Column& c, const std::function<bool(double)>& keep, bool ascending);

// A measure's figures, NaN where there is none; what each holds is given
// with each measure below.
using Figures = std::array<double, 4>;

// The pass counts a measure reads: one column per sweep it needs.
using Columns = std::vector<Column>;

// 1 pass, 0 fail, -1 no requirement.
using Verdict = int;

struct Requirement {
    std::string row;          // the summary's test name
    std::string text;         // the requirement as the summary states it
    std::vector<int> sweeps;  // the sweeps (SweepId, receiver_tests.h) whose columns measure() takes
    std::function<Figures(const Columns&)> measure;
    std::function<Verdict(const Figures&)> verdict;
    std::function<std::string(const Figures&, const Columns&)> cell;  // the summary cell
};

// Measures and verdicts, one pair per row.
// frequency: {widest accepted offset below, above; narrowest rejected below, above}, as magnitudes in %.
Figures measure_frequency(const Columns& c);
Verdict frequency_verdict(const Figures& f);
// twist: {positive twist accepted, negative twist accepted} in dB, from the
// low-group and the high-group attenuation sweeps.
Figures measure_twist(const Columns& c);
Verdict twist_verdict(const Figures& f);
// level: {highest, lowest level accepted} in dBm0, around the sweep's base level.
Figures measure_level(const Columns& c, double base_dbm0);
Verdict level_verdict(const Figures& f);
// duration: {shortest tone always accepted, longest tone never accepted, shortest step} in ms.
Figures measure_duration(const Columns& c);
Verdict duration_verdict(const Figures& f);
// pause: {shortest pause that always separates two presses} in ms.
Figures measure_pause(const Columns& c);
Verdict pause_verdict(const Figures& f);
// interruption: {longest dropout that never splits a press} in ms.
Figures measure_interruption(const Columns& c);
Verdict interruption_verdict(const Figures& f);
// white noise: {lowest S/N with every burst detected} in dB; no requirement.
Figures measure_noise(const Columns& c);

// The rows that come from sweeps, in summary order.
std::vector<Requirement> requirements();

// Numbers as the datasheet prints them: fixed decimals, no "-0"; and with
// a sign, a typographic minus, none for 0.
std::string num(double v, int decimals = 1);
std::string signed_num(double v, int decimals = 1);
std::string verdict_text(Verdict v);

// Pieces of the cells, which the detail sections show as well.
// "−1.5 / +1.4 %" from magnitudes below and above, none where NaN.
std::string offsets_text(double below, double above, const char* none);
// "12 ms", or none where NaN.
std::string ms_text(double v, const char* none = "none");
// Largest magnitude of the steps: the sweep's reach either way.
double widest_step(const Column& c);

}  // namespace karven::datasheet

#endif  // KARVEN_DATASHEET_REQUIREMENTS_H
