// SPDX-License-Identifier: MIT
// libkarven-rx: the receiver behind karven_rx.h.
//
// Each receiver owns a decoder_state_t and runs the library's resonator
// kernels and block completion on it, so its verdicts are libkarven's, bit
// for bit.  Where decode_dtmf takes one sample per call and runs them four
// at a time, a receiver has its samples in a buffer and runs each block
// through the resonators in one call once it is complete (feed_bank()).
// The open block's fill is the decoder's own sample_count: nothing here
// counts samples into blocks a second time.
//
// At a host rate other than 8000 Hz the host's samples go through the
// receiver's resampler (resampler.h) as floats, and its 8 kHz output takes
// the float path above; positions go back to the host's samples as events
// leave.
#include "karven_rx.h"

#include <stdlib.h>
#include <string.h>

#include <new>

#include "analysis/decoder_state.h"
#include "analysis/filter_bank.h"
#include "analysis/kernel_dispatch.h"
#include "confirm/confirmer.h"
#include "convert.h"
#include "debounce.h"
#include "resampler.h"

namespace {

using karven::kBlockSamples;
using karven::receiver::ConvertCounts;
using karven::receiver::Conversions;

// Samples converted at a time, on the stack.
constexpr size_t kChunk = 256;
// The largest pull queue a receiver may ask for.
constexpr size_t kMaxQueueEvents = size_t{1} << 20;

karven_rx_config default_config() {
    karven_rx_config c;
    memset(&c, 0, sizeof c);
    c.size = sizeof c;
    c.rule = KARVEN_RX_RULE_CONFIRMED;
    c.min_blocks = karven::receiver::kDefaultMinBlocks;
    c.gap_blocks = karven::receiver::kDefaultGapBlocks;
    // The confirmed rule's defaults, which meet Q.24, are its own.
    c.threshold_dbm0 = karven::confirm::kDefaultThresholdDbm0;
    c.twist_db = karven::confirm::kDefaultTwistDb;
    c.reverse_twist_db = karven::confirm::kDefaultReverseTwistDb;
    c.min_tone_ms = karven::confirm::kDefaultMinToneMs;
    c.min_pause_ms = karven::confirm::kDefaultMinPauseMs;
    c.queue_events = 64;
    c.sample_rate = KARVEN_RX_SAMPLE_RATE;
    c.resampler = KARVEN_RX_RESAMPLE_LIVE;
    return c;
}

karven::confirm::Settings settings_of(const karven_rx_config& c) {
    karven::confirm::Settings s;
    s.threshold_dbm0 = c.threshold_dbm0;
    s.twist_db = c.twist_db;
    s.reverse_twist_db = c.reverse_twist_db;
    s.min_tone_ms = c.min_tone_ms;
    s.min_pause_ms = c.min_pause_ms;
    s.min_blocks = c.min_blocks;
    s.gap_blocks = c.gap_blocks;
    return s;
}

bool is_nan(double v) { return v != v; }

bool config_valid(const karven_rx_config& c) {
    if (c.resampler != KARVEN_RX_RESAMPLE_LIVE && c.resampler != KARVEN_RX_RESAMPLE_HQ &&
        c.resampler != KARVEN_RX_RESAMPLE_MIN_DELAY)
        return false;
    if (c.rule != KARVEN_RX_RULE_CONFIRMED && c.rule != KARVEN_RX_RULE_RAW) return false;
    if (c.min_blocks < 1 || c.min_blocks > karven::receiver::kMaxBlocks) return false;
    if (c.gap_blocks < 1 || c.gap_blocks > karven::receiver::kMaxBlocks) return false;
    if (c.queue_events > kMaxQueueEvents) return false;
    if (is_nan(c.threshold_dbm0) || is_nan(c.twist_db) || is_nan(c.reverse_twist_db) ||
        is_nan(c.min_tone_ms) || is_nan(c.min_pause_ms))
        return false;
    return karven::confirm::settings_valid(settings_of(c));
}

}  // namespace

struct karven_rx {
    karven::decoder_state_t decoder;
    karven_rx_config config;
    karven::receiver::Debouncer debouncer;  // the raw rule
    karven::confirm::Confirmer confirmer;   // the confirmed rule
    karven::Sink sink;             // both rules' events go to emit()
    const Conversions* conversions;         // the widest this processor runs
    // The open block's converted samples (decoder.sample_count of them),
    // then those of the buffer being fed: every block that completes lies
    // in one piece here (feed_bank()).
    int32_t pending[kBlockSamples - 1 + kChunk];

