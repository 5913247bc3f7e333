// SPDX-License-Identifier: MIT
// Fuzz target: a byte stream decoded into calls of libkarven-rx -- feeds of
// every input type and length, flush, reset, queue reads -- on one receiver,
// checked call by call: the block verdicts against the scalar reference
// step fed karven-scan's 8-bit conversion of the same samples, the block
// indices, the counters and position, the return codes, and the events (each
// press started before it ends, on block boundaries, within what was fed).
//
// Byte 0, the settings:
//   bit 0     rule: confirmed (0) or raw (1)
//   bits 1-3  pull queue capacity, 0..7 events
//   bits 4-5  min_blocks - 1;  bits 6-7  gap_blocks - 1
// Then ops, one op byte followed by its operands:
//   op % 8 == 0..3  feed int8, int16, float, double: a count byte N, then N
//                   samples' bytes (native order; fewer if the input ends)
//   op % 8 == 4     flush
//   op % 8 == 5     reset
//   op % 8 == 6     read the queue empty
//   op % 8 == 7     a long tone: sample byte, count byte; feeds the int8
//                   sample 16 * (count + 1) times
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "analysis/filter_bank.h"
#include "dtmf_signal.h"
#include "karven_rx.h"
#include "testing/reference_step.h"

namespace {

[[noreturn]] void fail(const char* what, long a = 0, long b = 0) {
    std::fprintf(stderr, "rx_ops_fuzz: %s (%ld, %ld)\n", what, a, b);
    std::abort();
}

// What the receiver must do, worked out apart from it.
struct Model {
    karven::decoder_state_t ref;
    std::vector<char> pending;  // verdicts the reference gave, not yet reported
    uint64_t blocks = 0, samples = 0, clipped = 0, not_a_number = 0;
    // The press events: one may be open.  The raw rule's positions are
    // whole blocks; the confirmed rule measures them at sample resolution.
    char open_key = 0;
    uint64_t open_start = 0;
    bool whole_blocks = true;

