// SPDX-License-Identifier: MIT
// karven-scan: finds the DTMF key presses in recordings.
#include <fcntl.h>
#include <getopt.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cli_util.h"
#include "press_options.h"
#include "karven.h"
#include "karven_rx.h"
#include "name_escape.h"
#include "rtp_capture.h"
#include "scan_core.h"

namespace {

constexpr const char* kProgram = "karven-scan";
using karven::common::usage_error;

using namespace karven::scan;

// The help text; %s stands for the key-press options (press_options.h).
const char* const kUsage =
    "usage: karven-scan [options] FILE...\n"
    "Finds the DTMF key presses in audio files and in the RTP streams of packet\n"
    "captures (pcap, pcapng).  '-' reads stdin: a WAV, FLAC, Ogg, MP3, ... stream\n"
    "or a capture, found by its first bytes, else raw samples.\n"
    "\n"
    "input:\n"
    "  --raw-format FMT   decode the input as raw samples of this encoding:\n"
    "                     s8 (the default for '-'), u8, s16le, s16be, s24le,\n"
    "                     s32le, f32le, f64le, ulaw, alaw\n"
    "  --rate HZ          raw input sample rate (default 8000)\n"
    "  --channels N       raw input channels (default 1)\n"
    "  --channel N|each   decode channel N (from 1), or each channel in turn;\n"
    "                     default: the mix of all channels\n"
    "  --gain DB          level adjustment before conversion to 8 bits (default 0)\n"
    "  --resample Q       hq (default) or fast: how inputs not at 8000 Hz are\n"
    "                     resampled; fast (libsoxr's quick recipe) costs less\n"
    "                     and can move a press's start or end by a block\n"
    "  --event-pt N       payload type of RFC 4733 telephone-events in captures\n"
    "                     without SIP/SDP for the stream (default 101)\n"
    "  --spool-max MIB    most a pipe may put in a temporary file, where it must\n"
    "                     be seekable (FLAC, Ogg, MP3, --channel each; default 1024)\n"
    "key presses:\n"
    "%s"
    "output:\n"
    "  --format FMT       text (default): start, key and duration of each press;\n"
    "                     digits: one line per input, NAME<TAB>KEYS;\n"
    "                     jsonl: one JSON object per press, and a status\n"
    "                     record for each input\n"
    "  --blocks           every 11.5 ms block's raw verdict instead of presses\n"
    "speed:\n"
    "  -j, --jobs N       decode N files at a time (default: the number of CPUs);\n"
    "                     the output still comes in input order\n"
    "  -h, --help         this help\n"
    "  -V, --version      the version\n"
    "\n"
    "Exit status: 0 on success, 1 if an input could not be read or was truncated,\n"
    "2 for bad usage, 141 if the output was closed before all was written (or on\n"
    "SIGPIPE), 130 on SIGINT, 143 on SIGTERM: the presses found so far, the open\n"
    "one included, are reported first.\n";


enum class Format { text, digits, jsonl };

struct Options {
    RawFormat raw;
    bool raw_set = false;
    bool each = false;
    ConvertOptions convert;  // the receiver's rule and block counts too
    Format format = Format::text;
    bool blocks = false;
    int event_pt = kDefaultEventPayloadType;
    bool event_pt_set = false;
    uint64_t spool_max = kSpoolCap;
    unsigned jobs = 1;
    std::vector<std::string> inputs;
};

int g_status = 0;

// Guards the process's stderr: QuietStderr points it elsewhere for a while,
// and nothing may be written to it meanwhile.
std::mutex g_stderr_mutex;

// What a file decoded on a worker thread would have written, kept until its
// turn comes: pieces of stdout and stderr text in order, and its exit status.
// Every kSpillBytes the text is handed over (see Parallel::spill), so that a
// file with much output is written while it is decoded, and one that waits
// for its turn holds only so much.
struct Captured {
    static constexpr size_t kSpillBytes = 64 * 1024;

    std::vector<std::pair<bool, std::string>> parts;  // (stderr?, text)
    size_t bytes = 0;
    int status = 0;
    void (*spill)(void* context, Captured& c) = nullptr;
    void* context = nullptr;

