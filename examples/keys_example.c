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

#define BUFFER_SAMPLES 160 /* 20 ms */
#define KEY_SAMPLES 560    /* 70 ms of tone, then as long a pause */

static const char keypad[4][5] = {"123A", "456B", "789C", "*0#D"};
static const double row_hz[4] = {697, 770, 852, 941};
static const double col_hz[4] = {1209, 1336, 1477, 1633};

static void on_event(void *user, const karven_rx_event *event) {
    (void)user;
    if (event->type == KARVEN_RX_PRESS_START) putchar(event->key);
}

/* Sample n of the key's tone pair, each tone at about -10 dBm0, followed by
 * silence. */
static int16_t key_sample(int row, int col, int n) {
    const double two_pi = 6.283185307179586;
    const double amplitude = 7168.0;
    const double t = (double)n / KARVEN_RX_SAMPLE_RATE;
    if (n >= KEY_SAMPLES) return 0;
    return (int16_t)lrint(amplitude * (sin(two_pi * row_hz[row] * t) + sin(two_pi * col_hz[col] * t)));
}

static int play_key(karven_rx *rx, char key) {
    int16_t buffer[BUFFER_SAMPLES];
    int r, n, k;
    for (r = 0; r < 4; ++r) {
        const char *hit = strchr(keypad[r], key);
        if (hit && key) {
            const int c = (int)(hit - keypad[r]);
            for (n = 0; n < 2 * KEY_SAMPLES; n += BUFFER_SAMPLES) {
                const int count = 2 * KEY_SAMPLES - n < BUFFER_SAMPLES ? 2 * KEY_SAMPLES - n : BUFFER_SAMPLES;
                for (k = 0; k < count; ++k) buffer[k] = key_sample(r, c, n + k);
                if (karven_rx_feed_s16(rx, buffer, (size_t)count) != KARVEN_RX_OK) return -1;
            }
            return 0;
        }
    }
    return -1;
}

int main(int argc, char **argv) {
    const char *keys = argc > 1 ? argv[1] : "0123456789*#ABCD";
    const char *k;
    karven_rx_config config;
    karven_rx *rx = NULL;
    int status;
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
    karven_rx_config_init(&config);
    config.on_event = on_event;
    config.queue_events = 0; /* events by callback only */
    status = karven_rx_create(&config, &rx);
    if (status != KARVEN_RX_OK) {
        fprintf(stderr, "karven-example: %s\n", karven_rx_strerror(status));
        return 1;
    }
    for (k = keys; *k; ++k) play_key(rx, *k);
    /* The end of the stream: a press still open is not lost. */
    karven_rx_flush(rx);
    karven_rx_destroy(rx);
    putchar('\n');
    return 0;
}
