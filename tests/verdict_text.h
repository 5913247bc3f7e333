// SPDX-License-Identifier: MIT
// A verdict of decode_dtmf as the tests' failure messages print it.
#ifndef KARVEN_TESTS_VERDICT_TEXT_H
#define KARVEN_TESTS_VERDICT_TEXT_H

#include <string>

// "0 (open)", "1 (no key)" or "key 5".
inline std::string show(char v) {
    if (v == 0) return "0 (open)";
    if (v == 1) return "1 (no key)";
    return std::string("key ") + v;
}

#endif  // KARVEN_TESTS_VERDICT_TEXT_H