    void add(bool to_stderr, const std::string& text) {
        if (!parts.empty() && parts.back().first == to_stderr)
            parts.back().second += text;
        else
            parts.emplace_back(to_stderr, text);
        bytes += text.size();
        if (spill && bytes >= kSpillBytes) spill(context, *this);
    }
};
// Set on a worker thread while it decodes a file; null on the main thread,
// which writes straight out.
thread_local Captured* t_capture = nullptr;

// Output.  A closed pipe ends the program quietly, with the status of
// SIGPIPE; other write errors are reported.
void check_output() {
    if (!std::ferror(stdout)) return;
    if (errno == EPIPE) std::_Exit(karven::common::kClosedPipeStatus);
    std::fprintf(stderr, "karven-scan: write error: %s\n", std::strerror(errno));
    std::_Exit(1);
}

std::string vformat(const char* fmt, va_list ap) {
    va_list again;
    va_copy(again, ap);
    const int n = std::vsnprintf(nullptr, 0, fmt, ap);
    std::string s(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0) std::vsnprintf(&s[0], s.size() + 1, fmt, again);
    va_end(again);
    return s;
}

void out(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void out(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    if (t_capture)
        t_capture->add(false, vformat(fmt, ap));
    else
        std::vfprintf(stdout, fmt, ap);
    va_end(ap);
    if (!t_capture) check_output();
}

void flush_output() {
    if (t_capture) return;
    if (std::fflush(stdout) != 0) check_output();
}

// A message on stderr, after what stdout holds so far.
void err(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void err(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    if (t_capture) {
        t_capture->add(true, vformat(fmt, ap));
    } else {
        flush_output();
        std::lock_guard<std::mutex> lock(g_stderr_mutex);
        std::vfprintf(stderr, fmt, ap);
    }
    va_end(ap);
}

// The exit status will be 1.
void failed() {
    if (t_capture)
        t_capture->status = 1;
    else
        g_status = 1;
}

// One decoded stream: an input, or one channel of it.
class Report {
public:
    Report(const Options& o, const std::string& name, int channel, bool show_name, bool live)
        : o_(o), name_(name), channel_(channel), live_(live) {
        if (show_name) prefix_ = text_name(name);
        if (channel_ >= 0 && o.each) prefix_ += (prefix_.empty() ? "ch" : " ch") + std::to_string(channel_ + 1);
        if (!prefix_.empty()) prefix_ += ": ";
        json_head_ = "{\"file\":" + json_string(name) + ",\"channel\":" +
                     (channel_ >= 0 ? std::to_string(channel_ + 1) : std::string("null"));
    }

    bool block(uint64_t index, char verdict) {
        if (o_.blocks) {
            const double t = static_cast<double>(index) * KARVEN_RX_BLOCK_SAMPLES / KARVEN_RX_SAMPLE_RATE;
            const bool key = verdict > 1;
            if (o_.format == Format::jsonl)
                out("%s,\"block\":%llu,\"start_s\":%.4f,\"verdict\":%s}\n", json_head_.c_str(),
                    static_cast<unsigned long long>(index), t,
                    key ? (std::string("\"") + verdict + "\"").c_str() : "null");
            else
                out("%s%.4f %c\n", prefix_.c_str(), t, key ? verdict : '-');
        }
        if (live_) flush_output();
        return true;
    }

    bool event(const karven_rx_event& e) {
        if (!o_.blocks && e.type == KARVEN_RX_PRESS_END) {
            press(e);
            // Each press goes out when it ends, whatever reads the output:
            // presses are few, and a pipeline sees them without delay.
            if (o_.format != Format::digits) flush_output();
        }
        return true;
    }

    void finish(bool complete) {
        if (o_.format == Format::digits && complete) {
            out("%s", text_name(name_).c_str());
            if (o_.each) out("\t%d", channel_ + 1);
            out("\t%s\n", digits_.c_str());
        }
        flush_output();
    }

private:
    void press(const karven_rx_event& p) {
        const double start_s = static_cast<double>(p.start) / KARVEN_RX_SAMPLE_RATE;
        const double duration_ms = static_cast<double>(p.duration) * 1000 / KARVEN_RX_SAMPLE_RATE;
        switch (o_.format) {
        case Format::text:
            out("%s%.3f s  %c  %.1f ms\n", prefix_.c_str(), start_s, p.key, duration_ms);
            break;
        case Format::jsonl:
            out("%s,\"key\":\"%c\",\"start_s\":%.4f,\"duration_ms\":%.1f}\n", json_head_.c_str(), p.key,
                start_s, duration_ms);
            break;
        case Format::digits:
            digits_ += p.key;
            break;
        }
    }

    const Options& o_;
    std::string name_, prefix_, json_head_, digits_;
    int channel_;
    bool live_;
};

// Points stderr at /dev/null while it lives.  libmpg123, which libsndfile
// tries on bytes it does not otherwise recognise, prints its notes there;
// an input that is not audio gets one line of our own instead.
class QuietStderr {
public:
    QuietStderr() : lock_(g_stderr_mutex) {
        std::fflush(stderr);
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null < 0) return;
        saved_ = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
        if (saved_ >= 0 && dup2(null, STDERR_FILENO) < 0) {
            close(saved_);
            saved_ = -1;
        }
        close(null);
    }
    ~QuietStderr() {
        if (saved_ < 0) return;
        std::fflush(stderr);
        dup2(saved_, STDERR_FILENO);
        close(saved_);
    }
    QuietStderr(const QuietStderr&) = delete;
    QuietStderr& operator=(const QuietStderr&) = delete;

private:
    std::lock_guard<std::mutex> lock_;
    int saved_ = -1;
};

std::string signal_name(int sig) {
    switch (sig) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGPIPE: return "SIGPIPE";
    default: return "signal " + std::to_string(sig);
    }
}

// What became of an input, for its status record: "ok", "error" or
// "truncated", and why.
struct Outcome {
    const char* status = "ok";
    std::string error;
};

void file_error(const std::string& name, const std::string& reason, Outcome& outcome) {
    err("karven-scan: %s: %s\n", name.c_str(), reason.c_str());
    failed();
    outcome.status = "error";
    outcome.error = reason;
}

// A warning that the input was not decoded whole: exit status 1.
void not_whole(const std::string& name, const std::string& why, Outcome& outcome) {
    err("karven-scan: %s: warning: %s\n", name.c_str(), why.c_str());
    failed();
    if (std::strcmp(outcome.status, "ok") == 0) {
        outcome.status = "truncated";
        outcome.error = why;
    }
}

void warnings(const std::string& name, const StreamResult& r, Resample resample, bool each, int channel,
              Outcome& outcome) {
    const std::string where = each ? name + " (channel " + std::to_string(channel + 1) + ")" : name;
    if (r.interrupted) {
        // Quietly: the user (or a pipeline) asked for it.  The record says so.
        failed();
        outcome.status = "truncated";
        outcome.error = "interrupted by " + signal_name(stop_requested());
        return;
    }
    // Once for an input, not for each of its channels in turn.
    if (!each || channel == 0) {
        const std::string rate = rate_warning(r.rate, resample);
        if (!rate.empty()) err("karven-scan: %s: warning: %s\n", name.c_str(), rate.c_str());
    }
    // What a truncated file held is reported, but the input was not whole:
    // the exit status says so.  Once per input, whatever the channels.
    if (r.truncated && std::strcmp(outcome.status, "ok") == 0)
        not_whole(name, "truncated; decoded what is there", outcome);
    const std::string silenced = silenced_samples_warning(r), clipped = clipping_warning(r);
    if (!silenced.empty()) err("karven-scan: %s: warning: %s\n", where.c_str(), silenced.c_str());
    if (!clipped.empty()) err("karven-scan: %s: warning: %s (try a lower --gain)\n", where.c_str(), clipped.c_str());
}

// The status record that ends an input's output in --format jsonl.
void status_record(const Options& o, const std::string& name, const Outcome& outcome) {
    if (o.format != Format::jsonl) return;
    out("{\"file\":%s,\"status\":\"%s\",\"error\":%s}\n", json_string(name).c_str(), outcome.status,
        outcome.error.empty() ? "null" : json_string(outcome.error).c_str());
    flush_output();
}

// Decodes one stream through a Report; returns false if output was stopped.
Status run_stream(const Options& o, const std::string& name, int channel, bool show_name, bool live,
                  const std::function<Status(const ConvertOptions&, const Sinks&, StreamResult&)>& decode,
                  StreamResult& r) {
    ConvertOptions conv = o.convert;
    conv.channel = channel;
    Report report(o, name, channel, show_name, live);
    const Sinks sinks([&](uint64_t b, char v) { return report.block(b, v); },
                      [&](const karven_rx_event& e) { return report.event(e); });
    const Status st = decode(conv, sinks, r);
    // A stream cut short by a read error is not passed off as complete.
    report.finish(st == Status::ok);
    return st;
}

// Channels to decode: the mix, the one chosen, or each in turn.
std::vector<int> channel_list(const Options& o, int channels) {
    std::vector<int> list;
    if (o.each)
        for (int c = 0; c < channels; ++c) list.push_back(c);
    else
        list.push_back(o.convert.channel);
    return list;
}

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
    for (int ch : channel_list(o, format.channels)) {
        if (!first) {
            if (lseek(in.fd, start, SEEK_SET) < 0) {
                file_error(in.name, std::string("cannot read the channels in turn: ") + std::strerror(errno), outcome);
                break;
            }
            in.src = ByteSource::from_fd(in.fd);
        }
        first = false;
        StreamResult r;
        const Status st = run_stream(o, in.name, ch, show_name, live,
            [&](const ConvertOptions& c, const Sinks& sinks, StreamResult& res) {
                return decode_raw(in.src, format, c, sinks, res, max_bytes);
            }, r);
        if (st == Status::failed) {
            file_error(in.name, r.error, outcome);
            break;
        }
        warnings(in.name, r, o.convert.resample, o.each, ch, outcome);
        if (r.interrupted) break;
    }
}

