// SPDX-License-Identifier: MIT
#include "live.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

namespace karven::mask {

namespace {

using karven::scan::RawEncoding;

bool read_full(uint8_t* p, size_t n) {
    while (n) {
        const ssize_t r = read(0, p, n);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

bool write_full(const uint8_t* p, size_t n) {
    while (n) {
        const ssize_t w = write(1, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

// A WAV stream's header, passed on as it is: the chunks up to the data's
// first byte.  Sets the encoding, rate and channels from its format chunk.
bool pass_wav_header(std::vector<uint8_t>& head, LiveOptions& o, std::string& error) {
    head.resize(12);
    if (!read_full(head.data() + 4, 8) || std::memcmp(&head[8], "WAVE", 4) != 0) {
        error = "a RIFF stream but not WAVE";
        return false;
    }
    bool have_fmt = false;
    for (;;) {
        uint8_t c[8];
        if (!read_full(c, 8)) {
            error = "the WAV header ends before its data chunk";
            return false;
        }
        head.insert(head.end(), c, c + 8);
        if (std::memcmp(c, "data", 4) == 0) break;
        const uint32_t size = le32(c + 4) + (le32(c + 4) & 1);
        if (size > (1u << 20)) {
            error = "a WAV header chunk of " + std::to_string(size) + " bytes";
            return false;
        }
        std::vector<uint8_t> body(size);
        if (!read_full(body.data(), size)) {
            error = "the WAV header is cut off";
            return false;
        }
        head.insert(head.end(), body.begin(), body.end());
        if (std::memcmp(c, "fmt ", 4) == 0 && size >= 16) {
            int tag = body[0] | body[1] << 8;
            if (tag == 0xFFFE && size >= 26) tag = body[24] | body[25] << 8;
            o.channels = body[2] | body[3] << 8;
            o.rate = static_cast<int>(le32(&body[4]));
            const int bits = body[14] | body[15] << 8;
            bool ok = true;
            if (tag == 1) {
                ok = bits == 8 || bits == 16 || bits == 24 || bits == 32;
                o.encoding = bits == 8 ? RawEncoding::u8 : bits == 16 ? RawEncoding::s16le
                           : bits == 24 ? RawEncoding::s24le : RawEncoding::s32le;
            } else if (tag == 3) {
                ok = bits == 32 || bits == 64;
                o.encoding = bits == 32 ? RawEncoding::f32le : RawEncoding::f64le;
            } else if (tag == 6 || tag == 7) {
                o.encoding = tag == 6 ? RawEncoding::alaw : RawEncoding::ulaw;
            } else {
                ok = false;
            }
            if (!ok) {
                error = "a WAV stream in format " + std::to_string(tag) + " with " + std::to_string(bits) +
                        " bits: live masking takes PCM, float and G.711";
                return false;
            }
            have_fmt = true;
        }
    }
    if (!have_fmt) error = "a WAV stream without a format chunk before its data";
    return have_fmt;
}

struct Interval {
    int64_t first, end;  // end: INT64_MAX while the press lasts
};

struct Events {
    std::vector<Interval> masks;
    int64_t margin = 0;
    int64_t out_pos = 0;  // the next frame to leave the delay line
    int64_t leaked = 0;   // frames of presses that left before they were reported
    int late = 0;
};

void on_event(void* user, const karven_rx_event* e) {
    Events& ev = *static_cast<Events*>(user);
    const int64_t start = static_cast<int64_t>(e->start);
    if (e->type == KARVEN_RX_PRESS_START) {
        const int64_t first = std::max<int64_t>(0, start - ev.margin);
        if (first < ev.out_pos) {
            ev.leaked += ev.out_pos - first;
            ++ev.late;
        }
        ev.masks.push_back({first, INT64_MAX});
    } else {
        const int64_t end = start + static_cast<int64_t>(e->duration) + ev.margin;
        for (Interval& m : ev.masks)
            if (m.end == INT64_MAX) m.end = end;
    }
}

// A length in ms as whole frames of the stream, rounded up.
int64_t frames_of_ms(double ms, int rate) { return static_cast<int64_t>(std::ceil(ms * rate / 1000)); }

int64_t margin_frames(const LiveOptions& o) { return frames_of_ms(o.margin_ms, o.rate); }

}  // namespace

int64_t live_delay(const LiveOptions& o) { return karven_mask_delay_frames(&o.receiver, o.rate, o.margin_ms); }

int run_live(const LiveOptions& options, const char* program) {
    LiveOptions o = options;
    const auto fail = [&](const std::string& what) {
        std::fprintf(stderr, "%s: -: %s\n", program, what.c_str());
        return 1;
    };
    // What arrives first: a WAV header, passed on, or raw samples.
    std::vector<uint8_t> pending(4);
    size_t have = 0;
    if (!o.raw) {
        while (have < 4) {
            const ssize_t r = read(0, pending.data() + have, 4 - have);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) break;
            have += static_cast<size_t>(r);
        }
        if (have == 4 && std::memcmp(pending.data(), "RIFF", 4) == 0) {
            std::vector<uint8_t> head(pending.begin(), pending.end());
            std::string why;
            if (!pass_wav_header(head, o, why)) return fail(why);
            if (!write_full(head.data(), head.size())) return fail("cannot write to stdout");
            have = 0;
        }
    }
    std::vector<uint8_t> in(65536 + 4 * 1024 * 8), out;  // room for whole frames of up to 1024 channels
    std::memcpy(in.data(), pending.data(), have);
    if (!karven_rx_rate_supported(o.rate))
        return fail(std::to_string(o.rate) + " Hz: not a rate the receiver takes (" +
                    std::to_string(KARVEN_RX_MIN_RATE) + " to " + std::to_string(KARVEN_RX_MAX_RATE) +
                    " Hz, or 4000, 5512, 6000 or 7350 Hz)");
    if (o.channels < 1) return fail("no channels");

    Events ev;
    ev.margin = margin_frames(o);
    karven_rx_config cfg = o.receiver;
    cfg.on_event = on_event;
    cfg.event_user = &ev;
    cfg.on_block = nullptr;
    cfg.queue_events = 0;
    // Positions in the stream's own frames; the minimum-delay recipe, whose
    // delay the delay line covers (live_delay).  It is the receiver's own:
    // no libsoxr needed.
    cfg.sample_rate = o.rate;
    cfg.resampler = KARVEN_RX_RESAMPLE_MIN_DELAY;
    karven_rx* rx = nullptr;
    if (const int rc = karven_rx_create(&cfg, &rx); rc != KARVEN_RX_OK)
        return fail(std::string("cannot create the receiver: ") + karven_rx_strerror(rc));

    const int width = karven::scan::raw_sample_bytes(o.encoding);
    const size_t frame = static_cast<size_t>(width) * static_cast<size_t>(o.channels);
    const int64_t delay = live_delay(o);
    const int sf_format = karven::scan::raw_sndfile_format(o.encoding);
    const bool little = (sf_format & SF_FORMAT_ENDMASK) != SF_ENDIAN_BIG;
    const double gain = std::pow(10.0, o.gain_db / 20);

    // The delay line: the last `delay` frames' bytes, oldest first at ring[(out_pos % delay)].
    std::vector<uint8_t> ring(static_cast<size_t>(delay) * frame);
    if (frame > 4 * 1024 * 8) return fail("too many channels");
    std::vector<float> floats, mono;
    // Comfort noise follows the level of the last 100 ms that went out
    // unmasked, per channel: their squares, round a ring, and their sum.
    const size_t kWindow = static_cast<size_t>(o.rate) / 10;
    const size_t nch = static_cast<size_t>(o.channels);
    std::vector<double> squares(o.fill == Fill::noise ? kWindow * nch : 0), sums(nch, 0.0);
    size_t window_at = 0;
    std::mt19937 rng(o.seed);
    std::normal_distribution<double> gauss(0.0, 1.0);
    int64_t in_pos = 0;

    // Sends the oldest frame on, masked if a press covers it.
    const auto emit = [&](uint8_t* f) {
        bool masked = false;
        for (const Interval& m : ev.masks)
            if (ev.out_pos >= m.first && ev.out_pos < m.end) masked = true;
        if (masked) {
            for (int c = 0; c < o.channels; ++c) {
                const double rms = std::sqrt(std::max(0.0, sums[static_cast<size_t>(c)]) / kWindow);
                const double v = o.fill == Fill::noise ? std::clamp(gauss(rng) * rms, -1.0, 1.0) : 0.0;
                encode_plain(sf_format, little, v, f + static_cast<size_t>(c * width));
            }
        } else if (o.fill == Fill::noise) {
            std::vector<float> v(nch);
            karven::scan::raw_to_float(o.encoding, f, nch, v.data());
            for (size_t c = 0; c < nch; ++c) {
                double& slot = squares[window_at * nch + c];
                sums[c] += static_cast<double>(v[c]) * v[c] - slot;
                slot = static_cast<double>(v[c]) * v[c];
            }
            window_at = (window_at + 1) % kWindow;
        }
        out.insert(out.end(), f, f + frame);
        ++ev.out_pos;
        ev.masks.erase(std::remove_if(ev.masks.begin(), ev.masks.end(), [&](const Interval& m) { return m.end <= ev.out_pos; }),
                       ev.masks.end());
    };

    for (bool eof = false; !eof;) {
        ssize_t r = read(0, in.data() + have, in.size() - have);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            karven_rx_destroy(rx);
            return fail(std::string("read error: ") + std::strerror(errno));
        }
        if (r == 0) eof = true;
        have += static_cast<size_t>(r);
        const size_t frames = have / frame;
        floats.resize(frames * static_cast<size_t>(o.channels));
        karven::scan::raw_to_float(o.encoding, in.data(), floats.size(), floats.data());
        mono.resize(frames);
        for (size_t k = 0; k < frames; ++k) {
            double sum = 0;
            for (int c = 0; c < o.channels; ++c) sum += floats[k * static_cast<size_t>(o.channels) + static_cast<size_t>(c)];
            mono[k] = static_cast<float>(sum / o.channels * gain);
        }
        // The frames through the receiver, then into the line; for each,
        // the frame `delay` behind it leaves.  (The receiver has then seen
        // the whole read ahead of the frames leaving, never less than the
        // delay.)
        out.clear();
        karven_rx_feed_float(rx, mono.data(), frames);
        for (size_t k = 0; k < frames; ++k, ++in_pos) {
            uint8_t* slot = &ring[static_cast<size_t>(in_pos % delay) * frame];
            if (in_pos >= delay) emit(slot);
            std::memcpy(slot, &in[k * frame], frame);
        }
        if (eof) {
            karven_rx_flush(rx);
            for (int64_t p = std::max<int64_t>(0, in_pos - delay); p < in_pos; ++p) emit(&ring[static_cast<size_t>(p % delay) * frame]);
        }
        if (!out.empty() && !write_full(out.data(), out.size())) {
            karven_rx_destroy(rx);
            return fail("cannot write to stdout");
        }
        std::memmove(in.data(), in.data() + frames * frame, have - frames * frame);
        have -= frames * frame;
    }
    karven_rx_destroy(rx);
    if (have) std::fprintf(stderr, "%s: -: warning: %zu bytes at the end are not a whole frame: dropped\n", program, have);
    if (ev.late) {
        std::fprintf(stderr, "%s: -: warning: %d presses reported after the delay: %.1f ms of them went out unmasked\n",
                     program, ev.late, 1000.0 * static_cast<double>(ev.leaked) / o.rate);
        return 1;
    }
    return have ? 1 : 0;
}

}  // namespace karven::mask
