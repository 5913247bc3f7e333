// SPDX-License-Identifier: MIT
#include "scan_core.h"

#include "tone_table.h"

#include <soxr.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>
#include <poll.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "container.h"

namespace karven::scan {

namespace {

constexpr sf_count_t kChunkFrames = 4096;

// The resampler's settings, for every input not at 8000 Hz: SOXR_HQ, or
// SOXR_QQ for --resample fast.
soxr_quality_spec_t resampler_quality(Resample resample) {
    return soxr_quality_spec(resample == Resample::fast ? SOXR_QQ : SOXR_HQ, 0);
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

// One stream's receiver: scales and feeds the converted samples, passes the
// verdicts and presses to the sinks, and stops taking samples once a sink
// asks to.
class Feeder {
public:
    Feeder(double gain, const karven_rx_config& settings, const Sinks& sinks, StreamResult& r)
        : gain_(gain), sinks_(sinks), r_(r) {
        karven_rx_config c = settings;
        c.size = sizeof c;
        c.on_block = &Feeder::on_block;
        c.block_user = this;
        c.on_event = &Feeder::on_event;
        c.event_user = this;
        c.queue_events = 0;
        status_ = karven_rx_create(&c, &rx_);
    }
    ~Feeder() { karven_rx_destroy(rx_); }
    Feeder(const Feeder&) = delete;
    Feeder& operator=(const Feeder&) = delete;

    // KARVEN_RX_OK, or why the receiver could not be made.
    int status() const { return status_; }

    bool put(const float* x, size_t n) {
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
        count_clipped();
        return !stopped_;
    }
    // Completes the open block with silence, reports it and ends an open press.
    bool finish() {
        karven_rx_flush(rx_);
        return !stopped_;
    }

private:
    // NaN never reaches the receiver (see silence_non_finite).
    void count_clipped() {
        karven_rx_stats st;
        if (karven_rx_get_stats(rx_, &st) == KARVEN_RX_OK) r_.clipped = st.clipped;
    }

    static void on_block(void* self, uint64_t block, char verdict) {
        Feeder& f = *static_cast<Feeder*>(self);
        if (f.stopped_) return;
        ++f.r_.blocks;
        if (f.sinks_.block && !f.sinks_.block(block, verdict)) f.stopped_ = true;
    }
    static void on_event(void* self, const karven_rx_event* e) {
        Feeder& f = *static_cast<Feeder*>(self);
        if (f.stopped_) return;
        if (f.sinks_.event && !f.sinks_.event(*e)) f.stopped_ = true;
    }

    double gain_;
    const Sinks& sinks_;
    StreamResult& r_;
    karven_rx* rx_ = nullptr;
    int status_;
    bool stopped_ = false;
    std::array<double, 1024> scaled_;
};

const char* sf_reason(SNDFILE* f) {
    const char* e = sf_strerror(f);
    return e && *e ? e : "unknown error";
}

}  // namespace

ToneFit tone_fit(int rate, Resample resample, double& limit_hz) {
    const double highest = tone_freq[kToneCount - 1];
    limit_hz = rate / 2.0;
    if (highest >= limit_hz) return ToneFit::aliased;
    if (rate == KARVEN_RX_SAMPLE_RATE) return ToneFit::whole;
    // Resampled to 8000 Hz: what passes is the lower rate's band, up to the
    // end of the resampler's passband.
    limit_hz = std::min(rate, KARVEN_RX_SAMPLE_RATE) / 2.0 * resampler_quality(resample).passband_end;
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

karven_rx_config default_receiver_config() {
    karven_rx_config c;
    karven_rx_config_init(&c);
    return c;
}

// ---------------------------------------------------------------------------
// Conversion

struct Converter::Impl {
    Impl(double gain, const karven_rx_config& settings, const Sinks& sinks, StreamResult& r)
        : feeder(gain, settings, sinks, r) {}
    Feeder feeder;
    int channels = 1, channel = kMixChannels;
    soxr_t soxr = nullptr;
    std::vector<float> mono, out;
    StreamResult* result = nullptr;

    // Pushes mono input (nullptr: flush) through the resampler into the feeder.
    bool resample(const float* x, size_t n) {
        size_t used = 0;
        for (;;) {
            size_t idone = 0, odone = 0;
            soxr_error_t err = soxr_process(soxr, x ? x + used : nullptr, x ? n - used : 0, &idone,
                                            out.data(), out.size(), &odone);
            if (err) {
                result->error = std::string("resampling failed: ") + err;
                return false;
            }
            used += idone;
            if (odone && !feeder.put(out.data(), odone)) return false;
            if (x ? used >= n && odone < out.size() : odone == 0) return true;
        }
    }
};

Converter::Converter() = default;
Converter::~Converter() {
    if (impl_ && impl_->soxr) soxr_delete(impl_->soxr);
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
    impl_ = std::make_unique<Impl>(std::pow(10.0, options.gain_db / 20), options.receiver, sinks, result);
    if (impl_->feeder.status() != KARVEN_RX_OK) {
        result.error = std::string("receiver: ") + karven_rx_strerror(impl_->feeder.status());
        return false;
    }
    impl_->channels = channels;
    impl_->channel = options.channel;
    impl_->result = &result;
    result.rate = rate;
    if (rate != KARVEN_RX_SAMPLE_RATE) {
        soxr_error_t err = nullptr;
        const soxr_quality_spec_t q = resampler_quality(options.resample);
        impl_->soxr = soxr_create(rate, KARVEN_RX_SAMPLE_RATE, 1, &err, nullptr, &q, nullptr);
        if (!impl_->soxr || err) {
            result.error = std::string("cannot resample: ") + (err ? err : "soxr_create failed");
            return false;
        }
        // Enough room for one chunk's output at the highest ratio, plus slack.
        impl_->out.resize(static_cast<size_t>(kChunkFrames) * KARVEN_RX_SAMPLE_RATE / kMinRate + 1024);
    }
    return true;
}

bool Converter::push(float* frames, size_t n) {
    if (n == 0) return true;  // frames may be null then
    Impl& c = *impl_;
    c.result->frames += n;
    const int ch = c.channels;
    // Only the channel decoded counts, or every one for the mix; the others
    // are never read.
    if (c.channel == kMixChannels)
        silence_non_finite(frames, n * static_cast<size_t>(ch), 1, *c.result);
    else
        silence_non_finite(frames + c.channel, n, static_cast<size_t>(ch), *c.result);
    while (n > 0) {
        const size_t m = std::min(n, static_cast<size_t>(kChunkFrames));
        const float* x = frames;
        if (ch > 1) {
            c.mono.resize(static_cast<size_t>(kChunkFrames));
            if (c.channel == kMixChannels)
                mix_channels(frames, m, ch, c.mono.data());
            else
                pick_channel(frames, m, ch, c.channel, c.mono.data());
            x = c.mono.data();
        }
        if (!(c.soxr ? c.resample(x, m) : c.feeder.put(x, m))) return false;
        frames += m * static_cast<size_t>(ch);
        n -= m;
    }
    return true;
}

bool Converter::finish() {
    Impl& c = *impl_;
    if (c.soxr && !c.resample(nullptr, 0)) return false;
    return c.feeder.finish();
}

Status Converter::status_after(bool went_on) const {
    if (went_on) return Status::ok;
    return impl_->result->error.empty() ? Status::stopped : Status::failed;
}

Status decode_sndfile(SNDFILE* file, const SF_INFO& info, const ConvertOptions& options,
                      const Sinks& sinks, StreamResult& result, const ByteSource* source) {
    Converter conv;
    if (!conv.open(info.samplerate, info.channels, options, sinks, result)) return Status::failed;
    const size_t chunk = static_cast<size_t>(kChunkFrames) * static_cast<size_t>(info.channels);
    std::vector<float> in(chunk);
    // 16-bit PCM in the plain containers is read as short and scaled here,
    // in a loop that vectorises, where libsndfile's own conversion to float
    // is a loop that does not.  The floats are the same: s / 32768 is exact.
    const int major = info.format & SF_FORMAT_TYPEMASK;
    const bool pcm16 = (info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16 &&
                       (major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX || major == SF_FORMAT_RF64 ||
                        major == SF_FORMAT_W64 || major == SF_FORMAT_AIFF || major == SF_FORMAT_AU);
    std::vector<short> in16(pcm16 ? chunk : 0);
    Status status = Status::ok;
    for (;;) {
        if (stop_requested()) {
            result.interrupted = true;
            break;
        }
        sf_count_t got;
        if (pcm16) {
            got = sf_readf_short(file, in16.data(), kChunkFrames);
            const size_t values = got > 0 ? static_cast<size_t>(got) * static_cast<size_t>(info.channels) : 0;
            for (size_t k = 0; k < values; ++k) in[k] = static_cast<float>(in16[k]) * (1.0f / 32768);
        } else {
            got = sf_readf_float(file, in.data(), kChunkFrames);
        }
        if (got <= 0) break;
        if (!conv.push(in.data(), static_cast<size_t>(got))) {
            status = conv.status_after(false);
            break;
        }
    }
    if (status == Status::ok && !result.interrupted && sf_error(file) != SF_ERR_NO_ERROR) {
        // A decoder that fails once the data has run out (a FLAC frame cut
        // in half) has met a truncated file, not a damaged one.
        if (source && source->at_end())
            result.truncated = true;
        else {
            result.error = std::string("read error: ") + sf_reason(file);
            status = Status::failed;
        }
    }
    // Nothing lost at the end: the resampler's tail, then the last block.
    if (status != Status::stopped) {
        const bool go = conv.finish();
        if (!go && status == Status::ok) status = conv.status_after(false);
    }

    if (info.seekable && info.frames > 0 && result.frames < static_cast<uint64_t>(info.frames) &&
        status == Status::ok && !result.interrupted)
        result.truncated = true;
    if (log_reports_truncation(file)) result.truncated = true;
    return status;
}

bool log_reports_truncation(SNDFILE* file) {
    std::vector<char> log(65536);
    if (sf_command(file, SFC_GET_LOG_INFO, log.data(), static_cast<int>(log.size())) <= 0) return false;
    log.back() = 0;
    // The parsers note chunk sizes beyond the end as "N (should be M)" or
    // "Chunk size N > file length M".  The placeholders of files written to
    // a pipe (is_placeholder_size) are not truncation.
    for (const char* line = log.data(); line && *line;) {
        const char* end = std::strchr(line, '\n');
        const std::string l(line, end ? static_cast<size_t>(end - line) : std::strlen(line));
        line = end ? end + 1 : nullptr;
        unsigned long long said = 0, is = 0;
        size_t p;
        if ((p = l.find("(should be ")) != std::string::npos) {
            const size_t colon = l.rfind(':', p);
            if (colon == std::string::npos ||
                std::sscanf(l.c_str() + colon + 1, "%llu", &said) != 1 ||
                std::sscanf(l.c_str() + p + 11, "%llu", &is) != 1)
                continue;
        } else if (std::sscanf(l.c_str(), "*** Chunk size %llu > file length %llu", &said, &is) != 2) {
            continue;
        }
        if (said > is && !is_placeholder_size(said, said > 0xFFFFFFFFull)) return true;
    }
    return false;
}

// ---------------------------------------------------------------------------
// Stopping

namespace {
std::atomic<int> g_stop{0};
}

void request_stop(int signal_number) { g_stop.store(signal_number, std::memory_order_relaxed); }
int stop_requested() { return g_stop.load(std::memory_order_relaxed); }

// ---------------------------------------------------------------------------
// Byte sources

ByteSource ByteSource::from_fd(int fd) {
    ByteSource s;
    s.fd_ = fd;
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode)) s.fifo_ = true;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        const off_t here = lseek(fd, 0, SEEK_CUR);
        if (here >= 0) {
            s.seekable_ = true;
            s.size_ = static_cast<uint64_t>(st.st_size);
            s.pos_ = static_cast<uint64_t>(here);
        }
    }
    return s;
}

ByteSource ByteSource::from_memory(const uint8_t* data, size_t size) {
    ByteSource s;
    s.data_ = data;
    s.size_ = size;
    s.seekable_ = true;
    return s;
}

size_t ByteSource::read_fd(void* buf, size_t n) {
    for (;;) {
        if (stop_requested()) {
            // What a pipe already holds was sent before the stop: take it,
            // without waiting for more.
            pollfd p{fd_, POLLIN, 0};
            if (fifo_ && poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
                const ssize_t r = ::read(fd_, buf, n);
                if (r > 0) return static_cast<size_t>(r);
            }
            interrupted_ = true;
            return 0;
        }
        const ssize_t r = ::read(fd_, buf, n);
        if (r >= 0) return static_cast<size_t>(r);
        if (errno == EINTR) continue;  // a stop request is seen at the top
        io_error_ = std::strerror(errno);
        return 0;
    }
}

size_t ByteSource::read_some(void* buf, size_t n) {
    if (n == 0) return 0;
    size_t got;
    if (!pending_.empty()) {
        got = std::min(n, pending_.size());
        std::memcpy(buf, pending_.data(), got);
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(got));
    } else if (data_) {
        got = pos_ >= size_ ? 0 : static_cast<size_t>(std::min<uint64_t>(n, size_ - pos_));
        if (got) std::memcpy(buf, data_ + pos_, got);
    } else {
        got = read_fd(buf, n);
    }
    pos_ += got;
    consumed_ = std::max(consumed_, pos_);
    return got;
}