// A file libsndfile decodes, from a seekable source.
void scan_sndfile(const Options& o, Input& in, Container container, bool show_name, Outcome& outcome) {
    std::string error;
    SF_INFO info{};
    SNDFILE* f;
    {
        QuietStderr quiet;
        f = open_audio(in.src, info, error);
    }
    if (!f) return file_error(in.name, error, outcome);
    const bool claims_more = claims_more_data(container, in.fd, in.src);
    const std::vector<int> channels = channel_list(o, info.channels);
    for (size_t i = 0; i < channels.size(); ++i) {
        if (i > 0 && sf_seek(f, 0, SEEK_SET) < 0) {
            file_error(in.name, "cannot read the channels in turn: not seekable", outcome);
            break;
        }
        StreamResult r;
        const Status st = run_stream(o, in.name, channels[i], show_name, false,
            [&](const ConvertOptions& c, const Sinks& sinks, StreamResult& res) {
                return decode_sndfile(f, info, c, sinks, res, &in.src);
            }, r);
        if (st == Status::ok && !in.src.io_error().empty()) {
            file_error(in.name, "read error: " + in.src.io_error(), outcome);
            break;
        }
        if (st == Status::failed) {
            file_error(in.name, r.error, outcome);
            break;
        }
        if (claims_more && !r.interrupted) r.truncated = true;
        warnings(in.name, r, o.convert.resample, o.each, channels[i], outcome);
        if (r.interrupted) break;
        std::string why;
        if (i == 0 && !r.truncated && decoder_stopped_early(container, info, r.frames, in.src.total_bytes(), why))
            not_whole(in.name, why, outcome);
    }
    sf_close(f);
}

