// SPDX-License-Identifier: MIT
// The tools' number parsers on a table of cases.  The suite runs it on each
// Linux machine it builds for; on i686 long is 32 bits, and 4294967295 does
// not fit it.
#include <cstdint>
#include <cstdio>

#include "cli_util.h"

namespace {

struct IntCase {
    const char* label;
    const char* text;
    long long lo, hi;
    bool ok;
    long long value;
};

const IntCase kIntCases[] = {
    {"seed 0", "0", 0, UINT32_MAX, true, 0},
    {"largest seed", "4294967295", 0, UINT32_MAX, true, 4294967295LL},
    {"seed one past uint32", "4294967296", 0, UINT32_MAX, false, 0},
    {"negative seed", "-1", 0, UINT32_MAX, false, 0},
    {"past long long", "99999999999999999999", 0, UINT32_MAX, false, 0},
    {"rate at the bottom", "1000", 1000, 768000, true, 1000},
    {"rate below", "999", 1000, 768000, false, 0},
    {"trailing text", "8000Hz", 1000, 768000, false, 0},
    {"empty", "", 0, 10, false, 0},
    {"leading space", " 5", 0, 10, true, 5},
};

}  // namespace

int main() {
    int failures = 0;
    std::printf("long is %zu bits\n", sizeof(long) * 8);
    for (const IntCase& c : kIntCases) {
        long long v = -42;
        const bool ok = karven::common::parse_int(c.text, c.lo, c.hi, v);
        if (ok != c.ok || (ok && v != c.value)) {
            ++failures;
            std::printf("FAIL %s: parse_int(\"%s\") got %s %lld, expected %s %lld\n", c.label, c.text,
                        ok ? "ok" : "refused", v, c.ok ? "ok" : "refused", c.value);
        }
    }
    // The long overload the other options use, with ranges any long holds.
    long n = -42;
    if (!karven::common::parse_int("768000", 1000L, 768000L, n) || n != 768000) {
        ++failures;
        std::printf("FAIL long overload: got %ld, expected 768000\n", n);
    }
    if (karven::common::parse_int("4294967295", 0L, 2147483647L, n)) {
        ++failures;
        std::printf("FAIL long overload: 4294967295 accepted for a range up to 2147483647\n");
    }
    std::printf("%d failures\n", failures);
    return failures ? 1 : 0;
}
