// SPDX-License-Identifier: MIT
#include "scan_core.h"

#include <soxr.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <vector>

namespace karven::scan {

namespace {

constexpr sf_count_t kChunkFrames = 4096;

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
    // NaN samples count as clipped, as they always have in karven-scan.
    void count_clipped() {
        karven_rx_stats st;
        if (karven_rx_get_stats(rx_, &st) == KARVEN_RX_OK) r_.clipped = st.clipped + st.not_a_number;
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

karven_rx_config default_receiver_config() {
    karven_rx_config c;
    karven_rx_config_init(&c);
    c.rule = KARVEN_RX_RULE_RAW;
    return c;
}

Status decode_sndfile(SNDFILE* file, const SF_INFO& info, const ConvertOptions& options,
                      const Sinks& sinks, StreamResult& result, const ByteSource* source) {
    if (info.channels < 1) {
        result.error = "no audio channels";
        return Status::failed;
    }
    if (info.samplerate < kMinRate || info.samplerate > kMaxRate) {
        result.error = "sample rate " + std::to_string(info.samplerate) + " Hz is not supported (" +
                       std::to_string(kMinRate) + " to " + std::to_string(kMaxRate) + ")";
        return Status::failed;
    }
    if (options.channel != kMixChannels && (options.channel < 0 || options.channel >= info.channels)) {
        result.error = "has " + std::to_string(info.channels) + " channel" +
                       (info.channels == 1 ? "" : "s") + ", no channel " + std::to_string(options.channel + 1);
        return Status::failed;
    }

    const int ch = info.channels;
    std::vector<float> in(static_cast<size_t>(kChunkFrames) * ch), mono(kChunkFrames);
    Feeder feeder(std::pow(10.0, options.gain_db / 20), options.receiver, sinks, result);
    if (feeder.status() != KARVEN_RX_OK) {
        result.error = std::string("receiver: ") + karven_rx_strerror(feeder.status());
        return Status::failed;
    }

    soxr_t soxr = nullptr;
    std::vector<float> out;
    if (info.samplerate != KARVEN_RX_SAMPLE_RATE) {
        soxr_error_t err = nullptr;
        const soxr_quality_spec_t q = soxr_quality_spec(SOXR_HQ, 0);
        soxr = soxr_create(info.samplerate, KARVEN_RX_SAMPLE_RATE, 1, &err, nullptr, &q, nullptr);
        if (!soxr || err) {
            result.error = std::string("cannot resample: ") + (err ? err : "soxr_create failed");
            if (soxr) soxr_delete(soxr);
            return Status::failed;
        }
        // Enough room for one chunk's output at the highest ratio, plus slack.
        out.resize(static_cast<size_t>(kChunkFrames) * KARVEN_RX_SAMPLE_RATE / kMinRate + 1024);
    }
    // Pushes input (nullptr: flush) through the resampler into the feeder.
    auto resample = [&](const float* x, size_t n) -> bool {
        size_t used = 0;
        for (;;) {
            size_t idone = 0, odone = 0;
            soxr_error_t err = soxr_process(soxr, x ? x + used : nullptr, x ? n - used : 0, &idone,
                                            out.data(), out.size(), &odone);
            if (err) {
                result.error = std::string("resampling failed: ") + err;
                return false;
            }
            used += idone;
            if (odone && !feeder.put(out.data(), odone)) return false;
            if (x ? used >= n && odone < out.size() : odone == 0) return true;
        }
    };

    Status status = Status::ok;
    for (;;) {
        const sf_count_t got = sf_readf_float(file, in.data(), kChunkFrames);
        if (got <= 0) break;
        result.frames += static_cast<uint64_t>(got);
        const float* x = in.data();
        if (ch > 1) {
            const float scale = 1.0f / static_cast<float>(ch);
            for (sf_count_t f = 0; f < got; ++f) {
                const float* frame = &in[static_cast<size_t>(f) * ch];
                if (options.channel != kMixChannels) {
                    mono[f] = frame[options.channel];
                } else {
                    float sum = 0;
                    for (int c = 0; c < ch; ++c) sum += frame[c];
                    mono[f] = sum * scale;
                }
            }
            x = mono.data();
        }
        const bool go = soxr ? resample(x, static_cast<size_t>(got)) : feeder.put(x, static_cast<size_t>(got));
        if (!go) {
            status = result.error.empty() ? Status::stopped : Status::failed;
            break;
        }
    }
    if (status == Status::ok && sf_error(file) != SF_ERR_NO_ERROR) {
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
        bool go = true;
        if (soxr && status == Status::ok) go = resample(nullptr, 0);
        if (go) go = feeder.finish();
        if (!go && status == Status::ok) status = result.error.empty() ? Status::stopped : Status::failed;
    }
    if (soxr) soxr_delete(soxr);

    if (info.seekable && info.frames > 0 && result.frames < static_cast<uint64_t>(info.frames) &&
        status == Status::ok)
        result.truncated = true;
    if (log_reports_truncation(file)) result.truncated = true;
    return status;
}

bool log_reports_truncation(SNDFILE* file) {
    std::vector<char> log(65536);
    if (sf_command(file, SFC_GET_LOG_INFO, log.data(), static_cast<int>(log.size())) <= 0) return false;
    log.back() = 0;
    // The parsers note chunk sizes beyond the end as "N (should be M)" or
    // "Chunk size N > file length M".  Sizes near 2^31 or 2^32 are the
    // placeholders of files written to a pipe, not truncation.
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
        if (said > is && said < 0x7FFF0000ull) return true;
    }
    return false;
}

// ---------------------------------------------------------------------------
// Virtual I/O

ByteSource ByteSource::from_fd(int fd) {
    ByteSource s;
    s.fd_ = fd;
    struct stat st;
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
        if (count <= 0) return 0;
        uint64_t n = static_cast<uint64_t>(count);
        if (s.data_) {
            n = s.pos_ >= s.size_ ? 0 : std::min<uint64_t>(n, s.size_ - s.pos_);
            if (n) std::memcpy(ptr, s.data_ + s.pos_, n);
        } else {
            // Fill the request fully unless the input ends: pipes deliver in pieces.
            uint64_t done = 0;
            while (done < n) {
                const ssize_t r = ::read(s.fd_, static_cast<char*>(ptr) + done, n - done);
                if (r < 0 && errno == EINTR) continue;
                if (r < 0) {
                    s.io_error_ = std::strerror(errno);
                    break;
                }
                if (r == 0) break;
                done += static_cast<uint64_t>(r);
            }
            n = done;
        }
        s.pos_ += n;
        s.consumed_ = std::max(s.consumed_, s.pos_);
        return static_cast<sf_count_t>(n);
    }
    static sf_count_t write(const void*, sf_count_t, void*) { return 0; }
    static sf_count_t tell(void* p) { return static_cast<sf_count_t>(self(p).pos_); }
};

SF_VIRTUAL_IO* ByteSource::callbacks() {
    static SF_VIRTUAL_IO io = {ByteSourceIo::get_filelen, ByteSourceIo::seek, ByteSourceIo::read,
                               ByteSourceIo::write, ByteSourceIo::tell};
    return &io;
}

int spool_to_temp(int fd, std::string& error) {
    FILE* tmp = std::tmpfile();
    if (!tmp) {
        error = std::string("cannot make a temporary file: ") + std::strerror(errno);
        return -1;
    }
    const int out = dup(fileno(tmp));
    std::fclose(tmp);  // the file lives on while out is open
    if (out < 0) {
        error = std::string("cannot make a temporary file: ") + std::strerror(errno);
        return -1;
    }
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n == 0) break;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = std::string("read error: ") + std::strerror(errno);
            close(out);
            return -1;
        }
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out, buf + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) {
                error = std::string("temporary file: ") + std::strerror(errno);
                close(out);
                return -1;
            }
            done += w;
        }
    }
    if (lseek(out, 0, SEEK_SET) != 0) {
        error = std::string("temporary file: ") + std::strerror(errno);
        close(out);
        return -1;
    }
    return out;
}

SNDFILE* open_raw(ByteSource& source, const RawFormat& format, SF_INFO& info, std::string& error) {
    info = SF_INFO{};
    info.samplerate = format.rate;
    info.channels = format.channels;
    info.format = SF_FORMAT_RAW | raw_sndfile_format(format.encoding);
    SNDFILE* f = sf_open_virtual(ByteSource::callbacks(), SFM_READ, &info, &source);
    if (!f) error = sf_reason(nullptr);
    return f;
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
                  const Sinks& sinks, StreamResult& result) {
    SF_INFO info;
    SNDFILE* f = open_raw(source, format, info, result.error);
    if (!f) return Status::failed;
    Status st = decode_sndfile(f, info, options, sinks, result);
    sf_close(f);
    if (st == Status::ok && !source.io_error().empty()) {
        result.error = "read error: " + source.io_error();
        st = Status::failed;
    }
    const uint64_t frame_bytes = static_cast<uint64_t>(raw_sample_bytes(format.encoding)) *
                                 static_cast<uint64_t>(format.channels > 0 ? format.channels : 1);
    // Raw data has no header: only a partial last frame shows truncation.
    result.truncated = st == Status::ok && source.total_bytes() % frame_bytes != 0;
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

}  // namespace karven::scan