    void restart() {
        std::memset(&ref, 0, sizeof ref);
        karven::compute_coefficients(ref);
        pending.clear();
        blocks = samples = clipped = not_a_number = 0;
        open_key = 0;
    }
    void take(double full, bool is_nan) {
        bool clip = false;
        const int8_t x = karven::common::to_s8(full, &clip);
        if (is_nan)
            ++not_a_number;
        else
            clipped += clip;
        ++samples;
        const char v = karven::step_sample(ref, x);
        if (v) pending.push_back(v);
    }
};

Model model;

void on_block(void*, uint64_t block, char verdict) {
    if (block != model.blocks) fail("block index out of order", long(block), long(model.blocks));
    if (model.pending.empty()) fail("a block the reference has not completed", long(block));
    if (verdict != model.pending.front()) fail("verdict differs from the reference", verdict, model.pending.front());
    model.pending.erase(model.pending.begin());
    ++model.blocks;
}

void on_event(void*, const karven_rx_event* e) {
    if (model.whole_blocks && e->start % 92 != 0) fail("press start not on a block boundary", long(e->start));
    if (e->type == KARVEN_RX_PRESS_START) {
        if (model.open_key) fail("press started while another is open");
        if (e->duration != 0) fail("a start with a duration");
        if (e->start >= model.blocks * 92) fail("press starts after the blocks seen");
        model.open_key = e->key;
        model.open_start = e->start;
    } else if (e->type == KARVEN_RX_PRESS_END) {
        if (!model.open_key || e->key != model.open_key || e->start != model.open_start)
            fail("end of a press not started");
        if (e->duration == 0 || (model.whole_blocks && e->duration % 92 != 0) ||
            e->start + e->duration > model.blocks * 92)
            fail("press length not within the blocks seen", long(e->duration));
        model.open_key = 0;
    } else {
        fail("event neither start nor end", e->type);
    }
}

template <typename T>
T load(const uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    karven_rx_config c;
    karven_rx_config_init(&c);
    c.rule = data[0] & 1 ? KARVEN_RX_RULE_RAW : KARVEN_RX_RULE_CONFIRMED;
    c.queue_events = (data[0] >> 1) & 7;
    c.min_blocks = ((data[0] >> 4) & 3) + 1;
    c.gap_blocks = ((data[0] >> 6) & 3) + 1;
    c.on_block = on_block;
    c.on_event = on_event;
    karven_rx* rx = nullptr;
    if (karven_rx_create(&c, &rx) != KARVEN_RX_OK || !rx) fail("create refused good settings");
    model.restart();
    model.whole_blocks = c.rule == KARVEN_RX_RULE_RAW;

    size_t i = 1;
    auto byte = [&]() -> uint8_t { return i < size ? data[i++] : 0; };
    std::vector<uint8_t> buf;
    while (i < size) {
        const uint8_t op = byte() % 8;
        karven_rx_stats before;
        karven_rx_get_stats(rx, &before);
        int rc = KARVEN_RX_OK;
        if (op <= 3) {
            static const size_t widths[] = {1, 2, 4, 8};
            const size_t w = widths[op];
            size_t n = byte();
            n = std::min(n, (size - i) / w);
            buf.assign(data + i, data + i + n * w);
            i += n * w;
            const uint8_t* p = buf.data();
            for (size_t k = 0; k < n; ++k) {
                switch (op) {
                case 0: model.take(load<int8_t>(p + k) / 128.0, false); break;
                case 1: model.take(load<int16_t>(p + 2 * k) / 32768.0, false); break;
                case 2: {
                    const float f = load<float>(p + 4 * k);
                    model.take(f, f != f);
                    break;
                }
                default: {
                    const double d = load<double>(p + 8 * k);
                    model.take(d, d != d);
                }
                }
            }
            // An empty buffer may come as a null pointer.
            const void* samples = n ? static_cast<const void*>(p) : nullptr;
            switch (op) {
            case 0: rc = karven_rx_feed_s8(rx, static_cast<const int8_t*>(samples), n); break;
            case 1: rc = karven_rx_feed_s16(rx, static_cast<const int16_t*>(samples), n); break;
            case 2: rc = karven_rx_feed_float(rx, static_cast<const float*>(samples), n); break;
            default: rc = karven_rx_feed_double(rx, static_cast<const double*>(samples), n);
            }
        } else if (op == 4) {
            while (model.samples % 92) model.take(0, false);
            rc = karven_rx_flush(rx);
            if (model.open_key) fail("flush left a press open");
        } else if (op == 5) {
            if (karven_rx_reset(rx) != KARVEN_RX_OK) fail("reset failed");
            model.restart();
            karven_rx_event e;
            if (karven_rx_next_event(rx, &e)) fail("reset left events in the queue");
        } else if (op == 6) {
            karven_rx_event e;
            size_t n = 0;
            while (karven_rx_next_event(rx, &e)) ++n;
            if (n > c.queue_events) fail("more events queued than the capacity", long(n));
        } else {
            const int8_t x = static_cast<int8_t>(byte());
            const size_t n = 16 * (size_t(byte()) + 1);
            buf.assign(n, static_cast<uint8_t>(x));
            for (size_t k = 0; k < n; ++k) model.take(x / 128.0, false);
            rc = karven_rx_feed_s8(rx, reinterpret_cast<const int8_t*>(buf.data()), n);
        }
        if (!model.pending.empty()) fail("a completed block was not reported", long(model.pending.size()));
        karven_rx_stats st;
        if (karven_rx_get_stats(rx, &st) != KARVEN_RX_OK) fail("get_stats failed");
        if (st.samples != model.samples || karven_rx_position(rx) != model.samples)
            fail("samples or position differ", long(st.samples), long(model.samples));
        if (st.blocks != model.blocks) fail("blocks differ", long(st.blocks), long(model.blocks));
        if (st.clipped != model.clipped) fail("clipped count differs", long(st.clipped), long(model.clipped));
        if (st.not_a_number != model.not_a_number) fail("NaN count differs");
        const bool dropped_now = op != 5 && st.events_dropped > before.events_dropped;
        if (rc != (dropped_now ? KARVEN_RX_EOVERFLOW : KARVEN_RX_OK)) fail("return code", rc, dropped_now);
        if (c.queue_events == 0 && st.events_dropped != 0) fail("drops without a queue");
    }
    karven_rx_destroy(rx);
    return 0;
}
