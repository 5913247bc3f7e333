// SPDX-License-Identifier: MIT
// The benchmark's results file: one figure a line, "key value", where value
// is a number.  Blank lines and lines starting with '#' are skipped.
//   karven_over_floor          karven's time per sample / an empty loop's
//   spandsp_over_karven        spandsp's time per sample / karven's
//   karven_instr_per_sample    callgrind instructions per sample
//   spandsp_instr_per_sample
#ifndef KARVEN_DATASHEET_BENCH_RESULTS_H
#define KARVEN_DATASHEET_BENCH_RESULTS_H

#include <map>
#include <string>

namespace karven::datasheet {

// Reads the file into figures.  A missing file is not an error: figures
// stays empty and present is false.  Returns false with a one-line reason
// (naming the file and line) for anything else that is wrong.
bool read_bench_results(const std::string& path, std::map<std::string, double>& figures,
                        bool& present, std::string& error);

}  // namespace karven::datasheet

#endif  // KARVEN_DATASHEET_BENCH_RESULTS_H
