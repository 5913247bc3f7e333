/* SPDX-License-Identifier: MIT */
/* The floor: the cheapest function a host could call per sample with the
 * same contract shape as decode_dtmf.  It only counts, and reports 1 on
 * every 92nd call.  Built as its own tiny shared object, so the call costs
 * what a call into a dlopen()ed library costs. */
#include <stdint.h>

static uint8_t count;

__attribute__((visibility("default"))) char count_only(int8_t sample) {
    (void)sample;
    if (++count == 92) {
        count = 0;
        return 1;
    }
    return 0;
}