// ---------------------------------------------------------------------------
// Packet captures

// libpcap reads the capture through stdio: a stream over the source, so
// that the bytes sniffed on a pipe are read again.
FILE* open_source_stream(ByteSource& src) {
    cookie_io_functions_t io{};
    io.read = [](void* cookie, char* buf, size_t n) -> ssize_t {
        return static_cast<ssize_t>(static_cast<ByteSource*>(cookie)->read_some(buf, n));
    };
    return fopencookie(&src, "r", io);
}

struct CapturePress {
    char key;
    uint64_t start, duration;
    bool inband;
};

void capture_press(const Options& o, const std::string& head, const std::string& prefix, const CapturePress& p) {
    const double start_s = static_cast<double>(p.start) / KARVEN_RX_SAMPLE_RATE;
    const double ms = static_cast<double>(p.duration) * 1000 / KARVEN_RX_SAMPLE_RATE;
    const char* via = p.inband ? "inband" : "rfc4733";
    if (o.format == Format::jsonl)
        out("%s,\"key\":\"%c\",\"start_s\":%.4f,\"duration_ms\":%.1f,\"via\":\"%s\"}\n", head.c_str(), p.key,
            start_s, ms, via);
    else if (o.format == Format::text)
        out("%s%.3f s  %c  %.1f ms  %s\n", prefix.c_str(), start_s, p.key, ms, via);
}

void capture_summary(const Options& o, const std::string& head, const std::string& prefix, const RtpStream& s,
                     bool decoded, const std::vector<InbandPress>& inband) {
    const auto secs = [](uint64_t samples) { return static_cast<double>(samples) / KARVEN_RX_SAMPLE_RATE; };
    const std::vector<Disagreement> d = decoded ? compare_presses(inband, s.events) : std::vector<Disagreement>{};
    char buf[256];
    if (o.format == Format::jsonl) {
        std::string list;
        for (const Disagreement& x : d) {
            if (!list.empty()) list += ",";
            switch (x.kind) {
            case Disagreement::key:
                std::snprintf(buf, sizeof buf, "{\"kind\":\"key\",\"start_s\":%.4f,\"inband\":\"%c\",\"rfc4733\":\"%c\"}",
                              secs(std::min(x.inband->start, x.event->start)), x.inband->key, x.event->key);
                break;
            case Disagreement::time:
                std::snprintf(buf, sizeof buf,
                              "{\"kind\":\"time\",\"start_s\":%.4f,\"inband\":\"%c\",\"rfc4733\":\"%c\",\"rfc4733_start_s\":%.4f}",
                              secs(x.inband->start), x.inband->key, x.event->key, secs(x.event->start));
                break;
            case Disagreement::inband_only:
                std::snprintf(buf, sizeof buf, "{\"kind\":\"inband_only\",\"start_s\":%.4f,\"inband\":\"%c\"}",
                              secs(x.inband->start), x.inband->key);
                break;
            case Disagreement::rfc4733_only:
                std::snprintf(buf, sizeof buf, "{\"kind\":\"rfc4733_only\",\"start_s\":%.4f,\"rfc4733\":\"%c\"}",
                              secs(x.event->start), x.event->key);
                break;
            }
            list += buf;
        }
        out("%s,\"inband\":%s,\"rfc4733\":%zu,\"disagreements\":[%s]}\n", head.c_str(),
            decoded ? std::to_string(inband.size()).c_str() : "null", s.events.size(), list.c_str());
        return;
    }
    if (o.format != Format::text) return;
    std::string text = prefix + "summary: " +
                       (decoded ? std::to_string(inband.size()) + " inband" : std::string("inband not decoded")) +
                       ", " + std::to_string(s.events.size()) + " rfc4733";
    if (decoded) {
        std::string parts;
        for (const Disagreement& x : d) {
            parts += parts.empty() ? "; disagree: " : "; ";
            switch (x.kind) {
            case Disagreement::key:
                std::snprintf(buf, sizeof buf, "%.3f s key %c inband, %c rfc4733",
                              secs(std::min(x.inband->start, x.event->start)), x.inband->key, x.event->key);
                break;
            case Disagreement::time: {
                const double dt = (secs(x.event->start) - secs(x.inband->start)) * 1000;
                std::snprintf(buf, sizeof buf, "%.3f s %c rfc4733 %.0f ms %s", secs(x.inband->start), x.inband->key,
                              dt < 0 ? -dt : dt, dt < 0 ? "earlier" : "later");
                break;
            }
            case Disagreement::inband_only:
                std::snprintf(buf, sizeof buf, "%.3f s %c inband only", secs(x.inband->start), x.inband->key);
                break;
            case Disagreement::rfc4733_only:
                std::snprintf(buf, sizeof buf, "%.3f s %c rfc4733 only", secs(x.event->start), x.event->key);
                break;
            }
            parts += buf;
        }
        text += parts.empty() ? "; agree" : parts;
    }
    out("%s\n", text.c_str());
}