    // The pull queue: a ring of queue_capacity events.
    karven_rx_event* queue;
    size_t queue_head, queue_count;
    bool overflowed;  // an event found the queue full during this call

    uint64_t samples, blocks, clipped, not_a_number, events_dropped;

    // At rates other than 8000: the resampler, and the host's samples taken
    // (samples above counts those of the 8 kHz stream).
    karven::receiver::Resampler resampler;
    uint64_t host_samples;
};

namespace {

// Positions in the 8 kHz stream to the host's: the press's first and
// one-past-last samples, each rounded.
karven_rx_event at_host_rate(const karven_rx* rx, karven_rx_event e) {
    if (!rx->resampler.active()) return e;
    const uint64_t start = rx->resampler.to_host(e.start);
    if (e.type == KARVEN_RX_PRESS_END) e.duration = rx->resampler.to_host(e.start + e.duration) - start;
    e.start = start;
    return e;
}

void emit(karven_rx* rx, const karven_rx_event& stream_event) {
    const karven_rx_event e = at_host_rate(rx, stream_event);
    if (rx->config.on_event) rx->config.on_event(rx->config.event_user, &e);
    const size_t capacity = rx->config.queue_events;
    if (capacity == 0) return;
    if (rx->queue_count == capacity) {
        ++rx->events_dropped;
        rx->overflowed = true;
        return;
    }
    rx->queue[(rx->queue_head + rx->queue_count) % capacity] = e;
    ++rx->queue_count;
}

void on_press_start(void* context, char key, uint64_t start) {
    karven_rx_event e;
    e.type = KARVEN_RX_PRESS_START;
    e.key = key;
    e.start = start;
    e.duration = 0;
    emit(static_cast<karven_rx*>(context), e);
}

void on_press_end(void* context, char key, uint64_t start, uint64_t duration) {
    karven_rx_event e;
    e.type = KARVEN_RX_PRESS_END;
    e.key = key;
    e.start = start;
    e.duration = duration;
    emit(static_cast<karven_rx*>(context), e);
}

bool confirmed(const karven_rx* rx) { return rx->config.rule == KARVEN_RX_RULE_CONFIRMED; }

// A block is complete; v is its verdict.
void block_done(karven_rx* rx, char v) {
    const uint64_t index = rx->blocks++;
    if (rx->config.on_block) rx->config.on_block(rx->config.block_user, index, v);
    if (confirmed(rx))
        rx->confirmer.push_block(v, index, rx->sink);
    else
        rx->debouncer.push(v, index, rx->sink);
}

// The confirmed rule's next n samples in full scale, straight into the
// confirmer's store for the blocks they belong to: write(from, to, count)
// puts samples [from, from + count) there, in one piece or two where the
// store wraps round.  n is at most a chunk, far less than the store holds.
template <typename Write>
void write_full_scale(karven_rx* rx, size_t n, const Write& write) {
    size_t room;
    float* to = rx->confirmer.samples_at(rx->blocks, rx->decoder.sample_count, room);
    const size_t first = n < room ? n : room;
    write(size_t{0}, to, first);
    if (first < n) write(first, rx->confirmer.ring_start(), n - first);
}

// Feeds the n converted samples (-128..127) that follow the open block's in
// pending; the confirmed rule has their full-scale ones in place.
//
// Each block runs through the resonators from cleared ones once it is
// complete: until then its samples wait at the start of pending, and the
// decoder's own resonators stay cleared (they are never run: the blocks
// kernel runs its own).  That gives the same values as running them as they
// come, and the blocks that complete in one buffer all lie whole in
// pending, 92 samples each, so up to kMaxChains of them run side by side in
// one kernel call, each hiding the others' latency, which gives their
// energies.  They are then classified in order.  What is left, the new open
// block, moves to the start of pending.  The decoder's sample_count stays
// the open block's fill: nothing here counts samples into blocks a second
// time.
void feed_bank(karven_rx* rx, size_t n) {
    constexpr int kAtOnce = karven::kMaxChains;
    constexpr size_t kBlock = kBlockSamples;
    karven::decoder_state_t& d = rx->decoder;
    rx->samples += n;
    const size_t total = d.sample_count + n;
    size_t k = 0;
    while (total - k >= kBlock) {
        const int32_t* px[kAtOnce];
        int count = 0;
        for (; count < kAtOnce && total - k >= kBlock; k += kBlock) px[count++] = rx->pending + k;
        int32_t energy[kAtOnce][karven::kToneCount];
        karven::run_resonator_blocks(d.coeff, count, px, energy);
        for (int i = 0; i < count; ++i) {
            memcpy(d.energy, energy[i], sizeof d.energy);
            karven::classify_and_restart(d);  // the verdict, and the count back to 0
            block_done(rx, d.verdict);
        }
    }
    if (k != 0) memmove(rx->pending, rx->pending + k, (total - k) * sizeof *rx->pending);
    d.sample_count = static_cast<uint8_t>(total - k);
}

void restart(karven_rx* rx) {
    rx->decoder = karven::decoder_state_t{};
    karven::compute_coefficients(rx->decoder);
    rx->debouncer.reset();
    rx->confirmer.reset();
    rx->queue_head = rx->queue_count = 0;
    rx->overflowed = false;
    rx->samples = rx->blocks = rx->clipped = rx->not_a_number = rx->events_dropped = 0;
    rx->host_samples = 0;
}

int finish_call(karven_rx* rx) {
    const bool overflowed = rx->overflowed;
    rx->overflowed = false;
    return overflowed ? KARVEN_RX_EOVERFLOW : KARVEN_RX_OK;
}

// Converts and feeds a chunk at a time, through the receiver's set of
// conversions: to the filter bank's samples, and for the confirmed rule to
// full scale as well, in one pass.
template <typename T>
void feed_8k(karven_rx* rx, const T* x, size_t count,
             void (*Conversions::*convert)(const T*, int32_t*, size_t, ConvertCounts&),
             void (*Conversions::*convert_full)(const T*, int32_t*, float*, size_t, ConvertCounts&)) {
    const Conversions& with = *rx->conversions;
    const auto to_full = with.*convert_full;
    const bool want_full = confirmed(rx);
    ConvertCounts counts;
    for (size_t done = 0; done < count;) {
        const size_t n = count - done < kChunk ? count - done : kChunk;
        int32_t* to_bank = rx->pending + rx->decoder.sample_count;
        if (want_full)
            write_full_scale(rx, n, [&](size_t from, float* to, size_t m) {
                to_full(x + done + from, to_bank + from, to, m, counts);
            });
        else
            (with.*convert)(x + done, to_bank, n, counts);
        feed_bank(rx, n);
        done += n;
    }
    rx->clipped += counts.clipped;
    rx->not_a_number += counts.not_a_number;
}

// The resampler's output: the 8 kHz stream, as floats.
bool take_resampled(void* context, const float* y, size_t n) {
    feed_8k(static_cast<karven_rx*>(context), y, n, &Conversions::f32, &Conversions::f32_full);
    return true;
}

// A host sample as the resampler takes it: full scale, finite and at most
// 4 in size (far beyond what clips, and the filter stays finite).
constexpr float kResampleLimit = 4.0f;
inline float resample_input(float v, uint64_t& nan) {
    nan += v != v;
    v = v != v ? 0.0f : v;
    return v < -kResampleLimit ? -kResampleLimit : v > kResampleLimit ? kResampleLimit : v;
}
inline float resample_input(int8_t v, uint64_t&) { return static_cast<float>(v) * (1.0f / 128); }
inline float resample_input(int16_t v, uint64_t&) { return static_cast<float>(v) * (1.0f / 32768); }
inline float resample_input(double v, uint64_t& nan) {
    nan += v != v;
    v = v != v ? 0.0 : v;
    return static_cast<float>(v < -kResampleLimit ? -kResampleLimit : v > kResampleLimit ? kResampleLimit : v);
}

template <typename T>
int feed_resampled(karven_rx* rx, const T* x, size_t count) {
    float in[kChunk];
    for (size_t done = 0; done < count;) {
        const size_t n = count - done < kChunk ? count - done
                                                                        : kChunk;
        uint64_t nan = 0;
        for (size_t k = 0; k < n; ++k) in[k] = resample_input(x[done + k], nan);
        rx->not_a_number += nan;
        const int status = rx->resampler.push(in, n, take_resampled, rx);
        if (status != KARVEN_RX_OK) return status;
        rx->host_samples += n;
        done += n;
    }
    return KARVEN_RX_OK;
}

template <typename T>
int feed_converted(karven_rx* rx, const T* x, size_t count,
                   void (*Conversions::*convert)(const T*, int32_t*, size_t, ConvertCounts&),
                   void (*Conversions::*convert_full)(const T*, int32_t*, float*, size_t, ConvertCounts&)) {
    if (!rx || (!x && count != 0)) return KARVEN_RX_EINVAL;
    if (rx->resampler.active()) {
        const int status = feed_resampled(rx, x, count);
        if (status != KARVEN_RX_OK) {
            rx->overflowed = false;
            return status;
        }
    } else {
        feed_8k(rx, x, count, convert, convert_full);
    }
    return finish_call(rx);
}

// The samples the open block still wants.
size_t block_rest(void* context) {
    const size_t fill = static_cast<karven_rx*>(context)->decoder.sample_count;
    return fill == 0 ? 0 : kBlockSamples - fill;
}

}  // namespace

