// SPDX-License-Identifier: MIT
#include "scan_core.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace karven::scan {

namespace {

constexpr sf_count_t kReadFrames = static_cast<sf_count_t>(kChunkFrames);

// Whether libsndfile's log for this file reports a data length beyond the
// end of the file.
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

// Bytes in a frame of the file's samples, for encodings of whole bytes a
// sample (0 for the others: ADPCM, GSM, ...).
size_t frame_bytes(const SF_INFO& info) {
    size_t sample;
    switch (info.format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW: sample = 1; break;
    case SF_FORMAT_PCM_16: sample = 2; break;
    case SF_FORMAT_PCM_24: sample = 3; break;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT: sample = 4; break;
    case SF_FORMAT_DOUBLE: sample = 8; break;
    default: return 0;
    }
    return sample * static_cast<size_t>(info.channels);
}

// Whether the file at fd holds less than its header says (a pipe writer's
// placeholder size does not count), its data starting past its end, or a
// last frame cut in the middle: it was cut short.  libsndfile decodes such
// files without a word; read as they arrive on a pipe, they are truncated.
bool header_says_truncated(Container container, int fd, const ByteSource& source, const SF_INFO& info) {
    DataClaim claim;
    const ReadAt read_at = [fd](uint64_t off, void* buf, size_t n) -> size_t {
        const ssize_t r = pread(fd, buf, n, static_cast<off_t>(off));
        return r > 0 ? static_cast<size_t>(r) : 0;
    };
    if (!find_data_claim(container, read_at, claim)) return false;
    const uint64_t total = source.total_bytes();
    if (claim.offset > total) return true;
    const uint64_t there = total - claim.offset;
    if (!claim.placeholder && claim.size > there) return true;
    const uint64_t data = claim.placeholder ? there : claim.size;
    const size_t frame = frame_bytes(info);
    return frame != 0 && data % frame != 0;
}

// Whether the decoder gave too few frames for the file's size, in formats
// whose size does not follow from their length (MPEG, FLAC, Ogg): it stopped
// early, and why says so.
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

}  // namespace