size_t ByteSource::peek(uint64_t offset, void* buf, size_t n) {
    if (data_) {
        const uint64_t at = pos_ + offset;
        if (at >= size_) return 0;
        n = static_cast<size_t>(std::min<uint64_t>(n, size_ - at));
        std::memcpy(buf, data_ + at, n);
        return n;
    }
    if (seekable_) {
        const ssize_t r = pread(fd_, buf, n, static_cast<off_t>(pos_ + offset));
        return r > 0 ? static_cast<size_t>(r) : 0;
    }
    // A pipe: what it delivers is kept until it is read.
    const uint64_t want = offset + n;
    uint8_t chunk[65536];
    while (pending_.size() < want && !at_eof_) {
        const size_t r = read_fd(chunk, std::min<uint64_t>(sizeof chunk, want - pending_.size()));
        if (r == 0) at_eof_ = true;
        pending_.insert(pending_.end(), chunk, chunk + r);
    }
    if (offset >= pending_.size()) return 0;
    n = static_cast<size_t>(std::min<uint64_t>(n, pending_.size() - offset));
    std::memcpy(buf, pending_.data() + offset, n);
    return n;
}

uint64_t ByteSource::skip(uint64_t n) {
    uint8_t scratch[65536];
    uint64_t done = 0;
    while (done < n) {
        const size_t r = read_some(scratch, static_cast<size_t>(std::min<uint64_t>(sizeof scratch, n - done)));
        if (r == 0) break;
        done += r;
    }
    return done;
}