extern "C" {

KARVEN_RX_API const char* karven_rx_version(void) { return KARVEN_RX_VERSION; }

KARVEN_RX_API const char* karven_rx_strerror(int code) {
    switch (code) {
    case KARVEN_RX_OK: return "success";
    case KARVEN_RX_EINVAL: return "invalid argument: a null pointer or a setting out of range";
    case KARVEN_RX_ENOMEM: return "out of memory";
    case KARVEN_RX_EOVERFLOW: return "the event queue was full: events were dropped";
    case KARVEN_RX_ERATE:
        return "sample rate not supported: 8000 to 192000 Hz, or 4000, 5512, 6000 or 7350 Hz";
#if defined(_WIN32)
    case KARVEN_RX_ERESAMPLER: return "the resampler, libsoxr (libsoxr.dll or soxr.dll), could not be loaded or failed";
#else
    case KARVEN_RX_ERESAMPLER: return "the resampler, libsoxr (libsoxr.so.0), could not be loaded or failed";
#endif
    default: return "unknown karven-rx return code";
    }
}

KARVEN_RX_API int karven_rx_rate_supported(int sample_rate) {
    if (sample_rate >= KARVEN_RX_MIN_RATE && sample_rate <= KARVEN_RX_MAX_RATE) return 1;
    return sample_rate == 4000 || sample_rate == 5512 || sample_rate == 6000 || sample_rate == 7350;
}

KARVEN_RX_API void karven_rx_config_init_size(karven_rx_config* config, size_t size) {
    if (!config || size == 0) return;
    const karven_rx_config defaults = default_config();
    memset(config, 0, size);
    memcpy(config, &defaults, size < sizeof defaults ? size : sizeof defaults);
    if (size >= sizeof config->size) config->size = size;
}

KARVEN_RX_API int karven_rx_create(const karven_rx_config* config, karven_rx** out) {
    if (!out) return KARVEN_RX_EINVAL;
    *out = nullptr;
    karven_rx_config c = default_config();
    if (config) {
        // A host built against an older header passes a shorter struct: the
        // fields it does not know keep their defaults.
        const size_t known = offsetof(karven_rx_config, rule) + sizeof config->rule;
        if (config->size < known) return KARVEN_RX_EINVAL;
        memcpy(&c, config, config->size < sizeof c ? config->size : sizeof c);
        c.size = sizeof c;
    }
    if (!karven_rx_rate_supported(c.sample_rate)) return KARVEN_RX_ERATE;
    if (!config_valid(c)) return KARVEN_RX_EINVAL;

    void* memory = malloc(sizeof(karven_rx));
    karven_rx_event* queue = nullptr;
    if (c.queue_events != 0)
        queue = static_cast<karven_rx_event*>(malloc(c.queue_events * sizeof(karven_rx_event)));
    if (!memory || (c.queue_events != 0 && !queue)) {
        free(memory);
        free(queue);
        return KARVEN_RX_ENOMEM;
    }
    karven_rx* rx = new (memory) karven_rx();
    rx->config = c;
    rx->queue = queue;
    rx->sink.context = rx;
    rx->sink.press_start = on_press_start;
    rx->sink.press_end = on_press_end;
    rx->conversions = &karven::receiver::best_conversions();
    rx->debouncer.configure(c.min_blocks, c.gap_blocks);
    rx->confirmer.configure(settings_of(c));
    restart(rx);
    if (c.sample_rate != KARVEN_RX_SAMPLE_RATE) {
        const int status = rx->resampler.open(c.sample_rate, c.resampler);
        if (status != KARVEN_RX_OK) {
            karven_rx_destroy(rx);
            return status;
        }
    }
    *out = rx;
    return KARVEN_RX_OK;
}

KARVEN_RX_API void karven_rx_destroy(karven_rx* rx) {
    if (!rx) return;
    rx->resampler.close();
    free(rx->queue);
    rx->~karven_rx();
    free(rx);
}

KARVEN_RX_API int karven_rx_feed_s8(karven_rx* rx, const int8_t* samples, size_t count) {
    return feed_converted(rx, samples, count, &Conversions::s8, &Conversions::s8_full);
}

KARVEN_RX_API int karven_rx_feed_s16(karven_rx* rx, const int16_t* samples, size_t count) {
    return feed_converted(rx, samples, count, &Conversions::s16, &Conversions::s16_full);
}

KARVEN_RX_API int karven_rx_feed_float(karven_rx* rx, const float* samples, size_t count) {
    return feed_converted(rx, samples, count, &Conversions::f32, &Conversions::f32_full);
}

KARVEN_RX_API int karven_rx_feed_double(karven_rx* rx, const double* samples, size_t count) {
    return feed_converted(rx, samples, count, &Conversions::f64, &Conversions::f64_full);
}

KARVEN_RX_API int karven_rx_flush(karven_rx* rx) {
    if (!rx) return KARVEN_RX_EINVAL;
    const size_t fill = rx->decoder.sample_count;
    if (rx->resampler.active()) {
        int status = KARVEN_RX_OK;
        rx->host_samples += rx->resampler.drain(take_resampled, rx, block_rest, &status);
        if (status != KARVEN_RX_OK) {
            rx->overflowed = false;
            return status;
        }
    } else if (fill != 0) {
        memset(rx->pending + fill, 0, (kBlockSamples - fill) * sizeof *rx->pending);
        if (confirmed(rx))
            write_full_scale(rx, kBlockSamples - fill,
                             [](size_t, float* to, size_t m) { memset(to, 0, m * sizeof(float)); });
        feed_bank(rx, kBlockSamples - fill);
    }
    if (confirmed(rx))
        rx->confirmer.finish(rx->sink);
    else
        rx->debouncer.finish(rx->sink);
    return finish_call(rx);
}

KARVEN_RX_API int karven_rx_reset(karven_rx* rx) {
    if (!rx) return KARVEN_RX_EINVAL;
    restart(rx);
    return rx->resampler.active() ? rx->resampler.restart() : KARVEN_RX_OK;
}

KARVEN_RX_API int karven_rx_next_event(karven_rx* rx, karven_rx_event* event) {
    if (!rx || !event || rx->queue_count == 0) return 0;
    *event = rx->queue[rx->queue_head];
    rx->queue_head = (rx->queue_head + 1) % rx->config.queue_events;
    --rx->queue_count;
    return 1;
}

KARVEN_RX_API uint64_t karven_rx_position(const karven_rx* rx) {
    if (!rx) return 0;
    return rx->resampler.active() ? rx->host_samples : rx->samples;
}

KARVEN_RX_API int karven_rx_get_stats_size(const karven_rx* rx, karven_rx_stats* stats, size_t size) {
    if (!rx || !stats || size < sizeof stats->size) return KARVEN_RX_EINVAL;
    karven_rx_stats s;
    memset(&s, 0, sizeof s);
    s.size = size < sizeof s ? size : sizeof s;
    s.samples = rx->resampler.active() ? rx->host_samples : rx->samples;
    s.blocks = rx->blocks;
    s.clipped = rx->clipped;
    s.not_a_number = rx->not_a_number;
    s.events_dropped = rx->events_dropped;
    memcpy(stats, &s, s.size);
    return KARVEN_RX_OK;
}

}  // extern "C"
