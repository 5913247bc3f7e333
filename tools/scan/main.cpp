// SPDX-License-Identifier: MIT
// karven-scan: finds the DTMF key presses in recordings.
#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cli_util.h"
#include "karven.h"
#include "karven_rx.h"
#include "scan_core.h"

namespace {

constexpr const char* kProgram = "karven-scan";
using karven::common::usage_error;

using namespace karven::scan;

const char* const kUsage =
    "usage: karven-scan [options] FILE...\n"
    "Finds the DTMF key presses in audio files; '-' reads raw samples from stdin.\n"
    "\n"
    "input:\n"
    "  --raw-format FMT   raw input encoding: s8 (default), u8, s16le, s16be,\n"
    "                     s24le, s32le, f32le, f64le, ulaw, alaw\n"
    "  --rate HZ          raw input sample rate (default 8000)\n"
    "  --channels N       raw input channels (default 1)\n"
    "  --channel N|each   decode channel N (from 1), or each channel in turn;\n"
    "                     default: the mix of all channels\n"
    "  --gain DB          level adjustment before conversion to 8 bits (default 0)\n"
    "key presses:\n"
    "  --min-blocks N     a press is the same key in N blocks running (default 2)\n"
    "  --gap-blocks N     it ends after N blocks without it (default 2)\n"
    "output:\n"
    "  --format FMT       text (default): start, key and duration of each press;\n"
    "                     digits: one line per input, NAME<TAB>KEYS;\n"
    "                     jsonl: one JSON object per press\n"
    "  --blocks           every 11.5 ms block's raw verdict instead of presses\n"
    "speed:\n"
    "  -j, --jobs N       decode N files at a time (default: the number of CPUs);\n"
    "                     the output still comes in input order\n"
    "  -h, --help         this help\n"
    "  -V, --version      the version\n"
    "\n"
    "Exit status: 0 on success, 1 if an input could not be read or was truncated,\n"
    "2 for bad usage, 141 if the output was closed before all was written.\n";

enum class Format { text, digits, jsonl };

struct Options {
    RawFormat raw;
    bool raw_set = false;
    bool each = false;
    ConvertOptions convert;  // the receiver's rule and block counts too
    Format format = Format::text;
    bool blocks = false;
    unsigned jobs = 1;
    std::vector<std::string> inputs;
};

int g_status = 0;

// Guards the process's stderr: QuietStderr points it elsewhere for a while,
// and nothing may be written to it meanwhile.
std::mutex g_stderr_mutex;

// What a file decoded on a worker thread would have written, kept until its
// turn comes: pieces of stdout and stderr text in order, and its exit status.
struct Captured {
    std::vector<std::pair<bool, std::string>> parts;  // (stderr?, text)
    int status = 0;

    void add(bool to_stderr, const std::string& text) {
        if (!parts.empty() && parts.back().first == to_stderr)
            parts.back().second += text;
        else
            parts.emplace_back(to_stderr, text);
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

std::string json_string(const std::string& s) {
    std::string r = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            r += '\\';
            r += static_cast<char>(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            r += buf;
        } else {
            r += static_cast<char>(c);
        }
    }
    return r + "\"";
}

// One decoded stream: an input, or one channel of it.
class Report {
public:
    Report(const Options& o, const std::string& name, int channel, bool show_name, bool live)
        : o_(o), name_(name), channel_(channel), live_(live) {
        if (show_name) prefix_ = name;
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
        if (!o_.blocks && e.type == KARVEN_RX_PRESS_END) press(e);
        return true;
    }