struct ByteSourceIo {
    static ByteSource& self(void* p) { return *static_cast<ByteSource*>(p); }

    static sf_count_t get_filelen(void* p) {
        ByteSource& s = self(p);
        // A pipe's length is unknown: as long as it keeps delivering.
        return s.seekable_ ? static_cast<sf_count_t>(s.size_) : SF_COUNT_MAX;
    }
    static sf_count_t seek(sf_count_t offset, int whence, void* p) {
        ByteSource& s = self(p);
        sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? static_cast<sf_count_t>(s.pos_)
                                                                       : static_cast<sf_count_t>(s.size_);
        if (!s.seekable_) {
            // Only "where am I" and moves to where we already are.
            if (whence == SEEK_END || base + offset != static_cast<sf_count_t>(s.pos_)) return -1;
            return static_cast<sf_count_t>(s.pos_);
        }
        const sf_count_t to = base + offset;
        if (to < 0) return -1;
        if (s.fd_ >= 0 && lseek(s.fd_, to, SEEK_SET) < 0) return -1;
        s.pos_ = static_cast<uint64_t>(to);
        return to;
    }
    static sf_count_t read(void* ptr, sf_count_t count, void* p) {
        ByteSource& s = self(p);
        // Fill the request fully unless the input ends: pipes deliver in pieces.
        uint64_t done = 0;
        const uint64_t n = count > 0 ? static_cast<uint64_t>(count) : 0;
        while (done < n) {
            const size_t r = s.read_some(static_cast<char*>(ptr) + done, static_cast<size_t>(n - done));
            if (r == 0) break;
            done += r;
        }
        return static_cast<sf_count_t>(done);
    }
    static sf_count_t write(const void*, sf_count_t, void*) { return 0; }
    static sf_count_t tell(void* p) { return static_cast<sf_count_t>(self(p).pos_); }
};

