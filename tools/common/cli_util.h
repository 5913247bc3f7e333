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
#include <cstring>
#include <string>

#include <getopt.h>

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

// Parses a whole string as an integer within [lo, hi].  long long, because
// long is 32 bits on 32-bit Linux and cannot hold every uint32_t.
inline bool parse_int(const char* s, long long lo, long long hi, long long& out) {
    if (!s || !*s) return false;
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(s, &end, 10);
    if (errno || *end || v < lo || v > hi) return false;
    out = v;
    return true;
}
inline bool parse_int(const char* s, long lo, long hi, long& out) {
    long long v;
    if (!parse_int(s, static_cast<long long>(lo), static_cast<long long>(hi), v)) return false;
    out = static_cast<long>(v);
    return true;
}

// Reports what getopt_long found wrong, for an option string that starts
// with ':' and opterr = 0, and exits with status 2.  ':' is a missing value
// (the option is then the last argument); '?' an unknown option, or a value
// given to a long option that takes none.  A short option inside a cluster
// ("-Zh") is known only by optopt: argv[optind - 1] is then the argument
// before the cluster.
[[noreturn]] inline void option_error(const char* program, int c, const char* shortopts, const option* longopts,
                                      char* const* argv) {
    std::string arg = argv[optind - 1];
    if (arg.compare(0, 2, "--") == 0) arg = arg.substr(0, arg.find('='));
    if (c == ':') usage_error(program, "option '%s' needs a value", arg.c_str());
    if (optopt == 0) {
        // An abbreviation of more than one long option is ambiguous, not unknown.
        std::string matches;
        for (const option* o = longopts; arg.size() > 2 && o->name; ++o)
            if (std::strncmp(o->name, arg.c_str() + 2, arg.size() - 2) == 0)
                matches += std::string(matches.empty() ? "" : ", ") + "--" + o->name;
        if (matches.find(',') != std::string::npos)
            usage_error(program, "option '%s' is ambiguous: %s", arg.c_str(), matches.c_str());
        usage_error(program, "unknown option '%s'", arg.c_str());
    }
    if (optopt < 256 && !std::strchr(shortopts, optopt)) usage_error(program, "unknown option '-%c'", optopt);
    usage_error(program, "option '%s' takes no value", arg.c_str());
}

}  // namespace karven::common

#endif  // KARVEN_TOOLS_CLI_UTIL_H
