// SPDX-License-Identifier: MIT
// Small helpers shared by the command-line tools.
#ifndef KARVEN_TOOLS_CLI_UTIL_H
#define KARVEN_TOOLS_CLI_UTIL_H

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace karven::common {

// Exit status when the reader of our output went away (a closed pipe):
// the status a shell shows for a process ended by SIGPIPE.  Output that was
// not delivered is not success, but it needs no message either.
constexpr int kClosedPipeStatus = 128 + SIGPIPE;

// Bad usage: "PROGRAM: message", a pointer to --help, exit status 2.
[[noreturn]] inline void usage_error(const char* program, const char* fmt, ...)
    __attribute__((format(printf, 2, 3)));
[[noreturn]] inline void usage_error(const char* program, const char* fmt, ...) {
    std::fprintf(stderr, "%s: ", program);
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(stderr, fmt, ap);
    va_end(ap);
    std::fprintf(stderr, "\nTry '%s --help' for more information.\n", program);
    std::exit(2);
}

// Parses a whole string as a finite number within [lo, hi].
inline bool parse_number(const char* s, double lo, double hi, double& out) {
    if (!s || !*s) return false;
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(s, &end);
    if (errno || *end || !std::isfinite(v) || v < lo || v > hi) return false;
    out = v;
    return true;
}

// Parses a whole string as an integer within [lo, hi].
inline bool parse_int(const char* s, long lo, long hi, long& out) {
    if (!s || !*s) return false;
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(s, &end, 10);
    if (errno || *end || v < lo || v > hi) return false;
    out = v;
    return true;
}

}  // namespace karven::common

#endif  // KARVEN_TOOLS_CLI_UTIL_H