SF_VIRTUAL_IO* ByteSource::callbacks() {
    static SF_VIRTUAL_IO io = {ByteSourceIo::get_filelen, ByteSourceIo::seek, ByteSourceIo::read,
                               ByteSourceIo::write, ByteSourceIo::tell};
    return &io;
}

int spool_to_temp(ByteSource& source, uint64_t cap, std::string& error) {
    const char* dir = std::getenv("TMPDIR");
    std::string path = std::string(dir && *dir ? dir : "/tmp") + "/karven-scan.XXXXXX";
    const int out = mkostemp(&path[0], O_CLOEXEC);
    if (out < 0) {
        error = "cannot make a temporary file in " + path.substr(0, path.rfind('/')) + ": " + std::strerror(errno);
        return -1;
    }
    unlink(path.c_str());  // the file lives on while out is open
    char buf[65536];
    uint64_t total = 0;
    for (;;) {
        const size_t n = source.read_some(buf, sizeof buf);
        if (n == 0) break;
        total += n;
        if (total > cap) {
            error = "more than " + std::to_string(cap >> 20) + " MiB arrived through a pipe: too much to hold in a "
                    "temporary file for decoding (give the file itself, or raw samples with --raw-format)";
            close(out);
            return -1;
        }
        for (size_t done = 0; done < n;) {
            const ssize_t w = ::write(out, buf + done, n - done);
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) {
                error = std::string("temporary file: ") + std::strerror(errno);
                close(out);
                return -1;
            }
            done += static_cast<size_t>(w);
        }
    }
    if (!source.io_error().empty()) {
        error = "read error: " + source.io_error();
        close(out);
        return -1;
    }
    if (lseek(out, 0, SEEK_SET) != 0) {
        error = std::string("temporary file: ") + std::strerror(errno);
        close(out);
        return -1;
    }
    return out;
}

