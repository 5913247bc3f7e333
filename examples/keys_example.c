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
#include "tone_table.h" /* the keypad and its tones: tone_freq, key_map */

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

/* Finds key on the keypad: 1 and its row and column, or 0 if it is no key. */
static int find_key(char key, int *row, int *col) {
    int r;
    for (r = 0; r < kGroupSize; ++r) {
        const char *hit = key ? memchr(key_map[r], key, kGroupSize) : NULL;
        if (hit) {
            *row = r;
            *col = (int)(hit - key_map[r]);
            return 1;
        }
    }
    return 0;
}

/* 70 ms of the key's two tones at about -10 dBm0 each, then 70 ms of silence. */
static void play_key(int row, int col) {
    const double two_pi = 6.283185307179586;
    const double amplitude = 28.0;
    const double row_hz = tone_freq[kLowGroupFirst + row];
    const double col_hz = tone_freq[kHighGroupFirst + col];
    int n;
    for (n = 0; n < 560; ++n) {
        double t = (double)n / KARVEN_SAMPLE_RATE;
        double s = amplitude * (sin(two_pi * row_hz * t) + sin(two_pi * col_hz * t));
        feed((int8_t)lrint(s));
    }
    for (n = 0; n < 560; ++n) feed(0);
}

int main(int argc, char **argv) {
    const char *keys = argc > 1 ? argv[1] : "0123456789*#ABCD";
    const char *k;
    int n, row, col;
    if (argc > 2) {
        fprintf(stderr, "usage: karven-example [KEYS]\n");
        return 2;
    }
    for (k = keys; *k; ++k) {
        if (!find_key(*k, &row, &col)) {
            fprintf(stderr, "karven-example: '%c' is not a DTMF key (use 0-9 * # A-D)\n", *k);
            return 2;
        }
    }
    for (k = keys; *k; ++k) {
        find_key(*k, &row, &col);
        play_key(row, col);
    }
    /* Complete the last block so a final key is not lost. */
    for (n = 0; n < 2 * KARVEN_BLOCK_SAMPLES; ++n) feed(0);
    on_verdict(1);
    on_verdict(1);
    putchar('\n');
    return 0;
}
