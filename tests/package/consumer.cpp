// SPDX-License-Identifier: MIT
// A C++ host of the installed package: the template exports link too.
#include <karven.h>

#include <cstdio>

int main() {
    CKARVEN a, b;
    a = b;
    nKARVEN = 3;
    int ok = fnKARVEN() == 42 && nKARVEN == 3;
    for (int n = 0; n < 92; ++n) ok &= (decode_dtmf(0) == (n == 91 ? 1 : 0));
    std::printf("c++ consumer: %s\n", ok ? "ok" : "FAILED");
    return ok ? 0 : 1;
}
