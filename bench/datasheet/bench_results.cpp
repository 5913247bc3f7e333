// SPDX-License-Identifier: MIT
#include "bench_results.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace karven::datasheet {

bool read_bench_results(const std::string& path, std::map<std::string, double>& figures,
                        bool& present, std::string& error) {
    figures.clear();
    present = false;
    std::ifstream in(path);
    if (!in) {
        if (errno == ENOENT) return true;
        error = path + ": cannot open: " + std::strerror(errno);
        return false;
    }
    present = true;
    std::string line;
    for (int n = 1; std::getline(in, line); ++n) {
        const std::string where = path + ":" + std::to_string(n) + ": ";
        std::istringstream fields(line);
        std::string key, value, extra;
        if (!(fields >> key) || key[0] == '#') continue;
        if (!(fields >> value) || (fields >> extra)) {
            error = where + "expected \"key value\"";
            return false;
        }
        char* end = nullptr;
        const double v = std::strtod(value.c_str(), &end);
        if (*end != 0 || !std::isfinite(v)) {
            error = where + "value of " + key + " is not a number: " + value;
            return false;
        }
        if (!figures.emplace(key, v).second) {
            error = where + "duplicate key " + key;
            return false;
        }
    }
    if (in.bad()) {
        error = path + ": read error";
        return false;
    }
    return true;
}

}  // namespace karven::datasheet
