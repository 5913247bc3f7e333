// SPDX-License-Identifier: MIT
#include "ffmpeg_reader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

namespace karven::scan {

namespace {

// Every FFmpeg function the reader calls, by the library that holds it.
#define KARVEN_FFMPEG_FUNCTIONS(X)                                                                             \
    X(avutil, av_frame_alloc)                                                                                  \
    X(avutil, av_frame_free)                                                                                   \
    X(avutil, av_frame_unref)                                                                                  \
    X(avutil, av_malloc)                                                                                       \
    X(avutil, av_freep)                                                                                        \
    X(avutil, av_strerror)                                                                                     \
    X(avutil, av_log_set_level)                                                                                \
    X(avutil, av_channel_layout_default)                                                                       \
    X(avutil, av_channel_layout_copy)                                                                          \
    X(avutil, av_channel_layout_compare)                                                                       \
    X(avutil, av_channel_layout_uninit)                                                                        \
    X(avcodec, avcodec_find_decoder)                                                                           \
    X(avcodec, avcodec_alloc_context3)                                                                         \
    X(avcodec, avcodec_free_context)                                                                           \
    X(avcodec, avcodec_parameters_to_context)                                                                  \
    X(avcodec, avcodec_open2)                                                                                  \
    X(avcodec, avcodec_send_packet)                                                                            \
    X(avcodec, avcodec_receive_frame)                                                                          \
    X(avcodec, av_packet_alloc)                                                                                \
    X(avcodec, av_packet_free)                                                                                 \
    X(avcodec, av_packet_unref)                                                                                \
    X(avformat, avformat_alloc_context)                                                                        \
    X(avformat, avformat_open_input)                                                                           \
    X(avformat, avformat_find_stream_info)                                                                     \
    X(avformat, avformat_close_input)                                                                          \
    X(avformat, av_read_frame)                                                                                 \
    X(avformat, avio_alloc_context)                                                                            \
    X(avformat, avio_context_free)                                                                             \
    X(swresample, swr_alloc_set_opts2)                                                                         \
    X(swresample, swr_init)                                                                                    \
    X(swresample, swr_convert)                                                                                 \
    X(swresample, swr_get_out_samples)                                                                         \
    X(swresample, swr_free)

#define KARVEN_STR2(x) #x
#define KARVEN_STR(x) KARVEN_STR2(x)

// The libraries by the major versions of the headers built against: their
// ABI holds within a major version.
const char* const kAvutil = "libavutil.so." KARVEN_STR(LIBAVUTIL_VERSION_MAJOR);
const char* const kAvcodec = "libavcodec.so." KARVEN_STR(LIBAVCODEC_VERSION_MAJOR);
const char* const kAvformat = "libavformat.so." KARVEN_STR(LIBAVFORMAT_VERSION_MAJOR);
const char* const kSwresample = "libswresample.so." KARVEN_STR(LIBSWRESAMPLE_VERSION_MAJOR);

struct Api {
#define KARVEN_FFMPEG_POINTER(lib, fn) decltype(&::fn) fn = nullptr;
    KARVEN_FFMPEG_FUNCTIONS(KARVEN_FFMPEG_POINTER)
#undef KARVEN_FFMPEG_POINTER
    std::string why;  // set when loading failed
};

const Api& api() {
    static Api a;
    static std::once_flag once;
    std::call_once(once, [] {
        // In dependency order: each finds the ones before it already loaded.
        void* handle[4] = {};
        const char* names[4] = {kAvutil, kSwresample, kAvcodec, kAvformat};
        for (int i = 0; i < 4; ++i) {
            handle[i] = dlopen(names[i], RTLD_NOW | RTLD_LOCAL);
            if (!handle[i]) {
                a.why = std::string("FFmpeg's libraries are not installed (") + names[i] +
                        ": install libavformat, libavcodec and libswresample of that version)";
                return;
            }
        }
        void* const avutil = handle[0];
        void* const swresample = handle[1];
        void* const avcodec = handle[2];
        void* const avformat = handle[3];
#define KARVEN_FFMPEG_LOAD(lib, fn)                                                                            \
    a.fn = reinterpret_cast<decltype(&::fn)>(dlsym(lib, #fn));                                                 \
    if (!a.fn) {                                                                                               \
        a.why = std::string("FFmpeg's ") + #lib + " lacks " #fn;                                               \
        return;                                                                                                \
    }
        KARVEN_FFMPEG_FUNCTIONS(KARVEN_FFMPEG_LOAD)
#undef KARVEN_FFMPEG_LOAD
        // Its notes ("Estimating duration from bitrate") are not ours to print.
        a.av_log_set_level(AV_LOG_QUIET);
    });
    return a;
}

std::string av_error(const Api& f, int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    if (f.av_strerror(code, text, sizeof text) < 0) std::snprintf(text, sizeof text, "error %d", code);
    return text;
}

constexpr int kIoBuffer = 64 * 1024;

}  // namespace

bool ffmpeg_available(std::string& why) {
    why = api().why;
    return why.empty();
}

FfmpegIo FfmpegIo::from_fd(int fd) {
    FfmpegIo io;
    auto pos = std::make_shared<uint64_t>(0);
    io.read = [fd, pos](uint8_t* buf, size_t n) -> size_t {
        for (;;) {
            const ssize_t r = pread(fd, buf, n, static_cast<off_t>(*pos));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return 0;
            *pos += static_cast<uint64_t>(r);
            return static_cast<size_t>(r);
        }
    };
    io.seek = [pos](uint64_t offset) {
        *pos = offset;
        return true;
    };
    const off_t end = lseek(fd, 0, SEEK_END);
    io.size = end > 0 ? static_cast<uint64_t>(end) : 0;
    return io;
}

struct FfmpegReader::Impl {
    const Api& f = api();
    FfmpegIo io;
    FfmpegReader* owner = nullptr;
    uint64_t pos = 0;
    bool io_ended = false;
    AVIOContext* avio = nullptr;
    AVFormatContext* fmt = nullptr;
    AVCodecContext* dec = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    SwrContext* swr = nullptr;
    int swr_format = -1;
    AVChannelLayout swr_layout{};
    AVSampleFormat out_format = AV_SAMPLE_FMT_FLT;
    size_t out_bytes = 4;  // a sample's
    int stream = -1;
    bool draining = false, drained = false;
    // The last packet the decoder refused, not yet counted: damaged if more
    // follow, a frame cut off by the input's end if none do.
    bool refused_pending = false;
    std::vector<uint8_t> converted;  // interleaved, not yet delivered
    size_t converted_at = 0;

    ~Impl() {
        if (swr) f.swr_free(&swr);
        f.av_channel_layout_uninit(&swr_layout);
        if (frame) f.av_frame_free(&frame);
        if (packet) f.av_packet_free(&packet);
        if (dec) f.avcodec_free_context(&dec);
        if (fmt) f.avformat_close_input(&fmt);
        if (avio) {
            f.av_freep(&avio->buffer);
            f.avio_context_free(&avio);
        }
    }

    bool stopped() {
        if (io.stopped && io.stopped()) {
            owner->interrupted_ = true;
            return true;
        }
        return false;
    }

    static int read_cb(void* self, uint8_t* buf, int n) {
        Impl& s = *static_cast<Impl*>(self);
        if (s.stopped()) return AVERROR_EXIT;
        const size_t got = n > 0 ? s.io.read(buf, static_cast<size_t>(n)) : 0;
        if (got == 0) {
            if (s.stopped()) return AVERROR_EXIT;
            s.io_ended = true;
            return AVERROR_EOF;
        }
        s.pos += got;
        return static_cast<int>(got);
    }
    static int64_t seek_cb(void* self, int64_t offset, int whence) {
        Impl& s = *static_cast<Impl*>(self);
        whence &= ~AVSEEK_FORCE;
        if (whence == AVSEEK_SIZE) return s.io.size ? static_cast<int64_t>(s.io.size) : -1;
        const int64_t base = whence == SEEK_SET ? 0
                           : whence == SEEK_CUR ? static_cast<int64_t>(s.pos)
                           : whence == SEEK_END && s.io.size ? static_cast<int64_t>(s.io.size)
                                                             : -1;
        if (base < 0 || offset < -base || !s.io.seek(static_cast<uint64_t>(base + offset))) return -1;
        s.pos = static_cast<uint64_t>(base + offset);
        s.io_ended = false;
        return base + offset;
    }
    static int interrupt_cb(void* self) { return static_cast<Impl*>(self)->stopped() ? 1 : 0; }

    // A converter from the decoder's frames to interleaved output, made
    // again if the frames' sample format or layout changes.
    bool converter_for(const AVFrame* fr, std::string& error) {
        if (swr && fr->format == swr_format && f.av_channel_layout_compare(&fr->ch_layout, &swr_layout) == 0)
            return true;
        if (swr) f.swr_free(&swr);
        f.av_channel_layout_uninit(&swr_layout);
        AVChannelLayout layout{};
        if (fr->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || fr->ch_layout.nb_channels == 0)
            f.av_channel_layout_default(&layout, fr->ch_layout.nb_channels ? fr->ch_layout.nb_channels
                                                                           : owner->info_.channels);
        else
            f.av_channel_layout_copy(&layout, &fr->ch_layout);
        const int rc = f.swr_alloc_set_opts2(&swr, &layout, out_format, fr->sample_rate, &layout,
                                             static_cast<AVSampleFormat>(fr->format), fr->sample_rate, 0, nullptr);
        if (rc < 0 || f.swr_init(swr) < 0) {
            error = "cannot convert the decoder's samples: " + av_error(f, rc < 0 ? rc : AVERROR(EINVAL));
            f.av_channel_layout_uninit(&layout);
            return false;
        }
        swr_layout = layout;
        swr_format = fr->format;
        return true;
    }

    // Converts one decoded frame (nullptr: what libswresample holds back).
    bool convert(const AVFrame* fr, std::string& error) {
        if (fr && !converter_for(fr, error)) return false;
        if (!swr) return true;
        const int in = fr ? fr->nb_samples : 0;
        const int room = f.swr_get_out_samples(swr, in);
        if (room <= 0) return true;
        const size_t frame_bytes = out_bytes * static_cast<size_t>(owner->info_.channels);
        const size_t keep = converted.size() - converted_at;
        std::vector<uint8_t> next(keep + static_cast<size_t>(room) * frame_bytes);
        if (keep) std::memcpy(next.data(), converted.data() + converted_at, keep);
        uint8_t* out[1] = {next.data() + keep};
        const int got = f.swr_convert(swr, out, room, fr ? const_cast<const uint8_t**>(fr->extended_data) : nullptr, in);
        if (got < 0) {
            error = "cannot convert the decoder's samples: " + av_error(f, got);
            return false;
        }
        next.resize(keep + static_cast<size_t>(got) * frame_bytes);
        converted.swap(next);
        converted_at = 0;
        return true;
    }

    // Silence in place of a packet that gave no samples, so that what
    // follows keeps its time: the packet's duration, at the stream's rate.
    void silence_for(const AVPacket* p) {
        if (p->duration <= 0) return;
        const AVRational tb = fmt->streams[stream]->time_base;
        const double seconds = static_cast<double>(p->duration) * tb.num / tb.den;
        const auto frames = static_cast<size_t>(seconds * owner->info_.rate + 0.5);
        if (frames > static_cast<size_t>(owner->info_.rate)) return;  // more than a second: not a frame's worth
        converted.resize(converted.size() + frames * out_bytes * static_cast<size_t>(owner->info_.channels), 0);
    }

    // An AMR frame of type 15, "no data" (a DTX pause), which libavcodec
    // refuses as if damaged.
    bool no_data_frame(const AVPacket* p) const {
        const AVCodecID id = fmt->streams[stream]->codecpar->codec_id;
        return (id == AV_CODEC_ID_AMR_NB || id == AV_CODEC_ID_AMR_WB) && p->size >= 1 && ((p->data[0] >> 3) & 0xF) == 15;
    }

    void settle_refused() {
        if (refused_pending) ++owner->damaged_;
        refused_pending = false;
    }
    void refuse() {
        settle_refused();
        refused_pending = true;
    }

    // Decodes until some converted samples wait, or the stream ends.  False
    // at the end or on an error (owner's error set).
    bool decode_more() {
        FfmpegReader& r = *owner;
        for (;;) {
            if (stopped()) return false;
            int rc = f.avcodec_receive_frame(dec, frame);
            if (rc == 0) {
                if (frame->sample_rate != r.info_.rate || frame->ch_layout.nb_channels != r.info_.channels) {
                    r.error_ = "the stream changes from " + std::to_string(r.info_.rate) + " Hz, " +
                               std::to_string(r.info_.channels) + " channels to " +
                               std::to_string(frame->sample_rate) + " Hz, " +
                               std::to_string(frame->ch_layout.nb_channels) + " channels mid-way";
                    f.av_frame_unref(frame);
                    return false;
                }
                settle_refused();
                const bool ok = convert(frame, r.error_);
                f.av_frame_unref(frame);
                if (!ok) return false;
                if (converted.size() > converted_at) return true;
                continue;
            }
            if (rc == AVERROR_EOF) {
                if (refused_pending) {
                    refused_pending = false;
                    if (io_ended)
                        r.truncated_ = true;  // the last frame, cut off
                    else
                        ++r.damaged_;
                }
                if (!drained) {
                    drained = true;
                    if (!convert(nullptr, r.error_)) return false;
                    if (converted.size() > converted_at) return true;
                }
                return false;
            }
            if (rc != AVERROR(EAGAIN)) {
                if (rc == AVERROR_INVALIDDATA) {
                    refuse();
                    continue;
                }
                r.error_ = "decoding failed: " + av_error(f, rc);
                return false;
            }
            // The decoder wants a packet.
            if (draining) return false;  // cannot happen: a drained decoder gives EOF
            rc = f.av_read_frame(fmt, packet);
            if (rc < 0) {
                if (stopped()) return false;
                // The container's end, or bytes that end mid-structure: once
                // all of them were read, a cut-off file rather than a damaged one.
                if (rc != AVERROR_EOF) {
                    if (io_ended)
                        r.truncated_ = true;
                    else {
                        r.error_ = "read error: " + av_error(f, rc);
                        return false;
                    }
                }
                draining = true;
                f.avcodec_send_packet(dec, nullptr);
                continue;
            }
            if (packet->stream_index == stream && no_data_frame(packet)) {
                ++r.unsupported_;
                silence_for(packet);
            } else if (packet->stream_index == stream) {
                if (packet->flags & AV_PKT_FLAG_CORRUPT) r.truncated_ = true;
                rc = f.avcodec_send_packet(dec, packet);
                if (rc == AVERROR_INVALIDDATA) {
                    refuse();
                    silence_for(packet);
                } else if (rc == AVERROR_PATCHWELCOME) {
                    // A frame type the decoder lacks (AMR's comfort noise).
                    ++r.unsupported_;
                    silence_for(packet);
                } else if (rc < 0 && rc != AVERROR(EAGAIN)) {
                    f.av_packet_unref(packet);
                    r.error_ = "decoding failed: " + av_error(f, rc);
                    return false;
                }
            }
            f.av_packet_unref(packet);
        }
    }
};

FfmpegReader::FfmpegReader() = default;
FfmpegReader::~FfmpegReader() = default;

bool FfmpegReader::open(FfmpegIo io, int stream, SampleType type) {
    std::string why;
    if (!ffmpeg_available(why)) {
        error_ = why;
        return false;
    }
    impl_ = std::make_unique<Impl>();
    Impl& s = *impl_;
    const Api& f = s.f;
    s.io = std::move(io);
    s.owner = this;
    s.out_format = type == SampleType::s16 ? AV_SAMPLE_FMT_S16 : AV_SAMPLE_FMT_FLT;
    s.out_bytes = type == SampleType::s16 ? 2 : 4;
    auto* buffer = static_cast<unsigned char*>(f.av_malloc(kIoBuffer));
    s.fmt = f.avformat_alloc_context();
    s.packet = f.av_packet_alloc();
    s.frame = f.av_frame_alloc();
    if (buffer)
        s.avio = f.avio_alloc_context(buffer, kIoBuffer, 0, &s, &Impl::read_cb, nullptr,
                                      s.io.seek ? &Impl::seek_cb : nullptr);
    if (!s.avio) f.av_freep(&buffer);
    if (!s.fmt || !s.packet || !s.frame || !s.avio) {
        error_ = "out of memory";
        return false;
    }
    s.avio->seekable = s.io.seek ? AVIO_SEEKABLE_NORMAL : 0;
    s.fmt->pb = s.avio;
    s.fmt->interrupt_callback = {&Impl::interrupt_cb, &s};
    int rc = f.avformat_open_input(&s.fmt, nullptr, nullptr, nullptr);
    if (rc < 0) {  // it has freed the context
        s.fmt = nullptr;
        error_ = interrupted_ ? "interrupted" : "not a format FFmpeg reads either (" + av_error(f, rc) + ")";
        return false;
    }
    info_.container = s.fmt->iformat->name;
    rc = f.avformat_find_stream_info(s.fmt, nullptr);
    if (rc < 0) {
        error_ = interrupted_ ? "interrupted" : info_.container + ": cannot read its streams (" + av_error(f, rc) + ")";
        return false;
    }
    const int streams = static_cast<int>(s.fmt->nb_streams);
    for (int i = 0; i < streams; ++i) {
        const AVCodecParameters* p = s.fmt->streams[i]->codecpar;
        if (p->codec_type != AVMEDIA_TYPE_AUDIO) continue;
        ++info_.audio_streams;
        if (stream == kFirstAudioStream && s.stream < 0) s.stream = i;
    }
    if (stream != kFirstAudioStream) {
        if (stream < 0 || stream >= streams) {
            error_ = "has " + std::to_string(streams) + " stream" + (streams == 1 ? "" : "s") + " (0 to " +
                     std::to_string(streams - 1) + "), no stream " + std::to_string(stream);
            return false;
        }
        if (s.fmt->streams[stream]->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) {
            error_ = "stream " + std::to_string(stream) + " is not audio";
            return false;
        }
        s.stream = stream;
    }
    if (s.stream < 0) {
        error_ = info_.container + ": no audio stream";
        return false;
    }
    const AVCodecParameters* par = s.fmt->streams[s.stream]->codecpar;
    const AVCodec* codec = f.avcodec_find_decoder(par->codec_id);
    if (!codec) {
        error_ = info_.container + ": no decoder for its audio (codec id " + std::to_string(par->codec_id) + ")";
        return false;
    }
    s.dec = f.avcodec_alloc_context3(codec);
    if (!s.dec) {
        error_ = "out of memory";
        return false;
    }
    rc = f.avcodec_parameters_to_context(s.dec, par);
    if (rc >= 0) rc = f.avcodec_open2(s.dec, codec, nullptr);
    if (rc < 0) {
        error_ = std::string(codec->name) + ": cannot open the decoder (" + av_error(f, rc) + ")";
        return false;
    }
    info_.codec = codec->name;
    info_.stream = s.stream;
    info_.rate = s.dec->sample_rate;
    info_.channels = s.dec->ch_layout.nb_channels;
    if (info_.rate <= 0 || info_.channels <= 0) {
        error_ = info_.container + ": its audio stream states no sample rate or channels";
        return false;
    }
    return true;
}

size_t FfmpegReader::read(void* out, size_t max_frames) {
    if (!impl_ || !error_.empty()) return 0;
    Impl& s = *impl_;
    const size_t frame_bytes = s.out_bytes * static_cast<size_t>(info_.channels);
    size_t done = 0;
    auto* to = static_cast<uint8_t*>(out);
    while (done < max_frames) {
        if (s.converted.size() == s.converted_at && !s.decode_more()) break;
        const size_t have = (s.converted.size() - s.converted_at) / frame_bytes;
        const size_t n = std::min(have, max_frames - done);
        std::memcpy(to + done * frame_bytes, s.converted.data() + s.converted_at, n * frame_bytes);
        s.converted_at += n * frame_bytes;
        done += n;
    }
    return done;
}

}  // namespace karven::scan