// Each RTP stream of a capture: a record, its presses in-band and as
// telephone-events in time order, and where the two disagree.
void scan_capture(const Options& o, Input& in, bool show_name, Outcome& outcome) {
    if (o.blocks) return file_error(in.name, "--blocks does not apply to packet captures", outcome);
    FILE* f = open_source_stream(in.src);
    if (!f) return file_error(in.name, std::string("cannot read: ") + std::strerror(errno), outcome);
    CaptureOptions copt;
    copt.event_pt = o.event_pt;
    CaptureResult cr;
    if (!read_capture(f, copt, cr)) return file_error(in.name, cr.error, outcome);
    const std::string file_prefix = show_name ? text_name(in.name) + ": " : "";
    for (size_t i = 0; i < cr.streams.size(); ++i) {
        const RtpStream& s = cr.streams[i];
        const std::string n = std::to_string(i + 1);
        const std::string head = "{\"file\":" + json_string(in.name) + ",\"stream\":" + n;
        const std::string prefix = file_prefix + "stream " + n + ": ";
        char ssrc[16];
        std::snprintf(ssrc, sizeof ssrc, "0x%08x", s.ssrc);
        const char* pt_from = s.event_pt_from_sdp ? "sdp" : o.event_pt_set ? "option" : "default";
        if (o.format == Format::jsonl) {
            out("%s,\"ssrc\":\"%s\",\"src\":%s,\"src_port\":%u,\"dst\":%s,\"dst_port\":%u,\"codec\":%s,"
                "\"payload_type\":%s,\"event_payload_type\":%s,\"event_payload_type_from\":\"%s\",\"packets\":%llu,"
                "\"lost\":%llu,\"duplicates\":%llu,\"reordered\":%llu,\"skipped\":%s}\n",
                head.c_str(), ssrc, json_string(s.src).c_str(), s.sport, json_string(s.dst).c_str(), s.dport,
                json_string(s.codec_name).c_str(), s.payload_type >= 0 ? std::to_string(s.payload_type).c_str() : "null",
                s.event_pt >= 0 ? std::to_string(s.event_pt).c_str() : "null", s.event_pt >= 0 ? pt_from : "sdp",
                static_cast<unsigned long long>(s.packets), static_cast<unsigned long long>(s.lost),
                static_cast<unsigned long long>(s.duplicates), static_cast<unsigned long long>(s.reordered),
                s.skip_reason.empty() ? "null" : json_string(s.skip_reason).c_str());
        } else if (o.format == Format::text) {
            const std::string v6a = s.src.find(':') != std::string::npos ? "[" + s.src + "]" : s.src;
            const std::string v6b = s.dst.find(':') != std::string::npos ? "[" + s.dst + "]" : s.dst;
            std::string events;
            if (s.event_pt >= 0)
                events = ", events as payload type " + std::to_string(s.event_pt) + " (" +
                         (s.event_pt_from_sdp ? "from the SDP" : o.event_pt_set ? "--event-pt" : "the default") + ")";
            if (!s.skip_reason.empty())
                out("%sssrc %s %s:%u -> %s:%u, %s: skipped: %s\n", prefix.c_str(), ssrc, v6a.c_str(), s.sport,
                    v6b.c_str(), s.dport, s.codec_name.c_str(), s.skip_reason.c_str());
            else
                out("%sssrc %s %s:%u -> %s:%u, %s%s, %llu packets, %llu lost\n", prefix.c_str(), ssrc, v6a.c_str(),
                    s.sport, v6b.c_str(), s.dport, s.codec_name.c_str(), events.c_str(),
                    static_cast<unsigned long long>(s.packets), static_cast<unsigned long long>(s.lost));
        }
        // The in-band presses, through the receiver as for any audio.
        const bool decoded = s.codec == Codec::pcmu || s.codec == Codec::pcma;
        std::vector<InbandPress> inband;
        if (decoded) {
            RawFormat raw;
            raw.encoding = s.codec == Codec::pcma ? RawEncoding::alaw : RawEncoding::ulaw;
            StreamResult r;
            const Sinks sinks(BlockSink{}, [&](const karven_rx_event& e) {
                if (e.type == KARVEN_RX_PRESS_END) inband.push_back({e.key, e.start, e.duration});
                return true;
            });
            if (decode_bytes(s.audio.data(), s.audio.size(), &raw, o.convert, sinks, r) == Status::failed)
                return file_error(in.name, "stream " + n + ": " + r.error, outcome);
        }
        std::vector<CapturePress> presses;
        for (const InbandPress& p : inband) presses.push_back({p.key, p.start, p.duration, true});
        for (const RtpEvent& e : s.events) presses.push_back({e.key, e.start, e.duration, false});
        std::stable_sort(presses.begin(), presses.end(),
                         [](const CapturePress& a, const CapturePress& b) { return a.start < b.start; });
        if (o.format == Format::digits) {
            std::string a, b;
            for (const CapturePress& p : presses) (p.inband ? a : b) += p.key;
            out("%s\t%s\t%s\t%s\n", text_name(in.name).c_str(), n.c_str(), a.c_str(), b.c_str());
        }
        for (const CapturePress& p : presses) capture_press(o, head, prefix, p);
        capture_summary(o, head, prefix, s, decoded, inband);
        if (s.gap_clamped)
            err("karven-scan: %s: stream %s: warning: %llu timestamp jump%s of more than %llu s shortened to that\n",
                in.name.c_str(), n.c_str(), static_cast<unsigned long long>(s.gap_clamped), s.gap_clamped == 1 ? "" : "s",
                static_cast<unsigned long long>(copt.max_gap_samples / KARVEN_RX_SAMPLE_RATE));
        if (s.audio_capped)
            not_whole(in.name, "stream " + n + ": more audio than " +
                                   std::to_string(copt.max_stream_samples / KARVEN_RX_SAMPLE_RATE / 3600) +
                                   " hours; the rest was not decoded", outcome);
    }
    flush_output();
    if (cr.truncated) not_whole(in.name, "truncated; decoded what is there", outcome);
    if (stop_requested()) {
        failed();
        outcome.status = "truncated";
        outcome.error = "interrupted by " + signal_name(stop_requested());
    }
}

