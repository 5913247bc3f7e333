/* SPDX-License-Identifier: MIT */
/*
 * A small host of the library: synthesizes a DTMF key sequence, feeds it to
 * decode_dtmf() one sample per call, debounces the per-block verdicts into
 * key presses and prints the keys it found.
 *
 *   karven-example [KEYS]      (default KEYS: 0123456789*#ABCD)
 */
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "karven.h"

static const char keypad[4][5] = {"123A", "456B", "789C", "*0#D"};
static const double row_hz[4] = {697, 770, 852, 941};
static const double col_hz[4] = {1209, 1336, 1477, 1633};

/* Debouncer: a press is two equal key verdicts in a row; it ends after two
 * blocks without that key. */
static char current = 0;
static char candidate = 0;
static int candidate_blocks = 0;
static int missing_blocks = 0;

static void on_verdict(char v) {
    if (v == current && current) {
        missing_blocks = 0;
        return;
    }
    if (current && ++missing_blocks >= 2) current = 0;
    if (v > 1 && v == candidate) {
        if (++candidate_blocks >= 2 && !current) {
            current = v;
            missing_blocks = 0;
            putchar(v);
        }
    } else {
        candidate = v > 1 ? v : 0;
        candidate_blocks = candidate ? 1 : 0;
    }
}

static void feed(int8_t sample) {
    char v = decode_dtmf(sample);
    if (v != KARVEN_BLOCK_OPEN) on_verdict(v);
}

/* 70 ms of the key's two tones at about -10 dBm0 each, then 70 ms of silence. */
static int play_key(char key) {
    const double two_pi = 6.283185307179586;
    const double amplitude = 28.0;
    int r, c, n;
    for (r = 0; r < 4; ++r) {
        const char *hit = strchr(keypad[r], key);
        if (hit && key) {
            c = (int)(hit - keypad[r]);
            for (n = 0; n < 560; ++n) {
                double t = (double)n / KARVEN_SAMPLE_RATE;
                double s = amplitude * (sin(two_pi * row_hz[r] * t) + sin(two_pi * col_hz[c] * t));
                feed((int8_t)lrint(s));
            }
            for (n = 0; n < 560; ++n) feed(0);
            return 0;
        }
    }
    return -1;
}

int main(int argc, char **argv) {
    const char *keys = argc > 1 ? argv[1] : "0123456789*#ABCD";
    const char *k;
    int n;
    if (argc > 2) {
        fprintf(stderr, "usage: karven-example [KEYS]\n");
        return 2;
    }
    for (k = keys; *k; ++k) {
        if (!strchr("0123456789*#ABCD", *k)) {
            fprintf(stderr, "karven-example: '%c' is not a DTMF key (use 0-9 * # A-D)\n", *k);
            return 2;
        }
    }
    for (k = keys; *k; ++k) play_key(*k);
    /* Complete the last block so a final key is not lost. */
    for (n = 0; n < 2 * KARVEN_BLOCK_SAMPLES; ++n) feed(0);
    on_verdict(1);
    on_verdict(1);
    putchar('\n');
    return 0;
}