namespace {

// Bytes of audio a second may take at most, for formats whose size does not
// follow from their length: beyond it, the decoder stopped early.
uint64_t max_bytes_per_second(Container c, const SF_INFO& info) {
    const uint64_t pcm = static_cast<uint64_t>(info.samplerate) * static_cast<uint64_t>(info.channels) * 4;
    switch (c) {
    case Container::mpeg: return 48000;  // 384 kbit/s, the highest MPEG audio bit rate
    case Container::flac:
    case Container::ogg: return pcm;
    default: return 0;  // not checked
    }
}

}  // namespace

bool claims_more_data(Container container, int fd, const ByteSource& source) {
    DataClaim claim;
    const ReadAt read_at = [fd](uint64_t off, void* buf, size_t n) -> size_t {
        const ssize_t r = pread(fd, buf, n, static_cast<off_t>(off));
        return r > 0 ? static_cast<size_t>(r) : 0;
    };
    return find_data_claim(container, read_at, claim) && !claim.placeholder &&
           claim.offset + claim.size > source.total_bytes();
}

bool decoder_stopped_early(Container container, const SF_INFO& info, uint64_t frames, uint64_t bytes,
                           std::string& why) {
    const uint64_t bps = max_bytes_per_second(container, info);
    const double seconds = static_cast<double>(frames) / info.samplerate;
    if (!bps || static_cast<double>(bytes) <= seconds * static_cast<double>(bps) + 65536) return false;
    char text[256];
    std::snprintf(text, sizeof text,
                  "only %.2f s of audio in %llu bytes: the decoder stopped early (as libsndfile does on "
                  "a VBR MP3 without a Xing header); the rest was not decoded",
                  seconds, static_cast<unsigned long long>(bytes));
    why = text;
    return true;
}