    void finish(bool complete) {
        if (o_.format == Format::digits && complete) {
            out("%s", name_.c_str());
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

void file_error(const std::string& name, const std::string& reason) {
    err("karven-scan: %s: %s\n", name.c_str(), reason.c_str());
    failed();
}

void warnings(const std::string& name, const StreamResult& r, bool each, int channel) {
    const std::string where = each ? name + " (channel " + std::to_string(channel + 1) + ")" : name;
    // What a truncated file held is reported, but the input was not whole:
    // the exit status says so.
    if (r.truncated) {
        err("karven-scan: %s: warning: truncated; decoded what is there\n", name.c_str());
        failed();
    }
    if (r.clipped)
        err("karven-scan: %s: warning: %llu sample%s clipped to 8 bits (try a lower --gain)\n", where.c_str(),
            static_cast<unsigned long long>(r.clipped), r.clipped == 1 ? "" : "s");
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

void scan_stdin(const Options& o, bool show_name) {
    const std::string name = "-";
    ByteSource src = ByteSource::from_fd(STDIN_FILENO);
    int spool = -1;
    if (o.each && o.raw.channels > 1 && !src.seekable()) {
        // Each channel in turn needs the input more than once: keep it on disk.
        std::string error;
        spool = spool_to_temp(STDIN_FILENO, error);
        if (spool < 0) return file_error(name, error);
        src = ByteSource::from_fd(spool);
    }
    const int fd = spool >= 0 ? spool : STDIN_FILENO;
    const off_t start = src.seekable() ? lseek(fd, 0, SEEK_CUR) : 0;
    for (int ch : channel_list(o, o.raw.channels)) {
        if (src.seekable() && lseek(fd, start, SEEK_SET) < 0) {
            file_error(name, std::string("cannot read the channels in turn: ") + std::strerror(errno));
            break;
        }
        ByteSource s = ByteSource::from_fd(fd);
        StreamResult r;
        const Status st = run_stream(o, name, ch, show_name, true,
            [&](const ConvertOptions& c, const Sinks& sinks, StreamResult& res) {
                return decode_raw(s, o.raw, c, sinks, res);
            }, r);
        if (st == Status::failed) {
            file_error(name, r.error);
            break;
        }
        warnings(name, r, o.each, ch);
    }
    if (spool >= 0) close(spool);
}

void scan_file(const Options& o, const std::string& name, bool show_name) {
    int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return file_error(name, std::strerror(errno));
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        close(fd);
        return file_error(name, "is a directory");
    }
    if (S_ISREG(st.st_mode) && st.st_size == 0) {
        close(fd);
        return file_error(name, "empty file");
    }
    ByteSource src = ByteSource::from_fd(fd);
    std::string error;
    if (!src.seekable()) {
        // A pipe or device: read it to its end into a temporary file, so that
        // it is decoded as a regular file is (and --channel each works).
        const int spool = spool_to_temp(fd, error);
        close(fd);
        if (spool < 0) return file_error(name, error);
        fd = spool;
        src = ByteSource::from_fd(fd);
    }
    SF_INFO info{};
    SNDFILE* f;
    {
        QuietStderr quiet;
        f = open_audio(src, info, error);
    }
    if (!f) {
        close(fd);
        return file_error(name, error);
    }
    const std::vector<int> channels = channel_list(o, info.channels);
    for (size_t i = 0; i < channels.size(); ++i) {
        if (i > 0 && sf_seek(f, 0, SEEK_SET) < 0) {
            file_error(name, "cannot read the channels in turn: not seekable");
            break;
        }
        StreamResult r;
        const Status st = run_stream(o, name, channels[i], show_name, false,
            [&](const ConvertOptions& c, const Sinks& sinks, StreamResult& res) {
                return decode_sndfile(f, info, c, sinks, res, &src);
            }, r);
        if (st == Status::ok && !src.io_error().empty()) {
            file_error(name, "read error: " + src.io_error());
            break;
        }
        if (st == Status::failed) {
            file_error(name, r.error);
            break;
        }
        warnings(name, r, o.each, channels[i]);
    }
    sf_close(f);
    close(fd);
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
        }
        wake_.notify_all();
        for (std::thread& t : threads_) t.join();
    }
    Parallel(const Parallel&) = delete;
    Parallel& operator=(const Parallel&) = delete;

    void run() {
        for (size_t i = 0; i < slots_.size(); ++i) {
            if (o_.inputs[i] == "-") {
                scan_stdin(o_, show_name_);
            } else {
                Captured c;
                {
                    std::unique_lock<std::mutex> lock(m_);
                    done_.wait(lock, [&] { return slots_[i].done; });
                    c = std::move(slots_[i].result);
                }
                replay(c);
            }
            {
                std::lock_guard<std::mutex> lock(m_);
                printed_ = i + 1;
            }
            wake_.notify_all();
        }
    }

private:
    struct Slot {
        Captured result;
        bool done = false;
    };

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
            Captured c;
            t_capture = &c;
            try {
                scan_file(o_, o_.inputs[i], show_name_);
            } catch (const std::exception& e) {
                file_error(o_.inputs[i], e.what());
            }
            t_capture = nullptr;
            {
                std::lock_guard<std::mutex> lock(m_);
                slots_[i].result = std::move(c);
                slots_[i].done = true;
            }
            done_.notify_all();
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
        if (c.status) g_status = c.status;
    }

