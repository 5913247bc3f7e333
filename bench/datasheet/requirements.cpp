// SPDX-License-Identifier: MIT
#include "requirements.h"

#include <algorithm>
#include <cstdio>

#include "receiver_tests.h"

namespace karven::datasheet {

namespace {

// The indices of the steps that keep selects, by ascending or descending x.
std::vector<size_t> order_by(const std::vector<double>& x, const std::function<bool(double)>& keep,
                             bool ascending) {
    std::vector<size_t> idx;
    for (size_t i = 0; i < x.size(); ++i)
        if (keep(x[i])) idx.push_back(i);
    std::sort(idx.begin(), idx.end(), [&](size_t a, size_t b) { return ascending ? x[a] < x[b] : x[a] > x[b]; });
    return idx;
}

double run_end(const Column& c, const std::function<bool(double)>& keep, bool ascending,
               bool (Column::*holds)(size_t) const) {
    double end = NAN;
    for (size_t i : order_by(c.x, keep, ascending)) {
        if (!(c.*holds)(i)) break;
        end = c.x[i];
    }
    return end;
}

bool all(double) { return true; }

const Figures kNone = {NAN, NAN, NAN, NAN};

}  // namespace

double full_run_end(const Column& c, const std::function<bool(double)>& keep, bool ascending) {
    return run_end(c, keep, ascending, &Column::full);
}

double zero_run_end(const Column& c, const std::function<bool(double)>& keep, bool ascending) {
    return run_end(c, keep, ascending, &Column::zero);
}

double widest_step(const Column& c) {
    double w = 0;
    for (double x : c.x) w = std::max(w, std::fabs(x));
    return w;
}

// ---- numbers ------------------------------------------------------------------

std::string num(double v, int decimals) {
    char b[32];
    std::snprintf(b, sizeof b, "%.*f", decimals, v);
    std::string s = b;
    if (s == "-0.0" || s == "-0") s = s.substr(1);
    return s;
}

std::string signed_num(double v, int decimals) {
    std::string s = num(v, decimals);
    if (s[0] == '-') return "−" + s.substr(1);
    return std::stod(s) != 0 ? "+" + s : s;
}

std::string verdict_text(Verdict v) { return v < 0 ? "—" : v ? "pass" : "**fail**"; }

std::string offsets_text(double below, double above, const char* none) {
    return (std::isnan(below) ? std::string(none) : signed_num(-below)) + " / " +
           (std::isnan(above) ? std::string(none) : signed_num(above)) + " %";
}

std::string ms_text(double v, const char* none) { return std::isnan(v) ? std::string(none) : num(v, 0) + " ms"; }

// ---- measures and verdicts ------------------------------------------------------
// A NaN figure (the run broke at once) compares false: the verdict is fail.

Figures measure_frequency(const Columns& c) {
    const Column& f = c.at(0);
    Figures r = kNone;
    for (int side = 0; side < 2; ++side) {
        auto this_side = [side](double x) { return side ? x >= 0 : x <= 0; };
        // Accepted: going out from 0; rejected: coming in from the widest step.
        r[side] = std::fabs(full_run_end(f, this_side, side == 1));
        r[2 + side] = std::fabs(zero_run_end(f, this_side, side == 0));
    }
    return r;
}

Verdict frequency_verdict(const Figures& f) {
    return f[0] >= q24::kFrequencyAcceptPct && f[1] >= q24::kFrequencyAcceptPct &&
           f[2] <= q24::kFrequencyRejectPct && f[3] <= q24::kFrequencyRejectPct;
}

Figures measure_twist(const Columns& c) {
    return {full_run_end(c.at(0), all, true), full_run_end(c.at(1), all, true), NAN, NAN};
}

Verdict twist_verdict(const Figures& f) { return f[0] >= q24::kTwistPositiveDb && f[1] >= q24::kTwistNegativeDb; }

Figures measure_level(const Columns& c, double base_dbm0) {
    return {full_run_end(c.at(0), [=](double x) { return x >= base_dbm0; }, true),
            full_run_end(c.at(0), [=](double x) { return x <= base_dbm0; }, false), NAN, NAN};
}

Verdict level_verdict(const Figures& f) { return f[0] >= q24::kLevelHighDbm0 && f[1] <= q24::kLevelLowDbm0; }

Figures measure_duration(const Columns& c) {
    const Column& d = c.at(0);
    const double shortest = d.x.empty() ? NAN : *std::min_element(d.x.begin(), d.x.end());
    return {full_run_end(d, all, false), zero_run_end(d, all, true), shortest, NAN};
}

Verdict duration_verdict(const Figures& f) {
    return f[0] <= q24::kDurationAcceptMs && f[1] >= q24::kDurationRejectMs;
}

Figures measure_pause(const Columns& c) { return {full_run_end(c.at(0), all, false), NAN, NAN, NAN}; }

Verdict pause_verdict(const Figures& f) { return f[0] <= q24::kPauseMs; }

Figures measure_interruption(const Columns& c) { return {full_run_end(c.at(0), all, true), NAN, NAN, NAN}; }

Verdict interruption_verdict(const Figures& f) { return f[0] >= q24::kInterruptionMs; }

Figures measure_noise(const Columns& c) { return {full_run_end(c.at(0), all, false), NAN, NAN, NAN}; }

// ---- the table ---------------------------------------------------------------------

std::vector<Requirement> requirements() {
    using q24::kFrequencyAcceptPct;
    auto none_verdict = [](const Figures&) { return Verdict(-1); };
    return {
        {"frequency",
         "accept ±" + num(kFrequencyAcceptPct) + " %, reject ±" + num(q24::kFrequencyRejectPct) + " %",
         {kFreq}, measure_frequency, frequency_verdict,
         [](const Figures& f, const Columns& c) {
             const std::string reject =
                 std::isnan(f[2]) && std::isnan(f[3]) ? "none up to ±" + num(widest_step(c.at(0)), 0) + " %"
                                                      : offsets_text(f[2], f[3], "none");
             return "100 % within " + offsets_text(f[0], f[1], "none") + "; 0 % from " + reject;
         }},
        {"twist",
         signed_num(q24::kTwistPositiveDb, 0) + " / " + signed_num(-q24::kTwistNegativeDb, 0) +
             " dB (high group against low)",
         {kTwistLow, kTwistHigh}, measure_twist, twist_verdict,
         [](const Figures& f, const Columns&) {
             return (std::isnan(f[0]) ? "none" : signed_num(f[0])) + " / " +
                    (std::isnan(f[1]) ? "none" : signed_num(-f[1])) + " dB";
         }},
        {"level",
         num(q24::kLevelHighDbm0, 0) + " to " + signed_num(q24::kLevelLowDbm0, 0) + " dBm0 accepted",
         {kLevelSweep}, [](const Columns& c) { return measure_level(c, kLevel); }, level_verdict,
         [](const Figures& f, const Columns&) {
             return std::isnan(f[1]) ? std::string("no level at 100 %")
                                     : signed_num(f[0], 0) + " to " + signed_num(f[1], 0) + " dBm0";
         }},
        {"duration",
         num(q24::kDurationAcceptMs, 0) + " ms accepted, " + num(q24::kDurationRejectMs, 0) + " ms rejected",
         {kDuration}, measure_duration, duration_verdict,
         [](const Figures& f, const Columns&) {
             return "always from " + ms_text(f[0]) + "; " +
                    (std::isnan(f[1]) ? "sometimes even at " + ms_text(f[2]) : "never up to " + ms_text(f[1]));
         }},
        {"pause", num(q24::kPauseMs, 0) + " ms", {kPause}, measure_pause, pause_verdict,
         [](const Figures& f, const Columns&) { return ms_text(f[0]); }},
        {"interruption", num(q24::kInterruptionMs, 0) + " ms", {kDropout}, measure_interruption,
         interruption_verdict, [](const Figures& f, const Columns&) { return ms_text(f[0]); }},
        {"white noise", "—", {kNoise}, measure_noise, none_verdict,
         [](const Figures& f, const Columns&) {
             return std::isnan(f[0]) ? std::string("none") : num(f[0], 0) + " dB";
         }},
    };
}

}  // namespace karven::datasheet