bool open_checked(const char* name, int& fd, std::string& error, int& os_error) {
    os_error = 0;
    fd = open(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        os_error = errno;
        error = std::strerror(errno);
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        os_error = errno;
        close(fd);
        fd = -1;
        error = std::string("cannot stat: ") + std::strerror(os_error);
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        close(fd);
        fd = -1;
        os_error = EISDIR;
        error = "is a directory";
        return false;
    }
    if (S_ISREG(st.st_mode) && st.st_size == 0) {
        close(fd);
        fd = -1;
        error = "empty file";
        return false;
    }
    return true;
}

bool open_named(const char* name, NamedInput& in, std::string& error, int& os_error) {
    int fd;
    if (!open_checked(name, fd, error, os_error)) return false;
    ByteSource src = ByteSource::from_fd(fd);
    if (!src.seekable()) {
        const int spool = spool_to_temp(src, kSpoolCap, error);
        close(fd);
        if (spool < 0) return false;
        fd = spool;
        src = ByteSource::from_fd(fd);
    }
    in.fd = fd;
    in.source = src;
    return true;
}

SNDFILE* open_audio(ByteSource& source, SF_INFO& info, std::string& error) {
    info = SF_INFO{};
    SNDFILE* f = sf_open_virtual(ByteSource::callbacks(), SFM_READ, &info, &source);
    if (!f) {
        error = sf_reason(nullptr);
        // Some parsers (MPEG) that give up on the bytes blame the file for
        // not being a regular one; the virtual I/O source here always is.
        if (error.find("possibly a pipe") != std::string::npos) error = "Format not recognised.";
    }
    return f;
}

Status decode_raw(ByteSource& source, const RawFormat& format, const ConvertOptions& options,
                  const Sinks& sinks, StreamResult& result, uint64_t max_bytes) {
    Converter conv;
    if (!conv.open(format.rate, format.channels, options, sinks, result)) return Status::failed;
    const size_t frame = static_cast<size_t>(raw_sample_bytes(format.encoding)) * static_cast<size_t>(format.channels);
    // Each read takes what has arrived, so a live stream is decoded as it comes.
    std::vector<uint8_t> buf(65536 + frame);
    std::vector<float> floats;
    size_t have = 0;
    uint64_t left = max_bytes;
    Status st = Status::ok;
    while (left > 0) {
        const size_t n = source.read_some(buf.data() + have, static_cast<size_t>(std::min<uint64_t>(buf.size() - have, left)));
        if (n == 0) break;
        left -= n;
        have += n;
        const size_t frames = have / frame;
        const size_t samples = frames * static_cast<size_t>(format.channels);
        floats.resize(samples);
        raw_to_float(format.encoding, buf.data(), samples, floats.data());
        std::memmove(buf.data(), buf.data() + frames * frame, have - frames * frame);
        have -= frames * frame;
        if (!conv.push(floats.data(), frames)) {
            st = conv.status_after(false);
            break;
        }
    }
    result.interrupted = source.interrupted();
    if (st == Status::ok && !source.io_error().empty()) {
        result.error = "read error: " + source.io_error();
        st = Status::failed;
    }
    if (st != Status::stopped) {
        const bool go = conv.finish();
        if (!go && st == Status::ok) st = conv.status_after(false);
    }
    // Raw data has no header: a partial last frame, or less than a
    // container's header said, is truncation.
    if (st == Status::ok && !result.interrupted &&
        (have != 0 || (max_bytes != kToTheEnd && left > 0)))
        result.truncated = true;
    return st;
}

Status decode_bytes(const uint8_t* data, size_t size, const RawFormat* raw,
                    const ConvertOptions& options, const Sinks& sinks, StreamResult& result) {
    ByteSource source = ByteSource::from_memory(data, size);
    if (raw) return decode_raw(source, *raw, options, sinks, result);
    SF_INFO info;
    SNDFILE* f = open_audio(source, info, result.error);
    if (!f) return Status::failed;
    const Status st = decode_sndfile(f, info, options, sinks, result, &source);
    sf_close(f);
    return st;
}

// ---------------------------------------------------------------------------
// Containers read as they arrive