// One input, whatever it holds.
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
        file_error(name, open_error, outcome);
    } else {
        in.src = ByteSource::from_fd(in.fd);
        const Container c = sniff_source(in.src);
        std::string error;
        StreamHeader header;
        if (o.raw_set) {
            if (c != Container::none)
                err("karven-scan: %s: warning: begins like a%s %s file; decoded as raw %s, as the raw options say\n",
                    name.c_str(),
                    c == Container::aiff || c == Container::au || c == Container::mpeg || c == Container::ogg ||
                            c == Container::rf64
                        ? "n"
                        : "",
                    container_name(c), raw_encoding_name(o.raw.encoding));
            scan_raw(o, in, o.raw, kToTheEnd, show_name, outcome);
        } else if (c == Container::capture) {
            scan_capture(o, in, show_name, outcome);
        } else if (c == Container::none && name == "-") {
            scan_raw(o, in, o.raw, kToTheEnd, show_name, outcome);
        } else if (in.src.seekable()) {
            scan_sndfile(o, in, c, show_name, outcome);
        } else if (c == Container::none) {
            file_error(name, "Format not recognised (on a pipe: WAV, RF64, W64, AIFF, AU, CAF, FLAC, Ogg, MPEG "
                             "audio or a packet capture; raw samples need --raw-format)", outcome);
        } else if (!o.each && streamable_header(in.src, c, header, error)) {
            // Read as it arrives, as raw samples after the header.
            in.src.skip(header.data_offset);
            scan_raw(o, in, header.format, header.data_bytes, show_name, outcome);
        } else if (!in.spool(error)) {
            file_error(name, error, outcome);
        } else {
            // libsndfile must seek in these: from a temporary file.
            scan_sndfile(o, in, c, show_name, outcome);
        }
    }
    status_record(o, name, outcome);
}

// Files decoded on worker threads, each into its own Captured, while the
// main thread writes them out in input order (and decodes stdin itself, in
// its place, as it arrives).  Workers run at most a few files ahead of the
// output, so the captured text stays small.
class Parallel {
public:
    Parallel(const Options& o, bool show_name, unsigned workers)
        : o_(o), show_name_(show_name), slots_(o.inputs.size()), window_(4 * static_cast<size_t>(workers)) {
        for (unsigned w = 0; w < workers; ++w) threads_.emplace_back([this] { work(); });
    }
    ~Parallel() {
        {
            std::lock_guard<std::mutex> lock(m_);
            next_ = slots_.size();
            closing_ = true;  // nothing more is written: no worker waits for room
        }
        wake_.notify_all();
        room_.notify_all();
        for (std::thread& t : threads_) t.join();
    }
    Parallel(const Parallel&) = delete;
    Parallel& operator=(const Parallel&) = delete;

    void run() {
        for (size_t i = 0; i < slots_.size(); ++i) {
            if (stop_requested()) break;
            if (o_.inputs[i] == "-")
                scan_input(o_, "-", show_name_);
            else
                write_out(slots_[i]);
            {
                std::lock_guard<std::mutex> lock(m_);
                printed_ = i + 1;
            }
            wake_.notify_all();
            room_.notify_all();
        }
    }

private:
    // The text a worker has handed over for one input.  A slot holds at most
    // about kSlotBytes: its worker waits until the main thread, writing that
    // input out, takes it.
    static constexpr size_t kSlotBytes = 1024 * 1024;
    struct Slot {
        Captured text;
        bool done = false;
    };

