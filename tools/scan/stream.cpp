// SPDX-License-Identifier: MIT
#include "stream.h"

#include "tone_table.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>

namespace karven::scan {

namespace {

// Where the resampler's passband ends, as a fraction of the lower rate's
// Nyquist.  The receiver's recipes are libsoxr's low-quality one with minimum
// phase (live), its high-quality one (hq) and its own filter (min_delay),
// and below 8000 Hz each widens the passband to at least 0.9
// (src/receiver/resampler.cpp, Resampler::open; fir_resampler.cpp).
// The rates the receiver does not take go through karven-scan's own
// resampler, libsoxr's high-quality recipe whatever was chosen (open).
double passband_end(int rate, Resample resample) {
    if (!karven_rx_rate_supported(rate)) return soxr_quality_spec(SOXR_HQ, 0).passband_end;
    if (resample == Resample::min_delay)
        return rate < KARVEN_RX_SAMPLE_RATE ? 0.9 : KARVEN_RX_MIN_DELAY_PASSBAND_HZ / (KARVEN_RX_SAMPLE_RATE / 2.0);
    const double end = resample == Resample::live
                           ? soxr_quality_spec(SOXR_LQ | SOXR_MINIMUM_PHASE, 0).passband_end
                           : soxr_quality_spec(SOXR_HQ, 0).passband_end;
    return rate < KARVEN_RX_SAMPLE_RATE ? std::max(end, 0.9) : end;
}

// A position in the stream's samples as one in the 8 kHz stream's, where
// the sinks take them: rounded to nearest, which undoes the receiver's own
// rounding the other way (Resampler::to_host) for every rate above 8000.
uint64_t to_8k(uint64_t position, int rate) {
    const uint64_t r = static_cast<uint64_t>(rate);
    return (position * KARVEN_RX_SAMPLE_RATE + r / 2) / r;
}

// Samples that are not numbers become silence before anything else sees
// them (through the resampler one would spread over its neighbours), and
// are counted.  x is every stride-th value from the first: one channel of
// the frames, or all of them.  They are rare, so a first pass only looks,
// in a loop with no branch and no libm call that vectorises: v - v is 0 for
// every finite v and NaN for NaN and the infinities.
template <size_t kStride>
bool any_non_finite(const float* x, size_t n, size_t stride) {
    const size_t step = kStride ? kStride : stride;
    unsigned bad = 0;
    for (size_t k = 0; k < n; ++k) {
        const float v = x[k * step];
        bad |= static_cast<unsigned>(!(v - v == 0.0f));
    }
    return bad != 0;
}

void silence_non_finite(float* x, size_t n, size_t stride, StreamResult& r) {
    if (!(stride == 1 ? any_non_finite<1>(x, n, 1) : any_non_finite<0>(x, n, stride))) return;
    for (size_t k = 0; k < n; ++k) {
        float& v = x[k * stride];
        if (std::isfinite(v)) continue;
        ++(std::isnan(v) ? r.not_a_number : r.infinite);
        v = 0;
    }
}

// The mean of the channels of each frame, summed in channel order and then
// scaled, as the mix has always been computed: the same floats, so the same
// verdicts.  The common channel counts get loops of their own, which the
// compiler vectorises; the sum starts from the first channel (0 + x would
// only turn -0 into +0, which converts alike).
void mix_channels(const float* frames, size_t n, int channels, float* mono) {
    const float scale = 1.0f / static_cast<float>(channels);
    const size_t ch = static_cast<size_t>(channels);
    if (ch == 2) {
        for (size_t f = 0; f < n; ++f) mono[f] = (frames[2 * f] + frames[2 * f + 1]) * scale;
        return;
    }
    for (size_t f = 0; f < n; ++f) mono[f] = frames[f * ch];
    for (size_t c = 1; c < ch; ++c)
        for (size_t f = 0; f < n; ++f) mono[f] += frames[f * ch + c];
    for (size_t f = 0; f < n; ++f) mono[f] *= scale;
}

// One channel of each frame.
void pick_channel(const float* frames, size_t n, int channels, int channel, float* mono) {
    const size_t ch = static_cast<size_t>(channels);
    for (size_t f = 0; f < n; ++f) mono[f] = frames[f * ch + static_cast<size_t>(channel)];
}

}  // namespace

ToneFit tone_fit(int rate, Resample resample, double& limit_hz) {
    const double highest = tone_freq[kToneCount - 1];
    limit_hz = rate / 2.0;
    if (highest >= limit_hz) return ToneFit::aliased;
    if (rate == KARVEN_RX_SAMPLE_RATE) return ToneFit::whole;
    // Resampled to 8000 Hz: what passes is the lower rate's band, up to the
    // end of the resampler's passband.
    limit_hz = std::min(rate, KARVEN_RX_SAMPLE_RATE) / 2.0 * passband_end(rate, resample);
    return highest > limit_hz ? ToneFit::weakened : ToneFit::whole;
}

std::string rate_warning(int rate, Resample resample) {
    double limit;
    char text[256];
    switch (tone_fit(rate, resample, limit)) {
    case ToneFit::aliased:
        std::snprintf(text, sizeof text,
                      "at %d Hz, tones from %.0f Hz up alias onto lower ones, which can read as false keys", rate,
                      limit);
        return text;
    case ToneFit::weakened:
        std::snprintf(text, sizeof text, "at %d Hz, tones above %.0f Hz are weakened by resampling and can be missed",
                      rate, limit);
        return text;
    case ToneFit::whole: break;
    }
    return "";
}

std::string silenced_samples_warning(const StreamResult& r) {
    if (!r.not_a_number && !r.infinite) return "";
    const uint64_t n = r.not_a_number, i = r.infinite;
    auto samples = [](uint64_t k) { return std::to_string(k) + (k == 1 ? " sample" : " samples"); };
    std::string what = n ? samples(n) + " NaN" : "";
    if (i) what += (n ? " and " + std::to_string(i) : samples(i)) + " infinite";
    return what + ", taken as silence";
}

std::string clipping_warning(const StreamResult& r) {
    if (!r.clipped) return "";
    return std::to_string(r.clipped) + (r.clipped == 1 ? " sample" : " samples") + " clipped to 8 bits";
}

bool parse_resample(const char* text, Resample& resample, bool& deprecated) {
    const std::string t = text;
    deprecated = t == "fast";
    if (t == "live" || deprecated)
        resample = Resample::live;
    else if (t == "hq")
        resample = Resample::hq;
    else if (t == "min-delay")
        resample = Resample::min_delay;
    else
        return false;
    return true;
}

const char* resample_name(Resample resample) {
    return resample == Resample::live ? "live" : resample == Resample::hq ? "hq" : "min-delay";
}

int resample_recipe(Resample resample) {
    return resample == Resample::live ? KARVEN_RX_RESAMPLE_LIVE
           : resample == Resample::hq ? KARVEN_RX_RESAMPLE_HQ
                                      : KARVEN_RX_RESAMPLE_MIN_DELAY;
}

karven_rx_config default_receiver_config() {
    karven_rx_config c;
    karven_rx_config_init(&c);
    return c;
}

namespace {
// libsoxr sets up tables its resamplers share, unguarded, when it first
// needs them.  The receiver takes a lock of its own around its libsoxr; this
// one keeps karven-scan's own resampler (for rates the receiver does not
// take) from being made or deleted while a receiver is (the same libsoxr,
// loaded once in the process).
std::mutex g_resampler_setup;
}  // namespace

Converter::~Converter() {
    std::lock_guard<std::mutex> lock(g_resampler_setup);
    karven_rx_destroy(rx_);
    if (soxr_) soxr_delete(soxr_);
}

bool Converter::open(int rate, int channels, const ConvertOptions& options, const Sinks& sinks,
                     StreamResult& result) {
    if (channels < 1) {
        result.error = "no audio channels";
        return false;
    }
    if (rate < kMinRate || rate > kMaxRate) {
        result.error = "sample rate " + std::to_string(rate) + " Hz is not supported (" +
                       std::to_string(kMinRate) + " to " + std::to_string(kMaxRate) + ")";
        return false;
    }
    if (options.channel != kMixChannels && (options.channel < 0 || options.channel >= channels)) {
        result.error = "has " + std::to_string(channels) + " channel" + (channels == 1 ? "" : "s") +
                       ", no channel " + std::to_string(options.channel + 1);
        return false;
    }
    gain_ = std::pow(10.0, options.gain_db / 20);
    sinks_ = &sinks;
    result_ = &result;
    karven_rx_config c = options.receiver;
    c.size = sizeof c;
    c.on_block = &Converter::on_block;
    c.block_user = this;
    c.on_event = &Converter::on_event;
    c.event_user = this;
    c.queue_events = 0;
    // The receiver resamples every rate it takes; the others come to it at
    // 8000 Hz through a resampler of the stream's own.
    const bool own_resampler = rate != KARVEN_RX_SAMPLE_RATE && !karven_rx_rate_supported(rate);
    receiver_rate_ = own_resampler ? KARVEN_RX_SAMPLE_RATE : rate;
    c.sample_rate = receiver_rate_;
    c.resampler = resample_recipe(options.resample);
    std::lock_guard<std::mutex> lock(g_resampler_setup);
    const int status = karven_rx_create(&c, &rx_);
    if (status != KARVEN_RX_OK) {
        result.error = status == KARVEN_RX_ERESAMPLER
                           ? "cannot resample " + std::to_string(rate) +
                                 " Hz to 8000 Hz: libsoxr (libsoxr0) is not installed or failed"
                           : std::string("receiver: ") + karven_rx_strerror(status);
        return false;
    }
    channels_ = channels;
    channel_ = options.channel;
    result.rate = rate;
    if (own_resampler) {
        soxr_error_t err = nullptr;
        const soxr_quality_spec_t q = soxr_quality_spec(SOXR_HQ, 0);
        soxr_ = soxr_create(rate, KARVEN_RX_SAMPLE_RATE, 1, &err, nullptr, &q, nullptr);
        if (!soxr_ || err) {
            result.error = std::string("cannot resample: ") + (err ? err : "soxr_create failed");
            return false;
        }
        // Enough room for one chunk's output at the highest ratio, plus slack.
        out_.resize(kChunkFrames * KARVEN_RX_SAMPLE_RATE / kMinRate + 1024);
    }
    return true;
}

bool Converter::push(float* frames, size_t n) {
    if (n == 0) return true;  // frames may be null then
    result_->frames += n;
    const int ch = channels_;
    // Only the channel decoded counts, or every one for the mix; the others
    // are never read.
    if (channel_ == kMixChannels)
        silence_non_finite(frames, n * static_cast<size_t>(ch), 1, *result_);
    else
        silence_non_finite(frames + channel_, n, static_cast<size_t>(ch), *result_);
    while (n > 0) {
        const size_t m = std::min(n, kChunkFrames);
        const float* x = frames;
        if (ch > 1) {
            mono_.resize(kChunkFrames);
            if (channel_ == kMixChannels)
                mix_channels(frames, m, ch, mono_.data());
            else
                pick_channel(frames, m, ch, channel_, mono_.data());
            x = mono_.data();
        }
        if (!(soxr_ ? resample(x, m) : feed(x, m))) return false;
        frames += m * static_cast<size_t>(ch);
        n -= m;
    }
    return true;
}

bool Converter::finish() {
    if (soxr_ && !resample(nullptr, 0)) return false;
    // Completes the open block with silence, reports it and ends an open press.
    karven_rx_flush(rx_);
    return !stopped_;
}

Status Converter::status_after(bool went_on) const {
    if (went_on) return Status::ok;
    return result_->error.empty() ? Status::stopped : Status::failed;
}

bool Converter::resample(const float* x, size_t n) {
    size_t used = 0;
    for (;;) {
        size_t idone = 0, odone = 0;
        soxr_error_t err = soxr_process(soxr_, x ? x + used : nullptr, x ? n - used : 0, &idone,
                                        out_.data(), out_.size(), &odone);
        if (err) {
            result_->error = std::string("resampling failed: ") + err;
            return false;
        }
        used += idone;
        if (odone && !feed(out_.data(), odone)) return false;
        if (x ? used >= n && odone < out_.size() : odone == 0) return true;
    }
}

bool Converter::feed(const float* x, size_t n) {
    if (gain_ == 1.0) {
        karven_rx_feed_float(rx_, x, n);
    } else {
        // The gain in double precision, as the 8-bit conversion takes it.
        for (size_t done = 0; done < n && !stopped_;) {
            const size_t m = std::min(n - done, scaled_.size());
            for (size_t k = 0; k < m; ++k) scaled_[k] = x[done + k] * gain_;
            karven_rx_feed_double(rx_, scaled_.data(), m);
            done += m;
        }
    }
    // NaN never reaches the receiver (see silence_non_finite).
    karven_rx_stats st;
    if (karven_rx_get_stats(rx_, &st) == KARVEN_RX_OK) result_->clipped = st.clipped;
    return !stopped_;
}

void Converter::on_block(void* self, uint64_t block, char verdict) {
    Converter& c = *static_cast<Converter*>(self);
    if (c.stopped_) return;
    ++c.result_->blocks;
    if (c.sinks_->block && !c.sinks_->block(block, verdict)) c.stopped_ = true;
}

void Converter::on_event(void* self, const karven_rx_event* e) {
    Converter& c = *static_cast<Converter*>(self);
    if (c.stopped_ || !c.sinks_->event) return;
    karven_rx_event e8 = *e;
    if (c.receiver_rate_ != KARVEN_RX_SAMPLE_RATE) {
        e8.start = to_8k(e->start, c.receiver_rate_);
        if (e->type == KARVEN_RX_PRESS_END) e8.duration = to_8k(e->start + e->duration, c.receiver_rate_) - e8.start;
    }
    if (!c.sinks_->event(e8)) c.stopped_ = true;
}

}  // namespace karven::scan
