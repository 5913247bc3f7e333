// SPDX-License-Identifier: MIT
#include "sweeps.h"

#include <algorithm>
#include <cmath>

#include "detectors.h"

namespace karven::datasheet {

TrialResult run_trial(const Trial& t) {
    std::vector<double> x(static_cast<size_t>(t.lead), 0.0);
    const std::vector<double> sig = karven::common::generate_dtmf(t.keys, t.spec);
    x.insert(x.end(), sig.begin(), sig.end());
    x.resize(x.size() + kTailSamples, 0.0);

    KarvenReceiver k(KARVEN_RX_RULE_RAW), c(KARVEN_RX_RULE_CONFIRMED);
    k.feed(x.data(), x.size());
    c.feed(x.data(), x.size());
    SpandspReceiver s;
    s.feed(x.data(), x.size());

    TrialResult r;
    r.karven = k.finish() == t.expect;
    r.confirmed = c.finish() == t.expect;
    r.spandsp = s.finish() == t.expect;
    r.karven_clipped = static_cast<int64_t>(k.clipped());
    r.spandsp_clipped = static_cast<int64_t>(s.clipped());
    r.samples = static_cast<int64_t>(x.size());
    return r;
}

bool run_sweep(const Sweep& s, int index, uint32_t seed, int jobs, SweepResult& out, std::string& error) {
    const size_t per = static_cast<size_t>(s.trials);
    auto fn = [&](size_t i) {
        const size_t step = i / per;
        const int t = static_cast<int>(i % per);
        std::seed_seq seq{seed, static_cast<uint32_t>(index), static_cast<uint32_t>(step),
                          static_cast<uint32_t>(t)};
        std::mt19937 rng(seq);
        return run_trial(s.make(s.x[step], t, rng));
    };
    if (!run_trials(s.x.size() * per, jobs, fn, out.raw, error)) return false;
    out.trials = s.trials;
    out.karven.assign(s.x.size(), 0);
    out.confirmed.assign(s.x.size(), 0);
    out.spandsp.assign(s.x.size(), 0);
    for (size_t i = 0; i < out.raw.size(); ++i) {
        const TrialResult& r = out.raw[i];
        out.karven[i / per] += static_cast<int>(r.karven);
        out.confirmed[i / per] += static_cast<int>(r.confirmed);
        out.spandsp[i / per] += static_cast<int>(r.spandsp);
        out.karven_clipped += r.karven_clipped;
        out.spandsp_clipped += r.spandsp_clipped;
        out.samples += r.samples;
    }
    return true;
}

std::vector<double> steps(double from, double to, double step) {
    std::vector<double> v;
    const double d = to >= from ? std::fabs(step) : -std::fabs(step);
    const long n = std::lround((to - from) / d);
    for (long i = 0; i <= n; ++i) {
        // Rounded to the step's decimals, so 0.1 steps print and compare cleanly.
        v.push_back(std::round((from + d * static_cast<double>(i)) * 1000) / 1000);
    }
    return v;
}

}  // namespace karven::datasheet