namespace {

uint32_t be32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}
uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[3]) << 24 | static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[0];
}

// The raw encoding of a WAV family file's samples, from libsndfile's subtype.
bool wav_encoding(int format, RawEncoding& e) {
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_U8: e = RawEncoding::u8; return true;
    case SF_FORMAT_PCM_16: e = RawEncoding::s16le; return true;
    case SF_FORMAT_PCM_24: e = RawEncoding::s24le; return true;
    case SF_FORMAT_PCM_32: e = RawEncoding::s32le; return true;
    case SF_FORMAT_FLOAT: e = RawEncoding::f32le; return true;
    case SF_FORMAT_DOUBLE: e = RawEncoding::f64le; return true;
    case SF_FORMAT_ULAW: e = RawEncoding::ulaw; return true;
    case SF_FORMAT_ALAW: e = RawEncoding::alaw; return true;
    default: return false;
    }
}

}  // namespace

Container sniff_source(ByteSource& source) {
    uint8_t head[kSniffBytes];
    size_t want = 16;
    for (;;) {
        const size_t got = source.peek(0, head, want);
        const Sniffed s = sniff_container(head, got, got < want);
        if (!s.need_more) return s.container;
        want = std::min(want * 4, kSniffBytes);
    }
}

bool streamable_header(ByteSource& source, Container container, StreamHeader& out, std::string& error) {
    out = StreamHeader{};
    if (container == Container::au) {
        // .snd: offset, size (0xFFFFFFFF: unknown), encoding, rate, channels;
        // big-endian, or all little-endian with the magic "dns.".
        uint8_t h[24];
        if (source.peek(0, h, 24) != 24) return false;
        const bool le = h[0] == 'd';
        const auto word = [&](int at) { return le ? le32(h + at) : be32(h + at); };
        const uint32_t offset = word(4), size = word(8), enc = word(12), rate = word(16), channels = word(20);
        static const struct { uint32_t code; RawEncoding be, le; } codes[] = {
            {1, RawEncoding::ulaw, RawEncoding::ulaw}, {2, RawEncoding::s8, RawEncoding::s8},
            {3, RawEncoding::s16be, RawEncoding::s16le}, {27, RawEncoding::alaw, RawEncoding::alaw}};
        bool known = false;
        for (const auto& c : codes)
            if (c.code == enc) {
                out.format.encoding = le ? c.le : c.be;
                known = true;
            }
        uint8_t last;
        if (!known || offset < 24 || offset > (1u << 20) || channels < 1 || channels > 1024 ||
            static_cast<int>(rate) < kMinRate || rate > static_cast<uint32_t>(kMaxRate) ||
            source.peek(offset - 1, &last, 1) != 1)  // the header is all there
            return false;
        out.format.rate = static_cast<int>(rate);
        out.format.channels = static_cast<int>(channels);
        out.data_offset = offset;
        out.data_bytes = size == 0xFFFFFFFFu || is_placeholder_size(size, false) ? kToTheEnd : size;
        return true;
    }
    if (container != Container::wav && container != Container::rf64 && container != Container::w64) return false;
    DataClaim claim;
    const ReadAt read_at = [&](uint64_t off, void* buf, size_t n) { return source.peek(off, buf, n); };
    if (!find_data_claim(container, read_at, claim)) return false;
    // libsndfile reads the format from the header alone.
    std::vector<uint8_t> head(static_cast<size_t>(claim.offset));
    if (source.peek(0, head.data(), head.size()) != head.size()) return false;
    ByteSource mem = ByteSource::from_memory(head.data(), head.size());
    SF_INFO info{};
    SNDFILE* f = sf_open_virtual(ByteSource::callbacks(), SFM_READ, &info, &mem);
    if (!f) {
        error = sf_reason(nullptr);
        return false;
    }
    sf_close(f);
    if (!wav_encoding(info.format, out.format.encoding)) return false;
    out.format.rate = info.samplerate;
    out.format.channels = info.channels;
    out.data_offset = claim.offset;
    out.data_bytes = claim.placeholder ? kToTheEnd : claim.size;
    return true;
}

}  // namespace karven::scan
