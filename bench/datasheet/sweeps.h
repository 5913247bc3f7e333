// SPDX-License-Identifier: MIT
// The receiver tests as sweeps: a parameter stepped over a range, several
// seeded trials at each step, each trial one signal fed to both receivers.
#ifndef KARVEN_DATASHEET_SWEEPS_H
#define KARVEN_DATASHEET_SWEEPS_H

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "dtmf_signal.h"
#include "pool.h"

namespace karven::datasheet {

// One signal and what a receiver must report for it.
struct Trial {
    std::string keys;                 // karven-gen key sequence
    karven::common::SignalParams spec;
    int lead = 0;                     // samples of silence first: the alignment to the blocks
    std::string expect;               // the keys a correct receiver reports, in order
};

struct Sweep {
    std::string id;          // file name stem of its data
    std::string x_name;      // what the parameter is, with its unit
    std::vector<double> x;   // the steps
    int trials = 1;          // per step
    // Builds trial t of step x; rng is seeded from the run's seed, the sweep,
    // the step and t, so every trial can be replayed alone.
    std::function<Trial(double x, int t, std::mt19937& rng)> make;
};

// Pass counts per step, for each receiver.
struct SweepResult {
    std::vector<int> karven, confirmed, spandsp;
    int trials = 0;
    int64_t karven_clipped = 0, spandsp_clipped = 0, samples = 0;
    // Per trial, step-major: 1 if the receiver reported exactly the expected keys.
    std::vector<TrialResult> raw;
};

// Silence after every trial signal, so both receivers can close a press.
constexpr int kTailSamples = 800;

// Feeds one trial to every receiver.
TrialResult run_trial(const Trial& t);

// Runs every trial of a sweep on `jobs` worker processes.
bool run_sweep(const Sweep& s, int index, uint32_t seed, int jobs, SweepResult& out, std::string& error);

// Steps from `from` to `to` (inclusive) by `step` (sign taken from the range).
std::vector<double> steps(double from, double to, double step);

}  // namespace karven::datasheet

#endif  // KARVEN_DATASHEET_SWEEPS_H
