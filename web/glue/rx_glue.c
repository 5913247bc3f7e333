/* SPDX-License-Identifier: MIT */
/*
 * rx_glue.c -- what the page's JavaScript needs beyond karven_rx.h.
 *
 * JavaScript cannot fill a C struct or take a 64-bit integer without
 * knowing the layout, so the settings go in as arguments and events come
 * out as doubles (sample positions stay exact up to 2^53).  Everything else
 * the page calls is the receiver's own API, exported as it is.
 */
#include <karven_rx.h>

/* The order of the settings in kw_defaults and kw_create. */
enum {
    KW_RULE,
    KW_MIN_BLOCKS,
    KW_GAP_BLOCKS,
    KW_THRESHOLD_DBM0,
    KW_TWIST_DB,
    KW_REVERSE_TWIST_DB,
    KW_MIN_TONE_MS,
    KW_MIN_PAUSE_MS,
    KW_SETTINGS
};

/* Events the pull queue holds between two drains; the page drains after
 * every buffer it feeds, and a buffer completes at most a few dozen blocks. */
#define KW_QUEUE_EVENTS 1024

/* Writes the library's defaults into out[0..KW_SETTINGS-1]; returns KW_SETTINGS. */
__attribute__((used)) int kw_defaults(double* out) {
    karven_rx_config c;
    karven_rx_config_init(&c);
    out[KW_RULE] = c.rule;
    out[KW_MIN_BLOCKS] = c.min_blocks;
    out[KW_GAP_BLOCKS] = c.gap_blocks;
    out[KW_THRESHOLD_DBM0] = c.threshold_dbm0;
    out[KW_TWIST_DB] = c.twist_db;
    out[KW_REVERSE_TWIST_DB] = c.reverse_twist_db;
    out[KW_MIN_TONE_MS] = c.min_tone_ms;
    out[KW_MIN_PAUSE_MS] = c.min_pause_ms;
    return KW_SETTINGS;
}

/* Whether v is a whole number that fits an int; *out is then that number.
 * (Converting a double out of int's range is undefined, and traps in
 * WebAssembly, so the range is checked first.) */
static int whole(double v, int* out) {
    if (!(v >= -2147483648.0 && v <= 2147483647.0) || v != (double)(int)v) return 0;
    *out = (int)v;
    return 1;
}

/* Creates a receiver with a pull queue and no callbacks from
 * settings[0..KW_SETTINGS-1]; the result code of karven_rx_create, which
 * checks the ranges. */
__attribute__((used)) int kw_create(const double* settings, karven_rx** out) {
    karven_rx_config c;
    karven_rx_config_init(&c);
    *out = 0;
    if (!whole(settings[KW_RULE], &c.rule) || !whole(settings[KW_MIN_BLOCKS], &c.min_blocks) ||
        !whole(settings[KW_GAP_BLOCKS], &c.gap_blocks))
        return KARVEN_RX_EINVAL;
    c.threshold_dbm0 = settings[KW_THRESHOLD_DBM0];
    c.twist_db = settings[KW_TWIST_DB];
    c.reverse_twist_db = settings[KW_REVERSE_TWIST_DB];
    c.min_tone_ms = settings[KW_MIN_TONE_MS];
    c.min_pause_ms = settings[KW_MIN_PAUSE_MS];
    c.queue_events = KW_QUEUE_EVENTS;
    return karven_rx_create(&c, out);
}

/* Counters of karven_rx_stats, by number: 0 samples, 1 blocks, 2 clipped,
 * 3 not_a_number, 4 events_dropped; -1 for another number. */
__attribute__((used)) double kw_stat(const karven_rx* rx, int which) {
    karven_rx_stats s;
    if (karven_rx_get_stats(rx, &s) != KARVEN_RX_OK) return -1;
    switch (which) {
    case 0: return (double)s.samples;
    case 1: return (double)s.blocks;
    case 2: return (double)s.clipped;
    case 3: return (double)s.not_a_number;
    case 4: return (double)s.events_dropped;
    default: return -1;
    }
}

/* Takes the oldest queued event into out[0..3]: type, key (its character
 * code), start and duration in samples.  Returns 1, or 0 when none is left. */
__attribute__((used)) int kw_next(karven_rx* rx, double* out) {
    karven_rx_event e;
    if (!karven_rx_next_event(rx, &e)) return 0;
    out[0] = e.type;
    out[1] = (unsigned char)e.key;
    out[2] = (double)e.start;
    out[3] = (double)e.duration;
    return 1;
}