    // Writes the slot's text as its worker hands it over, to the end.
    void write_out(Slot& slot) {
        for (;;) {
            Captured c;
            bool done;
            {
                std::unique_lock<std::mutex> lock(m_);
                done_.wait(lock, [&] { return slot.done || !slot.text.parts.empty(); });
                c.parts = std::move(slot.text.parts);
                c.status = slot.text.status;
                slot.text.parts.clear();
                slot.text.bytes = 0;
                done = slot.done;
            }
            room_.notify_all();
            replay(c);
            if (done) {
                if (c.status) g_status = c.status;
                return;
            }
        }
    }

    // From a worker's Captured: moves its text into the slot, then waits
    // while the slot is full.
    static void spill(void* self, Captured& c) { static_cast<Parallel*>(self)->hand_over(c, false); }

    void hand_over(Captured& c, bool done) {
        Slot& slot = slots_[c_index_of(c)];
        std::unique_lock<std::mutex> lock(m_);
        for (auto& part : c.parts) slot.text.add(part.first, part.second);
        c.parts.clear();
        c.bytes = 0;
        if (done) {
            slot.text.status = c.status;
            slot.done = true;
        }
        done_.notify_all();
        if (!done) room_.wait(lock, [&] { return closing_ || slot.text.bytes < kSlotBytes; });
    }

    size_t c_index_of(const Captured& c) const { return static_cast<size_t>(&c - captures_.data()); }

    void work() {
        for (;;) {
            size_t i;
            {
                std::unique_lock<std::mutex> lock(m_);
                wake_.wait(lock, [&] { return next_ >= slots_.size() || next_ < printed_ + window_; });
                while (next_ < slots_.size() && o_.inputs[next_] == "-") ++next_;  // the main thread's
                if (next_ >= slots_.size()) return;
                i = next_++;
            }
            Captured& c = captures_[i];
            c.spill = &Parallel::spill;
            c.context = this;
            t_capture = &c;
            try {
                scan_input(o_, o_.inputs[i], show_name_);
            } catch (const std::exception& e) {
                Outcome outcome;
                file_error(o_.inputs[i], e.what(), outcome);
                status_record(o_, o_.inputs[i], outcome);
            }
            t_capture = nullptr;
            hand_over(c, true);
        }
    }

    static void replay(const Captured& c) {
        for (const auto& part : c.parts) {
            if (part.first) {
                err("%s", part.second.c_str());
            } else {
                std::fwrite(part.second.data(), 1, part.second.size(), stdout);
                check_output();
            }
        }
        flush_output();
    }

    const Options& o_;
    const bool show_name_;
    std::vector<Slot> slots_;
    std::vector<Captured> captures_ = std::vector<Captured>(slots_.size());  // each worker's, by input
    const size_t window_;
    std::mutex m_;
    std::condition_variable wake_, done_, room_;
    size_t next_ = 0, printed_ = 0;
    bool closing_ = false;
    std::vector<std::thread> threads_;
};

unsigned default_jobs() {
    const unsigned n = std::thread::hardware_concurrency();
    return n ? n : 1;
}

