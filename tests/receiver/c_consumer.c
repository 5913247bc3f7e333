/* SPDX-License-Identifier: MIT */
/* A host of libkarven-rx written in plain C and linked without the C++
 * runtime: two receivers, one fed int16 and one float, each finding its
 * own key, through the callback and through the queue. */
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "karven_rx.h"

#define RATE 8000
#define TONE_SAMPLES 800 /* 100 ms */

static int failures = 0;

static void check(const char* what, long got, long expected) {
    if (got != expected) {
        printf("FAIL %s: got %ld, expected %ld\n", what, got, expected);
        ++failures;
    } else {
        printf("ok   %s: %ld\n", what, got);
    }
}

static void on_event(void* user, const karven_rx_event* e) {
    if (e->type == KARVEN_RX_PRESS_END) *(char*)user = e->key;
}

static double pair(int n, double low, double high) {
    const double pi = 3.14159265358979;
    return 0.25 * (sin(2 * pi * low * n / RATE) + sin(2 * pi * high * n / RATE));
}

int main(void) {
    karven_rx_config config;
    karven_rx* a = NULL;
    karven_rx* b = NULL;
    karven_rx_event event;
    karven_rx_stats stats;
    int16_t s16[TONE_SAMPLES];
    float f32[TONE_SAMPLES];
    char key_a = 0;
    int n, got;

    for (n = 0; n < TONE_SAMPLES; ++n) {
        s16[n] = (int16_t)(32767 * pair(n, 770, 1336)); /* 5 */
        f32[n] = (float)pair(n, 941, 1477);              /* # */
    }

    karven_rx_config_init(&config);
    config.on_event = on_event;
    config.event_user = &key_a;
    check("create a", karven_rx_create(&config, &a), KARVEN_RX_OK);
    karven_rx_config_init(&config);
    config.rule = KARVEN_RX_RULE_RAW;
    check("create b", karven_rx_create(&config, &b), KARVEN_RX_OK);

    /* Interleaved in 20 ms buffers, as two calls would arrive. */
    for (n = 0; n < TONE_SAMPLES; n += 160) {
        check("feed a", karven_rx_feed_s16(a, s16 + n, 160), KARVEN_RX_OK);
        check("feed b", karven_rx_feed_float(b, f32 + n, 160), KARVEN_RX_OK);
    }
    check("flush a", karven_rx_flush(a), KARVEN_RX_OK);
    check("flush b", karven_rx_flush(b), KARVEN_RX_OK);

    check("a's key by callback", key_a, '5');
    got = karven_rx_next_event(b, &event);
    check("b's first event", got, 1);
    check("b's first event is a start", event.type, KARVEN_RX_PRESS_START);
    check("b's key", event.key, '#');
    got = karven_rx_next_event(b, &event);
    check("b's second event is the end", got == 1 && event.type == KARVEN_RX_PRESS_END, 1);
    check("b's queue is then empty", karven_rx_next_event(b, &event), 0);

    check("stats", karven_rx_get_stats(b, &stats), KARVEN_RX_OK);
    check("stats: blocks", (long)stats.blocks, (TONE_SAMPLES + 91) / 92);
    check("position", (long)karven_rx_position(b), (TONE_SAMPLES + 91) / 92 * 92);
    check("version", strcmp(karven_rx_version(), KARVEN_RX_VERSION), 0);
    karven_rx_destroy(a);
    karven_rx_destroy(b);

    config.rule = 7;
    check("bad rule refused", karven_rx_create(&config, &b), KARVEN_RX_EINVAL);
    check("and no receiver", b == NULL, 1);
    printf("%s\n", failures ? "FAILED" : "all passed");
    return failures != 0;
}
