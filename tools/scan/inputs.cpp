// SPDX-License-Identifier: MIT
#include "inputs.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "capture/capture_scan.h"
#include "capture/gzip_stream.h"
#include "capture/live.h"
#include "container.h"
#include "output.h"
#include "report.h"
#include "scan_core.h"
#include "stream_header.h"

namespace karven::scan {

namespace {

// An input's bytes: stdin, or a named file (regular, a pipe, a device).
struct Input {
    std::string name;
    int fd = -1;
    bool owned = false;  // fd is ours to close
    ByteSource src;
    uint64_t spool_max = kSpoolCap;

    Input() = default;
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;
    ~Input() {
        if (owned && fd >= 0) close(fd);
    }
    // Replaces the source by a temporary file holding the rest of it.
    bool spool(std::string& error) {
        const int t = spool_to_temp(src, spool_max, error);
        if (t < 0) return false;
        if (owned) close(fd);
        fd = t;
        owned = true;
        src = ByteSource::from_fd(fd);
        return true;
    }
};

// Raw samples, each channel in turn if asked (from a temporary file when the
// input is a pipe).
void scan_raw(const Options& o, Input& in, const RawFormat& format, uint64_t max_bytes, bool show_name,
              Outcome& outcome) {
    std::string error;
    if (o.each && format.channels > 1 && !in.src.seekable() && !in.spool(error))
        return file_error(in.name, error, outcome);
    const bool live = !in.src.seekable();
    const off_t start = in.src.seekable() ? lseek(in.fd, 0, SEEK_CUR) : 0;
    bool first = true;
    for (int ch : channel_list(format.channels, o.each, o.convert.channel)) {
        if (!first) {
            if (lseek(in.fd, start, SEEK_SET) < 0) {
                file_error(in.name, std::string("cannot read the channels in turn: ") + std::strerror(errno), outcome);
                break;
            }
            in.src = ByteSource::from_fd(in.fd);
        }
        first = false;
        ConvertOptions conv = o.convert;
        conv.channel = ch;
        Report report(o, in.name, ch, show_name, live);
        StreamResult r;
        const Status st = decode_raw(in.src, format, conv, report.sinks(), r, max_bytes);
        // A stream cut short by a read error is not passed off as complete.
        report.finish(st == Status::ok);
        if (st == Status::failed) {
            file_error(in.name, r.error, outcome);
            break;
        }
        stream_warnings(in.name, r, o.convert.resample, o.each, ch, outcome);
        if (r.interrupted) break;
    }
}

// What -v says of a stream before its presses.
void describe(const std::string& name, const std::string& format, const char* reader, int rate, int channels,
              const Options& o) {
    if (verbosity() != Verbosity::verbose) return;
    const std::string resampler = rate == KARVEN_RX_SAMPLE_RATE ? "not resampled"
                                  : o.convert.resample == Resample::min_delay
                                      ? std::string("resampled by the receiver (min-delay)")
                                      : std::string("resampled by libsoxr (") + resample_name(o.convert.resample) + ")";
    note(name, format + " through " + reader + ", " + std::to_string(rate) + " Hz, " + std::to_string(channels) +
                   (channels == 1 ? " channel, " : " channels, ") + resampler);
}

// A file from a seekable source: libsndfile's, or FFmpeg's when libsndfile
// does not read it.
void scan_file(const Options& o, Input& in, Container container, bool show_name, Outcome& outcome) {
    std::string error;
    AudioFile file;
    bool opened;
    OpenOptions how;
    how.ffmpeg = true;
    how.stream = o.stream;
    {
        QuietStderr quiet;
        opened = file.open(in.src, in.fd, container, error, how);
    }
    if (!opened) return file_error(in.name, error, outcome);
    describe(in.name, file.format_name(), file.reader() == Reader::ffmpeg ? "FFmpeg" : "libsndfile",
             file.info().samplerate, file.info().channels, o);
    for (int ch : channel_list(file.info().channels, o.each, o.convert.channel)) {
        ConvertOptions conv = o.convert;
        conv.channel = ch;
        Report report(o, in.name, ch, show_name, false);
        const ChannelPass pass = file.decode(conv, report.sinks());
        report.finish(pass.status == Status::ok);
        if (!pass.error.empty()) {
            file_error(in.name, pass.error, outcome);
            break;
        }
        stream_warnings(in.name, pass.result, o.convert.resample, o.each, ch, outcome);
        if (pass.result.interrupted) break;
        if (!pass.stopped_early.empty()) not_whole(in.name, pass.stopped_early, outcome);
        if (!pass.warning.empty()) warn(in.name, pass.warning);
    }
}

// A container FFmpeg reads as it arrives (ADTS, Matroska, AMR), on a pipe:
// decoded live, as a WAV stream is.
void scan_ffmpeg_stream(const Options& o, Input& in, bool show_name, Outcome& outcome) {
    FfmpegReader reader;
    if (!reader.open(ffmpeg_io(in.src), o.stream)) {
        if (reader.interrupted()) return interrupted(outcome);
        return file_error(in.name, reader.error(), outcome);
    }
    const FfmpegStreamInfo& info = reader.info();
    describe(in.name, info.container + ", " + info.codec, "FFmpeg", info.rate, info.channels, o);
    ConvertOptions conv = o.convert;
    Report report(o, in.name, conv.channel, show_name, true);
    StreamResult r;
    const Status st = decode_ffmpeg(reader, conv, report.sinks(), r);
    report.finish(st == Status::ok);
    if (st == Status::failed) return file_error(in.name, r.error, outcome);
    stream_warnings(in.name, r, o.convert.resample, false, conv.channel, outcome);
    const std::string damaged = damaged_packets_warning(reader), unsupported = unsupported_packets_warning(reader);
    if (!r.interrupted && !damaged.empty()) not_whole(in.name, damaged, outcome);
    if (!r.interrupted && !unsupported.empty()) warn(in.name, unsupported);
}

// libpcap reads the capture through stdio: a stream over the source, so
// that the bytes sniffed on a pipe are read again.
FILE* open_source_stream(ByteSource& src) {
    cookie_io_functions_t io{};
    io.read = [](void* cookie, char* buf, size_t n) -> ssize_t {
        return static_cast<ssize_t>(static_cast<ByteSource*>(cookie)->read_some(buf, n));
    };
    return fopencookie(&src, "r", io);
}

// A capture's options and output, as karven-scan's others say them.
CaptureScanOptions capture_options(const Options& o, const std::string& name, bool show_name) {
    CaptureScanOptions c;
    c.format = o.format == Format::jsonl ? CaptureFormat::jsonl
               : o.format == Format::digits ? CaptureFormat::digits
                                            : CaptureFormat::text;
    c.name = name;
    c.show_name = show_name;
    c.event_pt_from = o.event_pt_set ? "option" : "default";
    c.convert = o.convert;
    c.session.event_pt = o.event_pt;
    c.session.sdp = o.sdp;
    return c;
}

// Each line goes out as it is known: a capture on a pipe, or live, is
// reported while it runs.
CaptureScanOutput capture_output(const std::string& name) {
    CaptureScanOutput c;
    c.out = [](const std::string& line) {
        out("%s", line.c_str());
        flush_output();
    };
    c.warn = [name](const std::string& w) { err("karven-scan: %s: %s\n", name.c_str(), w.c_str()); };
    return c;
}

void capture_outcome(const std::string& name, const CaptureScanResult& r, Outcome& outcome) {
    flush_output();
    for (const std::string& why : r.not_whole) not_whole(name, why, outcome);
    if (stop_requested()) interrupted(outcome);
}

// Each RTP stream of a capture: a record when it is found, its presses
// in-band and as telephone-events as they come, a summary of where the two
// disagree when it ends; SIP INFO digits as they come.
void scan_capture(const Options& o, Input& in, bool gzipped, bool show_name, Outcome& outcome) {
    if (o.blocks) return file_error(in.name, "--blocks does not apply to packet captures", outcome);
    FILE* f = open_source_stream(in.src);
    if (!f) return file_error(in.name, std::string("cannot read: ") + std::strerror(errno), outcome);
    CaptureScanResult r;
    if (!scan_capture_stream(f, gzipped, capture_options(o, in.name, show_name), capture_output(in.name), r,
                             [] { return stop_requested() != 0; }))
        return file_error(in.name, r.error, outcome);
    capture_outcome(in.name, r, outcome);
}

// Whether a gzip stream holds a capture: its first bytes inflated.  (Only
// three bytes are waited for unless they are gzip's: a pipe of audio is
// not held up.)
bool gzipped_capture(ByteSource& src) {
    uint8_t head[4096];
    if (!is_gzip_magic(head, src.peek(0, head, 3))) return false;
    const size_t n = src.peek(0, head, sizeof head);
    std::string inner;
    gunzip_prefix(head, n, 4, inner);
    return is_capture_magic(reinterpret_cast<const uint8_t*>(inner.data()), inner.size());
}

}  // namespace

void scan_input(const Options& o, const std::string& name, bool show_name) {
    Outcome outcome;
    Input in;
    in.name = name;
    in.spool_max = o.spool_max;
    std::string open_error;
    int os_error = 0;
    bool opened = true;
    if (name == "-") {
        in.fd = STDIN_FILENO;
    } else {
        opened = open_checked(name.c_str(), in.fd, open_error, os_error);
        in.owned = opened;
    }
    if (!opened) {
        // A signal while a named pipe waits for its writer stops the input
        // as one while it is read does.
        if (os_error == EINTR && stop_requested())
            interrupted(outcome);
        else
            file_error(name, open_error, outcome);
    } else {
        in.src = ByteSource::from_fd(in.fd);
        const Container c = sniff_source(in.src);
        std::string error;
        StreamHeader header;
        if (stop_requested() && in.src.interrupted()) {
            interrupted(outcome);
        } else if (o.raw_set) {
            if (c != Container::none)
                warn(name, std::string("begins like ") + container_article(c) + " " + container_name(c) +
                               " file; decoded as raw " + raw_encoding_name(o.raw.encoding) + ", as the raw options say");
            describe(name, std::string("raw ") + raw_encoding_name(o.raw.encoding), "karven-scan's own reader",
                     o.raw.rate, o.raw.channels, o);
            scan_raw(o, in, o.raw, kToTheEnd, show_name, outcome);
        } else if (c == Container::capture) {
            scan_capture(o, in, false, show_name, outcome);
        } else if (c == Container::none && gzipped_capture(in.src)) {
            scan_capture(o, in, true, show_name, outcome);
        } else if (in.src.seekable()) {
            scan_file(o, in, c, show_name, outcome);
        } else if (c == Container::none) {
            file_error(name, unrecognised_on_a_pipe(), outcome);
        } else if (!o.each && streamable_header(in.src, c, header, error)) {
            // Read as it arrives, as raw samples after the header.
            in.src.skip(header.data_offset);
            describe(name, std::string(container_name(c)) + ", " + raw_encoding_name(header.format.encoding),
                     "karven-scan's own reader", header.format.rate, header.format.channels, o);
            scan_raw(o, in, header.format, header.data_bytes, show_name, outcome);
        } else if (!o.each && ffmpeg_streams(c)) {
            scan_ffmpeg_stream(o, in, show_name, outcome);
        } else if (!in.spool(error)) {
            file_error(name, error, outcome);
        } else if (stop_requested()) {
            interrupted(outcome);
        } else {
            // Readers that must seek in these: from a temporary file.
            scan_file(o, in, c, show_name, outcome);
        }
    }
    status_record(o, name, outcome);
}

void scan_interface(const Options& o) {
    Outcome outcome;
    const std::string name = o.interface;
    std::string error;
    pcap_t* p = open_live(o.interface, o.filter, 100, error);
    if (!p) {
        file_error(name, error, outcome);
    } else {
        CaptureScanResult r;
        // Until SIGINT or SIGTERM: then what is open closes with its summary.
        if (!scan_capture_live(p, capture_options(o, name, false), capture_output(name), r,
                               [] { return stop_requested() != 0; }))
            file_error(name, r.error, outcome);
        pcap_close(p);
        flush_output();
        for (const std::string& why : r.not_whole) not_whole(name, why, outcome);
    }
    status_record(o, name, outcome);
}

}  // namespace karven::scan
