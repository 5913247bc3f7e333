/* SPDX-License-Identifier: MIT */
/*
 * karven_rx.h -- libkarven-rx: DTMF receivers for many streams.
 *
 * A receiver decodes one mono stream at the host's sample rate (8000 samples
 * per second unless karven_rx_config.sample_rate says otherwise).  It runs
 * the same filter bank and classifier as libkarven, bit for bit, over blocks
 * of 92 samples of an 8 kHz stream, and turns the block verdicts into key
 * presses.  At other rates the receiver resamples to 8 kHz inside, with
 * libsoxr, which it loads when such a receiver is created (see
 * karven_rx_config.sample_rate), or with a filter of its own
 * (KARVEN_RX_RESAMPLE_MIN_DELAY); at 8000 Hz libsoxr is never loaded.  The host
 * feeds buffers of any length (0 and 1 included) as int8_t, int16_t or
 * float samples; the receiver reports each press when it starts and when it
 * ends, by callback, through a pull queue, or both.  The raw block verdicts
 * are available too, for hosts that debounce themselves.
 *
 * Two rules turn verdicts into presses:
 *   KARVEN_RX_RULE_CONFIRMED  (default) a press counts only when the
 *       library's verdicts find it and the receiver's own measurements on
 *       the same samples agree: tone levels, twist, the share of the energy
 *       the two tones hold, and the tone and pause durations;
 *   KARVEN_RX_RULE_RAW        the library's verdicts with the min_blocks /
 *       gap_blocks debounce only, as karven-scan has always reported them.
 *
 * Memory and threads: every allocation happens in karven_rx_create; feeding,
 * flushing and resetting never allocate.  There are no globals and no locks.
 * A receiver is used by one thread at a time; different receivers may be
 * used by different threads at the same time.
 *
 * Sample positions (karven_rx_event.start and .duration, karven_rx_position)
 * count from 0 at karven_rx_create or karven_rx_reset, in samples of the
 * host's stream, at its own rate.  Block numbers (karven_rx_block_fn) count
 * the blocks of the 8 kHz stream.
 *
 * This header serves C (C89 and later) and C++ (C++98 and later) hosts.
 */
#ifndef KARVEN_RX_H
#define KARVEN_RX_H

#include <stddef.h>
#include <stdint.h>

/* The library version, defined here and nowhere else. */
#define KARVEN_RX_VERSION_MAJOR 1
#define KARVEN_RX_VERSION_MINOR 2
#define KARVEN_RX_VERSION_PATCH 0
#define KARVEN_RX_VERSION "1.2.0"

#if defined(_WIN32)
#  if defined(KARVEN_RX_BUILDING)
#    define KARVEN_RX_API __declspec(dllexport)
#  else
#    define KARVEN_RX_API __declspec(dllimport)
#  endif
#else
#  if defined(KARVEN_RX_BUILDING)
#    define KARVEN_RX_API __attribute__((visibility("default")))
#  else
#    define KARVEN_RX_API
#  endif
#endif

/* The rate the filter bank runs at, and the default sample_rate; a block
 * is 92 samples of it (11.5 ms). */
#define KARVEN_RX_SAMPLE_RATE 8000
#define KARVEN_RX_BLOCK_SAMPLES 92

/* The sample rates a receiver takes (karven_rx_config.sample_rate): every
 * rate from KARVEN_RX_MIN_RATE to KARVEN_RX_MAX_RATE Hz, and below them the
 * common lower rates 4000, 5512, 6000 and 7350 Hz.  karven_rx_rate_supported
 * says which. */
#define KARVEN_RX_MIN_RATE 8000
#define KARVEN_RX_MAX_RATE 192000

/* Return codes.  Every function that can fail returns one of these. */
#define KARVEN_RX_OK 0
#define KARVEN_RX_EINVAL (-1)    /* a null pointer, or a setting out of range */
#define KARVEN_RX_ENOMEM (-2)    /* karven_rx_create could not allocate */
#define KARVEN_RX_EOVERFLOW (-3) /* the pull queue was full: newer events were not queued */
#define KARVEN_RX_ERATE (-4)     /* karven_rx_config.sample_rate is not a rate the receiver takes */
#define KARVEN_RX_ERESAMPLER (-5) /* libsoxr could not be loaded, or it failed */

/* Rules (karven_rx_config.rule). */
#define KARVEN_RX_RULE_CONFIRMED 0
#define KARVEN_RX_RULE_RAW 1

