/* SPDX-License-Identifier: MIT */
/*
 * native_presses.c -- the native libkarven-rx over a file of float samples,
 * for comparison with the WebAssembly build: prints one line per press,
 * "KEY START DURATION" in samples.
 *
 *   native_presses FILE RULE MIN_BLOCKS GAP_BLOCKS THRESHOLD_DBM0 TWIST_DB
 *                  REVERSE_TWIST_DB MIN_TONE_MS MIN_PAUSE_MS
 *
 * FILE holds 32-bit float samples in the machine's byte order, at 8 kHz.
 */
#include <stdio.h>
#include <stdlib.h>

#include <karven_rx.h>

static void on_event(void* user, const karven_rx_event* e) {
    (void)user;
    if (e->type == KARVEN_RX_PRESS_END)
        printf("%c %llu %llu\n", e->key, (unsigned long long)e->start, (unsigned long long)e->duration);
}

static int fail(const char* what, int code) {
    fprintf(stderr, "native_presses: %s: %s\n", what, karven_rx_strerror(code));
    return 1;
}

int main(int argc, char** argv) {
    karven_rx_config c;
    karven_rx* rx;
    FILE* f;
    float buf[1000];
    size_t n;
    int code;

    if (argc != 10) {
        fprintf(stderr, "usage: native_presses FILE RULE MIN_BLOCKS GAP_BLOCKS THRESHOLD TWIST REVERSE_TWIST MIN_TONE MIN_PAUSE\n");
        return 2;
    }
    karven_rx_config_init(&c);
    c.rule = atoi(argv[2]);
    c.min_blocks = atoi(argv[3]);
    c.gap_blocks = atoi(argv[4]);
    c.threshold_dbm0 = atof(argv[5]);
    c.twist_db = atof(argv[6]);
    c.reverse_twist_db = atof(argv[7]);
    c.min_tone_ms = atof(argv[8]);
    c.min_pause_ms = atof(argv[9]);
    c.on_event = on_event;
    c.queue_events = 0;
    if ((code = karven_rx_create(&c, &rx)) != KARVEN_RX_OK) return fail("karven_rx_create", code);
    if (!(f = fopen(argv[1], "rb"))) {
        perror(argv[1]);
        return 1;
    }
    while ((n = fread(buf, sizeof buf[0], sizeof buf / sizeof buf[0], f)) > 0)
        if ((code = karven_rx_feed_float(rx, buf, n)) != KARVEN_RX_OK) return fail("karven_rx_feed_float", code);
    if (ferror(f)) {
        perror(argv[1]);
        return 1;
    }
    fclose(f);
    if ((code = karven_rx_flush(rx)) != KARVEN_RX_OK) return fail("karven_rx_flush", code);
    karven_rx_destroy(rx);
    return fflush(stdout) == 0 ? 0 : 1;
}
