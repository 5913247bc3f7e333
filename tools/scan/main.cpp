// SPDX-License-Identifier: MIT
// karven-scan: finds the DTMF key presses in recordings.  This file reads
// the options, catches the signals and runs the inputs, in turn or on a
// pool of worker threads; inputs.cpp reads each input, report.cpp writes
// what it held, output.cpp puts the text out in input order.
#include <getopt.h>
#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <sstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cli_util.h"
#include "inputs.h"
#include "karven.h"
#include "options.h"
#include "output.h"
#include "press_options.h"
#include "report.h"

namespace {

constexpr const char* kProgram = "karven-scan";
using karven::common::usage_error;

using namespace karven::scan;

// The help text; %s stands for the key-press options (press_options.h).
const char* const kUsage =
    "usage: karven-scan [options] FILE...\n"
    "Finds the DTMF key presses in audio files (what libsndfile reads; M4A/MP4,\n"
    "AMR, WMA, Matroska and videos through FFmpeg's libraries) and in the RTP\n"
    "streams of packet captures (pcap, pcapng).  '-' reads stdin: a WAV, FLAC,\n"
    "Ogg, MP3, AAC, ... stream or a capture, found by its first bytes; raw\n"
    "samples only with --raw-format.\n"
    "\n"
    "input:\n"
    "  --raw-format FMT   decode the input as raw samples of this encoding:\n"
    "                     s8, u8, s16le, s16be, s24le, s32le, f32le, f64le,\n"
    "                     ulaw, alaw (--rate or --channels alone imply s8)\n"
    "  --rate HZ          raw input sample rate (default 8000)\n"
    "  --channels N       raw input channels (default 1)\n"
    "  --channel N|each   decode channel N (from 1), or each channel in turn;\n"
    "                     default: the mix of all channels\n"
    "  --gain DB          level adjustment before conversion to 8 bits (default 0)\n"
    "  --resample Q       live (default), hq or min-delay: how inputs not at\n"
    "                     8000 Hz are resampled; live has little delay, hq\n"
    "                     (libsoxr's high quality) gives the presses of\n"
    "                     karven-scan before 1.1, min-delay (the receiver's own\n"
    "                     filter, no libsoxr) the least delay\n"
    "                     (fast: deprecated, means live)\n"
    "  --stream N         decode the container's stream N (from 0, as ffprobe\n"
    "                     numbers them; FFmpeg's containers): default, the first\n"
    "                     audio stream\n"
    "  --event-pt N       payload type of RFC 4733 telephone-events in captures\n"
    "                     without SIP/SDP for the stream (default 101)\n"
    "  --sdp FILE         an SDP body (as an RTP sender without SIP writes one)\n"
    "                     naming the payload types of a capture's streams; may\n"
    "                     be given more than once\n"
    "  --interface IFACE  capture live on IFACE instead of reading files, until\n"
    "                     SIGINT or SIGTERM (needs the capability to capture)\n"
    "  --filter BPF       with --interface: capture only what this libpcap\n"
    "                     filter expression passes (e.g. 'udp or tcp port 5060')\n"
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
    "  -q, --quiet        errors only on stderr, no warnings (the exit status\n"
    "                     still says when an input was not decoded whole)\n"
    "  -v, --verbose      also name each input's format, reader, rate, channels\n"
    "                     and resampling on stderr\n"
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
            write_captured(c);
            if (done) {
                if (c.status) failed();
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
            capture_output(&c);
            try {
                scan_input(o_, o_.inputs[i], show_name_);
            } catch (const std::exception& e) {
                Outcome outcome;
                file_error(o_.inputs[i], e.what(), outcome);
                status_record(o_, o_.inputs[i], outcome);
            }
            capture_output(nullptr);
            hand_over(c, true);
        }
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
    enum { RAW_FORMAT = 256, RATE, CHANNELS, CHANNEL, GAIN, FORMAT, BLOCKS, EVENT_PT, SPOOL_MAX, RESAMPLE, STREAM, SDP,
           INTERFACE, FILTER };
    static const std::vector<option> longopts_list = karven::common::with_press_options({
        {"raw-format", required_argument, nullptr, RAW_FORMAT}, {"rate", required_argument, nullptr, RATE},
        {"channels", required_argument, nullptr, CHANNELS},     {"channel", required_argument, nullptr, CHANNEL},
        {"gain", required_argument, nullptr, GAIN},             {"resample", required_argument, nullptr, RESAMPLE},
        {"format", required_argument, nullptr, FORMAT},         {"blocks", no_argument, nullptr, BLOCKS},
        {"help", no_argument, nullptr, 'h'},                    {"version", no_argument, nullptr, 'V'},
        {"jobs", required_argument, nullptr, 'j'},              {"event-pt", required_argument, nullptr, EVENT_PT},
        {"spool-max", required_argument, nullptr, SPOOL_MAX},   {"stream", required_argument, nullptr, STREAM},
        {"quiet", no_argument, nullptr, 'q'},                   {"verbose", no_argument, nullptr, 'v'},
        {"sdp", required_argument, nullptr, SDP},               {"interface", required_argument, nullptr, INTERFACE},
        {"filter", required_argument, nullptr, FILTER}});
    const option* const longopts = longopts_list.data();
    Options o;
    o.jobs = default_jobs();
    karven::common::PressOptions press(kProgram);
    opterr = 0;
    int c;
    long n;
    double d;
    bool deprecated;
    const char* const shortopts = ":hVj:qv";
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
            if (!karven::scan::parse_resample(optarg, o.convert.resample, deprecated))
                usage_error(kProgram, "--resample: '%s' is not 'live', 'hq' or 'min-delay'", optarg);
            if (deprecated)
                std::fprintf(stderr, "%s: warning: --resample fast is deprecated; it now means live, the default\n",
                             kProgram);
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
        case SDP: {
            std::ifstream f(optarg, std::ios::binary);
            std::ostringstream body;
            body << f.rdbuf();
            if (!f || body.str().empty())
                usage_error(kProgram, "--sdp: cannot read '%s'%s", optarg, f ? " (empty)" : "");
            o.sdp.push_back(body.str());
            break;
        }
        case INTERFACE:
            o.interface = optarg;
            break;
        case FILTER:
            o.filter = optarg;
            break;
        case SPOOL_MAX:
            if (!karven::common::parse_int(optarg, 1, 1 << 22, n))
                usage_error(kProgram, "--spool-max: '%s' is not a size in MiB from 1 to 4194304", optarg);
            o.spool_max = static_cast<uint64_t>(n) << 20;
            break;
        case STREAM:
            if (!karven::common::parse_int(optarg, 0, 65535, n))
                usage_error(kProgram, "--stream: '%s' is not a stream number from 0 to 65535", optarg);
            o.stream = static_cast<int>(n);
            break;
        case 'q':
            set_verbosity(Verbosity::quiet);
            break;
        case 'v':
            set_verbosity(Verbosity::verbose);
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
    if (!o.filter.empty() && o.interface.empty()) usage_error(kProgram, "--filter needs --interface");
    if (!o.interface.empty()) {
        if (!o.inputs.empty()) usage_error(kProgram, "--interface captures live: no input files with it");
        if (o.blocks) usage_error(kProgram, "--blocks does not apply to packet captures");
        return o;
    }
    if (o.inputs.empty()) usage_error(kProgram, "no input files (use '-' for stdin)");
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
    if (!o.interface.empty()) {
        // A signal is how a live capture ends: not a failure.
        scan_interface(o);
        flush_output();
        return exit_status();
    }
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
    return exit_status();
}