/* Resamplers (karven_rx_config.resampler), for rates other than 8000. */
#define KARVEN_RX_RESAMPLE_LIVE 0 /* default: low delay (libsoxr's low-quality recipe, minimum phase) */
#define KARVEN_RX_RESAMPLE_HQ 1   /* libsoxr's high-quality recipe, linear phase, as for files */
/* Since 1.2.0: the least delay, about 1.5 ms (5 ms at 4000 Hz): the
 * receiver's own polyphase FIR filter, linear phase, passband to 2700 Hz
 * (0.9 of Nyquist below 8000 Hz), at least 60 dB down from 4000 Hz.  Needs
 * no libsoxr, so it works where libsoxr is missing (the Windows DLL as
 * built).  Finds the same presses as KARVEN_RX_RESAMPLE_LIVE. */
#define KARVEN_RX_RESAMPLE_MIN_DELAY 2
/* Where its passband ends, from 8000 Hz up (below: 0.45 of the rate). */
#define KARVEN_RX_MIN_DELAY_PASSBAND_HZ 2700

/* Event types (karven_rx_event.type). */
#define KARVEN_RX_PRESS_START 1
#define KARVEN_RX_PRESS_END 2

typedef struct karven_rx_event {
    int type;          /* KARVEN_RX_PRESS_START or KARVEN_RX_PRESS_END */
    char key;          /* '0'-'9', '*', '#', 'A'-'D' */
    uint64_t start;    /* sample position of the press's first sample */
    uint64_t duration; /* PRESS_END: the press's length in samples; PRESS_START: 0 */
} karven_rx_event;

/* Called for every event, in order, from inside the feeding or flushing
 * call that produced it.  The event is valid only during the call.  The
 * callback must not call back into the same receiver. */
typedef void (*karven_rx_event_fn)(void* user, const karven_rx_event* event);

/* Called for every completed block with the library's verdict: 1 (no key)
 * or a key character.  block counts from 0; the block covers the samples
 * block * 92 to block * 92 + 91. */
typedef void (*karven_rx_block_fn)(void* user, uint64_t block, char verdict);

/* Settings of a receiver.  Fill it with karven_rx_config_init, then change
 * what you need: fields added in later versions go at the end, and the
 * library reads only the first `size` bytes, so hosts built against an older
 * header keep working. */
typedef struct karven_rx_config {
    size_t size; /* sizeof(karven_rx_config), set by karven_rx_config_init */
    int rule;    /* KARVEN_RX_RULE_CONFIRMED (default) or KARVEN_RX_RULE_RAW */

    /* Both rules: a run of blocks with the key starts a press; blocks
     * without it end one.  The raw rule uses exactly these. */
    int min_blocks; /* blocks in a row with the key that start a press (default 2) */
    int gap_blocks; /* blocks in a row without it that end the press (default 2) */

    /* The confirmed rule's knobs.  The defaults meet ITU-T Q.24. */
    double threshold_dbm0;   /* each tone at least this level */
    double twist_db;         /* the high-group tone may exceed the low-group one by this */
    double reverse_twist_db; /* the low-group tone may exceed the high-group one by this */
    double min_tone_ms;      /* shorter tones are not presses */
    double min_pause_ms;     /* shorter interruptions are bridged; longer ones separate presses */

    /* Delivery.  Either, both or neither (then use only on_block). */
    karven_rx_event_fn on_event;
    void* event_user;
    karven_rx_block_fn on_block;
    void* block_user;
    size_t queue_events; /* capacity of the pull queue in events; 0: no queue (default 64) */

    /* Since 1.1.0. */
    /* The host's sample rate in Hz (default 8000).  At any other rate the
     * receiver resamples to 8000 Hz inside: with the libsoxr recipes it
     * loads libsoxr (libsoxr.so.0; on Windows libsoxr.dll or soxr.dll).
     * karven_rx_create returns KARVEN_RX_ERATE for a rate it does not take
     * and KARVEN_RX_ERESAMPLER when libsoxr cannot be loaded. */
    int sample_rate;
    /* KARVEN_RX_RESAMPLE_LIVE (default), KARVEN_RX_RESAMPLE_HQ or (since
     * 1.2.0) KARVEN_RX_RESAMPLE_MIN_DELAY.  The live resampler holds back a
     * few milliseconds where the high-quality one holds back tens, and the
     * minimum-delay one about 1.5 (docs/receiver-rates.md); all find the
     * same presses within a block.  The minimum-delay one is the
     * receiver's own and loads no libsoxr.  Ignored at 8000 Hz. */
    int resampler;
} karven_rx_config;

/* Counters since karven_rx_create or karven_rx_reset, read with
 * karven_rx_get_stats.  Fields added later go at the end. */
