/* SPDX-License-Identifier: MIT */
/* The floor: the cheapest function a host could call per sample with the
 * same contract shape as decode_dtmf.  It only counts, and reports 1 on
 * every 92nd call.  Built as its own tiny shared object (a DLL on Windows,
 * built the same way as karven.dll), so the call costs what a call into a
 * dynamically loaded library costs. */
#include <stdint.h>

#if defined(_WIN32)
#define FLOOR_EXPORT __declspec(dllexport)
#else
#define FLOOR_EXPORT __attribute__((visibility("default")))
#endif

static uint8_t count;

FLOOR_EXPORT char count_only(int8_t sample) {
    (void)sample;
    if (++count == 92) {
        count = 0;
        return 1;
    }
    return 0;
}
