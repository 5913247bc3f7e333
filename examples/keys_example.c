/* SPDX-License-Identifier: MIT */
/*
 * A small host of libkarven-rx: synthesizes a DTMF key sequence as 16-bit
 * samples, feeds it to a receiver in 20 ms buffers, as a telephony host
 * gets them, and prints each key as its press starts.
 *
 *   karven-example [KEYS]      (default KEYS: 0123456789*#ABCD)
 */
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "karven_rx.h"
#include "tone_table.h" /* the keypad and its tones: tone_freq, key_map */

#define BUFFER_SAMPLES 160 /* 20 ms */
#define KEY_SAMPLES 560    /* 70 ms of tone, then as long a pause */

static void on_event(void *user, const karven_rx_event *event) {
    (void)user;
    if (event->type == KARVEN_RX_PRESS_START) putchar(event->key);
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

/* Sample n of the key's tone pair, each tone at about -10 dBm0, or of the
 * silence after it. */
static int16_t key_sample(int row, int col, int n) {
    const double two_pi = 6.283185307179586;
    const double amplitude = 7168.0;
    const double t = (double)n / KARVEN_RX_SAMPLE_RATE;
    const double row_hz = tone_freq[kLowGroupFirst + row];
    const double col_hz = tone_freq[kHighGroupFirst + col];
    if (n >= KEY_SAMPLES) return 0;
    return (int16_t)lrint(amplitude * (sin(two_pi * row_hz * t) + sin(two_pi * col_hz * t)));
}

/* The key and its pause, 20 ms at a time. */
static int play_key(karven_rx *rx, int row, int col) {
    int16_t buffer[BUFFER_SAMPLES];
    int n, k;
    for (n = 0; n < 2 * KEY_SAMPLES; n += BUFFER_SAMPLES) {
        const int count = 2 * KEY_SAMPLES - n < BUFFER_SAMPLES ? 2 * KEY_SAMPLES - n : BUFFER_SAMPLES;
        for (k = 0; k < count; ++k) buffer[k] = key_sample(row, col, n + k);
        if (karven_rx_feed_s16(rx, buffer, (size_t)count) != KARVEN_RX_OK) return -1;
    }
    return 0;
}

int main(int argc, char **argv) {
    const char *keys = argc > 1 ? argv[1] : "0123456789*#ABCD";
    const char *k;
    karven_rx_config config;
    karven_rx *rx = NULL;
    int status, row = 0, col = 0;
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
    karven_rx_config_init(&config);
    config.on_event = on_event;
    config.queue_events = 0; /* events by callback only */
    status = karven_rx_create(&config, &rx);
    if (status != KARVEN_RX_OK) {
        fprintf(stderr, "karven-example: %s\n", karven_rx_strerror(status));
        return 1;
    }
    for (k = keys; *k; ++k) {
        find_key(*k, &row, &col);
        play_key(rx, row, col);
    }
    /* The end of the stream: a press still open is not lost. */
    karven_rx_flush(rx);
    karven_rx_destroy(rx);
    putchar('\n');
    return 0;
}