Options parse(int argc, char** argv) {
    enum { RAW_FORMAT = 256, RATE, CHANNELS, CHANNEL, GAIN, FORMAT, BLOCKS, EVENT_PT, SPOOL_MAX, RESAMPLE };
    static const std::vector<option> longopts_list = karven::common::with_press_options({
        {"raw-format", required_argument, nullptr, RAW_FORMAT}, {"rate", required_argument, nullptr, RATE},
        {"channels", required_argument, nullptr, CHANNELS},     {"channel", required_argument, nullptr, CHANNEL},
        {"gain", required_argument, nullptr, GAIN},             {"resample", required_argument, nullptr, RESAMPLE},
        {"format", required_argument, nullptr, FORMAT},         {"blocks", no_argument, nullptr, BLOCKS},
        {"help", no_argument, nullptr, 'h'},                    {"version", no_argument, nullptr, 'V'},
        {"jobs", required_argument, nullptr, 'j'},              {"event-pt", required_argument, nullptr, EVENT_PT},
        {"spool-max", required_argument, nullptr, SPOOL_MAX}});
    const option* const longopts = longopts_list.data();
    Options o;
    o.jobs = default_jobs();
    karven::common::PressOptions press(kProgram);
    opterr = 0;
    int c;
    long n;
    double d;
    const char* const shortopts = ":hVj:";
    while ((c = getopt_long(argc, argv, shortopts, longopts, nullptr)) != -1) {
        switch (c) {
        case 'h':
            std::fputs(karven::common::help_with_press_options(kUsage).c_str(), stdout);
            flush_output();
            std::exit(0);
        case 'V':
            std::printf("karven-scan %s\n", KARVEN_VERSION);
            flush_output();
            std::exit(0);
        case RAW_FORMAT:
            if (!parse_raw_encoding(optarg, o.raw.encoding))
                usage_error(kProgram, "--raw-format: '%s' is not one of %s", optarg, raw_encoding_names());
            o.raw_set = true;
            break;
        case RATE:
            if (!karven::common::parse_int(optarg, kMinRate, kMaxRate, n))
                usage_error(kProgram, "--rate: '%s' is not a sample rate from %d to %d Hz", optarg, kMinRate, kMaxRate);
            o.raw.rate = static_cast<int>(n);
            o.raw_set = true;
            break;
        case CHANNELS:
            if (!karven::common::parse_int(optarg, 1, 1024, n))
                usage_error(kProgram, "--channels: '%s' is not a channel count from 1 to 1024", optarg);
            o.raw.channels = static_cast<int>(n);
            o.raw_set = true;
            break;
        case CHANNEL:
            if (std::strcmp(optarg, "each") == 0) {
                o.each = true;
            } else if (karven::common::parse_int(optarg, 1, 1024, n)) {
                o.each = false;
                o.convert.channel = static_cast<int>(n - 1);
            } else {
                usage_error(kProgram, "--channel: '%s' is neither a channel number (from 1) nor 'each'", optarg);
            }
            break;
        case GAIN:
            if (!karven::common::parse_number(optarg, -100, 100, d))
                usage_error(kProgram, "--gain: '%s' is not a level in dB from -100 to 100", optarg);
            o.convert.gain_db = d;
            break;
        case RESAMPLE:
            if (std::strcmp(optarg, "hq") == 0)
                o.convert.resample = Resample::hq;
            else if (std::strcmp(optarg, "fast") == 0)
                o.convert.resample = Resample::fast;
            else
                usage_error(kProgram, "--resample: '%s' is neither 'hq' nor 'fast'", optarg);
            break;
        case FORMAT:
            if (std::strcmp(optarg, "text") == 0) o.format = Format::text;
            else if (std::strcmp(optarg, "digits") == 0) o.format = Format::digits;
            else if (std::strcmp(optarg, "jsonl") == 0) o.format = Format::jsonl;
            else usage_error(kProgram, "--format: '%s' is not one of text, digits, jsonl", optarg);
            break;
        case BLOCKS:
            o.blocks = true;
            break;
        case EVENT_PT:
            if (!karven::common::parse_int(optarg, 0, 127, n))
                usage_error(kProgram, "--event-pt: '%s' is not an RTP payload type from 0 to 127", optarg);
            o.event_pt = static_cast<int>(n);
            o.event_pt_set = true;
            break;
        case SPOOL_MAX:
            if (!karven::common::parse_int(optarg, 1, 1 << 22, n))
                usage_error(kProgram, "--spool-max: '%s' is not a size in MiB from 1 to 4194304", optarg);
            o.spool_max = static_cast<uint64_t>(n) << 20;
            break;
        case 'j':
            if (!karven::common::parse_int(optarg, 1, 1024, n))
                usage_error(kProgram, "--jobs: '%s' is not a number of files at a time from 1 to 1024", optarg);
            o.jobs = static_cast<unsigned>(n);
            break;
        default:
            if (!press.take(c, optarg, o.convert.receiver))
                karven::common::option_error(kProgram, c, shortopts, longopts, argv);
        }
    }
    press.check(o.convert.receiver);
    for (int i = optind; i < argc; ++i) o.inputs.push_back(argv[i]);
    if (o.inputs.empty()) usage_error(kProgram, "no input files (use '-' for raw samples on stdin)");
    int stdin_count = 0;
    for (const auto& in : o.inputs) stdin_count += in == "-";
    if (stdin_count > 1) usage_error(kProgram, "'-' (stdin) can be given only once");
    if (o.blocks && o.format == Format::digits) usage_error(kProgram, "--blocks cannot be combined with --format digits");
    return o;
}


void on_signal(int sig) { request_stop(sig); }

// SIGINT, SIGTERM and SIGPIPE stop the reading; what was found is reported
// in whole lines, then the program ends with the signal's status.  No
// SA_RESTART: a read waiting on a pipe returns at once.
void catch_signals() {
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGPIPE}) sigaction(sig, &sa, nullptr);
}

// Worker threads leave the signals to the main thread, whose reads they
// must interrupt.
class SignalsBlocked {
public:
    SignalsBlocked() {
        sigset_t set;
        sigemptyset(&set);
        for (int sig : {SIGINT, SIGTERM, SIGPIPE}) sigaddset(&set, sig);
        pthread_sigmask(SIG_BLOCK, &set, &saved_);
    }
    ~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }

private:
    sigset_t saved_;
};

}  // namespace

int main(int argc, char** argv) {
    // A closed pipe shows up as EPIPE on write, handled in check_output().
    catch_signals();
    const Options o = parse(argc, argv);
    const bool show_name = o.inputs.size() > 1;
    const size_t files = static_cast<size_t>(std::count_if(o.inputs.begin(), o.inputs.end(),
                                                           [](const std::string& in) { return in != "-"; }));
    const unsigned workers = static_cast<unsigned>(std::min<size_t>(o.jobs, files));
    if (workers > 1) {
        std::unique_ptr<Parallel> par;
        {
            SignalsBlocked blocked;  // inherited by the workers only
            par = std::make_unique<Parallel>(o, show_name, workers);
        }
        par->run();
    } else {
        for (const auto& name : o.inputs) {
            if (stop_requested()) break;
            scan_input(o, name, show_name);
        }
    }
    flush_output();
    if (const int sig = stop_requested()) return 128 + sig;
    return g_status;
}