typedef struct karven_rx_stats {
    size_t size;             /* bytes the library filled in */
    uint64_t samples;        /* samples fed */
    uint64_t blocks;         /* blocks completed */
    uint64_t clipped;        /* samples clipped to the 8-bit range on conversion */
    uint64_t not_a_number;   /* float samples that were NaN (taken as 0) */
    uint64_t events_dropped; /* events that found the pull queue full */
} karven_rx_stats;

#ifdef __cplusplus
extern "C" {
#endif

/* The version of the library loaded, e.g. "1.0.0". */
KARVEN_RX_API const char* karven_rx_version(void);

/* A text for a return code. */
KARVEN_RX_API const char* karven_rx_strerror(int code);

/* 1 if a receiver takes this sample rate (karven_rx_config.sample_rate),
 * 0 if not.  Says nothing of whether libsoxr can be loaded. */
KARVEN_RX_API int karven_rx_rate_supported(int sample_rate);

/* Fills config with the defaults; size is sizeof(*config) as the host sees
 * it.  Use the macro below. */
KARVEN_RX_API void karven_rx_config_init_size(karven_rx_config* config, size_t size);
#define karven_rx_config_init(config) karven_rx_config_init_size((config), sizeof(*(config)))

typedef struct karven_rx karven_rx;

/* Creates a receiver.  config may be NULL for the defaults.  On success
 * *out is the receiver and KARVEN_RX_OK is returned; otherwise *out is NULL
 * and the code says why (KARVEN_RX_EINVAL for a setting out of range,
 * KARVEN_RX_ERATE for a sample rate it does not take, KARVEN_RX_ERESAMPLER
 * when libsoxr cannot be loaded for a rate other than 8000). */
KARVEN_RX_API int karven_rx_create(const karven_rx_config* config, karven_rx** out);

/* Frees a receiver.  NULL is fine. */
KARVEN_RX_API void karven_rx_destroy(karven_rx* rx);

/* Feed count samples.  int8_t samples go to the filter bank as they are.
 * int16_t and float samples (float full scale is +-1.0) are converted the
 * way karven-scan converts: scaled to 8 bits, rounded to nearest (ties to
 * even), clipped to -128..127; NaN becomes 0.  The confirmed rule measures
 * on the samples before that conversion.  samples may be NULL when count is
 * 0.  Returns KARVEN_RX_OK, KARVEN_RX_EINVAL, or KARVEN_RX_EOVERFLOW when an
 * event found the pull queue full (the samples are all taken even then).
 *
 * At a rate other than 8000 the samples are resampled first, as floats
 * (int8_t over 128, int16_t over 32768; NaN as 0, counted, and values
 * beyond +-4.0 clamped there), and the conversion to 8 bits applies to
 * the resampled stream.  KARVEN_RX_ERESAMPLER: libsoxr failed. */
KARVEN_RX_API int karven_rx_feed_s8(karven_rx* rx, const int8_t* samples, size_t count);
KARVEN_RX_API int karven_rx_feed_s16(karven_rx* rx, const int16_t* samples, size_t count);
KARVEN_RX_API int karven_rx_feed_float(karven_rx* rx, const float* samples, size_t count);
/* double samples (full scale +-1.0), converted the same way; the confirmed
 * rule measures on them as float. */
KARVEN_RX_API int karven_rx_feed_double(karven_rx* rx, const double* samples, size_t count);

/* The stream has ended: completes the open block with silence and ends an
 * open press.  The position moves to the end of that block.  Feeding may go
 * on afterwards as a continuation of the stream.  At a rate other than 8000
 * the silence goes in at the host's rate, through the resampler, until the
 * samples it held back are out and the block is complete; the position
 * counts those samples. */
KARVEN_RX_API int karven_rx_flush(karven_rx* rx);

/* Starts the receiver over, as if just created: position 0, no open block
 * or press, an empty queue, counters at 0.  Settings are kept. */
KARVEN_RX_API int karven_rx_reset(karven_rx* rx);

/* Takes the oldest event from the pull queue.  Returns 1 and fills *event,
 * or 0 when the queue is empty (or there is none). */
KARVEN_RX_API int karven_rx_next_event(karven_rx* rx, karven_rx_event* event);

/* Samples taken since karven_rx_create or karven_rx_reset, at the host's
 * rate, flush's padding included. */
KARVEN_RX_API uint64_t karven_rx_position(const karven_rx* rx);

/* Copies the counters into the first size bytes of *stats, size being
 * sizeof(*stats) as the host sees it.  Use the macro below. */
KARVEN_RX_API int karven_rx_get_stats_size(const karven_rx* rx, karven_rx_stats* stats,
                                           size_t size);
#define karven_rx_get_stats(rx, stats) karven_rx_get_stats_size((rx), (stats), sizeof(*(stats)))

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* KARVEN_RX_H */