Status decode_sndfile(SNDFILE* file, const SF_INFO& info, const ConvertOptions& options,
                      const Sinks& sinks, StreamResult& result, const ByteSource* source) {
    Converter conv;
    if (!conv.open(info.samplerate, info.channels, options, sinks, result)) return Status::failed;
    const size_t chunk = kChunkFrames * static_cast<size_t>(info.channels);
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
            got = sf_readf_short(file, in16.data(), kReadFrames);
            const size_t values = got > 0 ? static_cast<size_t>(got) * static_cast<size_t>(info.channels) : 0;
            for (size_t k = 0; k < values; ++k) in[k] = static_cast<float>(in16[k]) * (1.0f / 32768);
        } else {
            got = sf_readf_float(file, in.data(), kReadFrames);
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

Status decode_ffmpeg(FfmpegReader& reader, const ConvertOptions& options, const Sinks& sinks,
                     StreamResult& result) {
    Converter conv;
    if (!conv.open(reader.info().rate, reader.info().channels, options, sinks, result)) return Status::failed;
    std::vector<float> in(kChunkFrames * static_cast<size_t>(reader.info().channels));
    Status status = Status::ok;
    for (;;) {
        if (stop_requested()) {
            result.interrupted = true;
            break;
        }
        const size_t got = reader.read(in.data(), kChunkFrames);
        if (got == 0) break;
        if (!conv.push(in.data(), got)) {
            status = conv.status_after(false);
            break;
        }
    }
    if (reader.interrupted()) result.interrupted = true;
    if (status == Status::ok && !result.interrupted && !reader.error().empty()) {
        result.error = reader.error();
        status = Status::failed;
    }
    if (status != Status::stopped) {
        const bool go = conv.finish();
        if (!go && status == Status::ok) status = conv.status_after(false);
    }
    if (status == Status::ok && !result.interrupted && reader.truncated()) result.truncated = true;
    return status;
}

FfmpegIo ffmpeg_io(ByteSource& source) {
    FfmpegIo io;
    io.read = [&source](uint8_t* buf, size_t n) { return source.read_some(buf, n); };
    io.stopped = [] { return stop_requested() != 0; };
    return io;
}

std::string damaged_packets_warning(const FfmpegReader& reader) {
    const uint64_t n = reader.damaged_packets();
    if (!n) return "";
    return std::to_string(n) + (n == 1 ? " packet" : " packets") + " could not be decoded (damaged); the rest was";
}

std::string unsupported_packets_warning(const FfmpegReader& reader) {
    const uint64_t n = reader.unsupported_packets();
    if (!n) return "";
    return std::to_string(n) + (n == 1 ? " packet" : " packets") + " of a kind " + reader.info().codec +
           " does not decode (comfort noise, no data), taken as silence";
}

std::vector<int> channel_list(int channels, bool each, int channel) {
    std::vector<int> list;
    if (each)
        for (int c = 0; c < channels; ++c) list.push_back(c);
    else
        list.push_back(channel);
    return list;
}

AudioFile::~AudioFile() {
    if (file_) sf_close(file_);
}

bool AudioFile::open(ByteSource& source, int fd, Container container, std::string& error,
                     const OpenOptions& how) {
    source_ = &source;
    container_ = container;
    fd_ = fd;
    how_ = how;
    if (!is_ffmpeg_container(container)) {
        file_ = open_audio(source, info_, error);
        if (file_) {
            claims_more_ = header_says_truncated(container, fd, source, info_);
            return true;
        }
        // What libsndfile does not recognise may be FFmpeg's; its other
        // refusals (a damaged WAV header) are the answer.
        if (!how.ffmpeg || (container != Container::none && container != Container::mpeg) ||
            error != "Format not recognised.")
            return false;
    } else if (!how.ffmpeg) {
        error = std::string("Format not recognised (") + container_article(container) + " " +
                container_name(container) + " file, which karven-scan reads through FFmpeg; this tool reads only what "
                "libsndfile reads)";
        return false;
    }
    FfmpegReader probe;
    if (!probe.open(FfmpegIo::from_fd(fd), how.stream)) {
        // A file neither reads, in a container we did not recognise: as
        // libsndfile said.  Otherwise FFmpeg's reason.
        if (container == Container::none || container == Container::mpeg) {
            std::string why;
            if (probe.error().rfind("not a format FFmpeg reads", 0) == 0 || !ffmpeg_available(why)) return false;
        }
        error = probe.error();
        return false;
    }
    reader_ = Reader::ffmpeg;
    ffmpeg_info_ = probe.info();
    info_ = SF_INFO{};
    info_.samplerate = ffmpeg_info_.rate;
    info_.channels = ffmpeg_info_.channels;
    info_.seekable = 1;
    return true;
}

std::string AudioFile::format_name() const {
    if (reader_ == Reader::ffmpeg) return ffmpeg_info_.container + ", " + ffmpeg_info_.codec;
    SF_FORMAT_INFO major{}, sub{};
    major.format = info_.format & SF_FORMAT_TYPEMASK;
    sub.format = info_.format & SF_FORMAT_SUBMASK;
    std::string name = sf_command(nullptr, SFC_GET_FORMAT_INFO, &major, sizeof major) == 0 && major.name
                           ? major.name
                           : container_name(container_);
    if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &sub, sizeof sub) == 0 && sub.name) name += std::string(", ") + sub.name;
    return name;
}

ChannelPass AudioFile::decode(const ConvertOptions& options, const Sinks& sinks) {
    ChannelPass pass;
    StreamResult& r = pass.result;
    const bool first = passes_++ == 0;
    if (reader_ == Reader::ffmpeg) {
        // Each pass opens the file again: FFmpeg's decoders do not all seek back.
        FfmpegReader reader;
        if (!reader.open(FfmpegIo::from_fd(fd_), how_.stream)) {
            pass.status = Status::failed;
            pass.error = reader.error();
            return pass;
        }
        pass.status = decode_ffmpeg(reader, options, sinks, r);
        if (pass.status == Status::failed) pass.error = r.error;
        else if (first && !r.interrupted) {
            pass.stopped_early = damaged_packets_warning(reader);
            pass.warning = unsupported_packets_warning(reader);
        }
        return pass;
    }
    if (!first && sf_seek(file_, 0, SEEK_SET) < 0) {
        pass.status = Status::failed;
        pass.error = "cannot read the channels in turn: not seekable";
        return pass;
    }
    pass.status = decode_sndfile(file_, info_, options, sinks, r, source_);
    if (pass.status == Status::ok && !source_->io_error().empty()) {
        pass.error = "read error: " + source_->io_error();
        return pass;
    }
    if (pass.status == Status::failed) {
        pass.error = r.error;
        return pass;
    }
    if (claims_more_ && !r.interrupted) r.truncated = true;
    std::string why;
    if (first && pass.status == Status::ok && !r.truncated && !r.interrupted &&
        decoder_stopped_early(container_, info_, r.frames, source_->total_bytes(), why))
        pass.stopped_early = why;
    return pass;
}

}  // namespace karven::scan
