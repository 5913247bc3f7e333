/* SPDX-License-Identifier: MIT */
/* A plain C host: the header must compile as C, and the library must need
 * no C++ runtime to link and run. */
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "karven.h"

static int failures = 0;

#define PROBE(label, got, want)                                                     \
    do {                                                                            \
        long g_ = (long)(got), w_ = (long)(want);                                   \
        if (g_ != w_) {                                                             \
            fprintf(stderr, "%s: got %ld, expected %ld\n", label, g_, w_);          \
            ++failures;                                                             \
        }                                                                           \
    } while (0)

int main(void) {
    int n, opened = 0;
    char v = 0;
    set_l(5);
    for (n = 0; n < 92; ++n) {
        double t = n / 8000.0;
        double s = 40 * (sin(2 * 3.141592653589793 * 770 * t) + sin(2 * 3.141592653589793 * 1336 * t));
        v = decode_dtmf((int8_t)lrint(s));
        if (n < 91 && v != KARVEN_BLOCK_OPEN) ++opened;
    }
    PROBE("calls 1-91 returning non-zero", opened, 0);
    PROBE("call 92 verdict", v, '5');
    init_dtmf_decoder();
    for (n = 0; n < 92; ++n) v = decode_dtmf(0);
    PROBE("silent block after init", v, KARVEN_NO_KEY);
    {
        /* The version string and the numbers are one version. */
        char numbers[32];
        sprintf(numbers, "%d.%d.%d", KARVEN_VERSION_MAJOR, KARVEN_VERSION_MINOR, KARVEN_VERSION_PATCH);
        PROBE("KARVEN_VERSION equals MAJOR.MINOR.PATCH", strcmp(numbers, KARVEN_VERSION), 0);
    }
    if (failures == 0) printf("c consumer: ok (karven %s)\n", KARVEN_VERSION);
    return failures ? 1 : 0;
}
