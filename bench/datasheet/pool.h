// SPDX-License-Identifier: MIT
// Runs independent trials in worker processes.  Each process has a decoder
// of its own (the library keeps one per process), so trials never share
// one; results land in shared memory, indexed by trial, and do not depend
// on the number of workers.
#ifndef KARVEN_DATASHEET_POOL_H
#define KARVEN_DATASHEET_POOL_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace karven::datasheet {

struct TrialResult {
    int64_t karven = 0;     // meaning set by the caller: 1/0 for pass, or a count
    int64_t confirmed = 0;  // karven's confirmed rule
    int64_t spandsp = 0;
    int64_t karven_clipped = 0;
    int64_t spandsp_clipped = 0;
    int64_t samples = 0;
};

// Runs fn(i) for i in [0, n) on `jobs` processes (1: in this process).
// Returns false with error set if a worker failed.
bool run_trials(size_t n, int jobs, const std::function<TrialResult(size_t)>& fn,
                std::vector<TrialResult>& out, std::string& error);

}  // namespace karven::datasheet

#endif  // KARVEN_DATASHEET_POOL_H