    const Options& o_;
    const bool show_name_;
    std::vector<Slot> slots_;
    const size_t window_;
    std::mutex m_;
    std::condition_variable wake_, done_;
    size_t next_ = 0, printed_ = 0;
    std::vector<std::thread> threads_;
};

unsigned default_jobs() {
    const unsigned n = std::thread::hardware_concurrency();
    return n ? n : 1;
}

Options parse(int argc, char** argv) {
    enum { RAW_FORMAT = 256, RATE, CHANNELS, CHANNEL, GAIN, MIN_BLOCKS, GAP_BLOCKS, FORMAT, BLOCKS };
    static const option longopts[] = {
        {"raw-format", required_argument, nullptr, RAW_FORMAT}, {"rate", required_argument, nullptr, RATE},
        {"channels", required_argument, nullptr, CHANNELS},     {"channel", required_argument, nullptr, CHANNEL},
        {"gain", required_argument, nullptr, GAIN},             {"min-blocks", required_argument, nullptr, MIN_BLOCKS},
        {"gap-blocks", required_argument, nullptr, GAP_BLOCKS}, {"format", required_argument, nullptr, FORMAT},
        {"blocks", no_argument, nullptr, BLOCKS},               {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},                 {"jobs", required_argument, nullptr, 'j'},
        {nullptr, 0, nullptr, 0}};
    Options o;
    o.jobs = default_jobs();
    opterr = 0;
    int c;
    long n;
    double d;
    const char* const shortopts = ":hVj:";
    while ((c = getopt_long(argc, argv, shortopts, longopts, nullptr)) != -1) {
        switch (c) {
        case 'h':
            std::fputs(kUsage, stdout);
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
        case MIN_BLOCKS:
        case GAP_BLOCKS:
            if (!karven::common::parse_int(optarg, 1, 1000, n))
                usage_error(kProgram, "%s: '%s' is not a block count from 1 to 1000",
                            c == MIN_BLOCKS ? "--min-blocks" : "--gap-blocks", optarg);
            (c == MIN_BLOCKS ? o.convert.receiver.min_blocks : o.convert.receiver.gap_blocks) = static_cast<int>(n);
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
        case 'j':
            if (!karven::common::parse_int(optarg, 1, 1024, n))
                usage_error(kProgram, "--jobs: '%s' is not a number of files at a time from 1 to 1024", optarg);
            o.jobs = static_cast<unsigned>(n);
            break;
        default:
            karven::common::option_error(kProgram, c, shortopts, argv);
        }
    }
    for (int i = optind; i < argc; ++i) o.inputs.push_back(argv[i]);
    if (o.inputs.empty()) usage_error(kProgram, "no input files (use '-' for raw samples on stdin)");
    int stdin_count = 0;
    for (const auto& in : o.inputs) stdin_count += in == "-";
    if (stdin_count > 1) usage_error(kProgram, "'-' (stdin) can be given only once");
    if (o.raw_set && stdin_count == 0) usage_error(kProgram, "--raw-format, --rate and --channels apply only to '-' (stdin)");
    if (o.blocks && o.format == Format::digits) usage_error(kProgram, "--blocks cannot be combined with --format digits");
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    // A closed pipe shows up as EPIPE on write, handled in check_output().
    std::signal(SIGPIPE, SIG_IGN);
    const Options o = parse(argc, argv);
    const bool show_name = o.inputs.size() > 1;
    const size_t files = static_cast<size_t>(std::count_if(o.inputs.begin(), o.inputs.end(),
                                                           [](const std::string& in) { return in != "-"; }));
    const unsigned workers = static_cast<unsigned>(std::min<size_t>(o.jobs, files));
    if (workers > 1) {
        Parallel(o, show_name, workers).run();
    } else {
        for (const auto& name : o.inputs) {
            if (name == "-")
                scan_stdin(o, show_name);
            else
                scan_file(o, name, show_name);
        }
    }
    flush_output();
    return g_status;
}
