// SPDX-License-Identifier: MIT
// karven-mask: writes a copy of a recording with its key presses removed.
#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli_util.h"
#include "press_options.h"
#include "karven.h"
#include "mask_core.h"
#include "name_escape.h"
#include "scan_core.h"
#include "stream_header.h"

namespace {

constexpr const char* kProgram = "karven-mask";
using karven::common::usage_error;
using namespace karven::mask;

const char* const kUsage =
    "usage: karven-mask [options] IN OUT\n"
    "Writes a copy of the recording IN to OUT in which every DTMF key press that\n"
    "karven-scan finds is replaced, over its whole length plus a margin, by\n"
    "silence or comfort noise.  Everything else is copied sample for sample, in\n"
    "IN's format, encoding, rate and channels.  A lossy IN (MP3, Ogg) is decoded\n"
    "once and written losslessly in the format OUT's extension names (.wav, .flac).\n"
    "\n"
    "masking:\n"
    "  --margin-ms MS     also mask MS before and after each press (default 11.5,\n"
    "                     one block)\n"
    "  --fill KIND        silence (default), or noise: comfort noise at the level\n"
    "                     around the press\n"
    "  --per-channel      find presses in each channel and mask only the channel\n"
    "                     where one was found; default: find them in the mix and\n"
    "                     mask every channel\n"
    "  --seed N           comfort noise seed (default 1)\n"
    "  --report FILE      write one JSON line per masked span: start, end, channel\n"
    "  --report-keys      include each span's key in the report\n"
    "  --in-place         allow OUT to be IN: IN is replaced when the copy is complete\n"
    "detection (as karven-scan):\n"
    "  --gain DB          level adjustment before detection (default 0)\n"
    "  --resample Q       hq (default) or fast: how inputs not at 8000 Hz are\n"
    "                     resampled for detection\n"
    "key presses (as karven-scan):\n"
    "%s"
    "  -h, --help         this help\n"
    "  -V, --version      the version\n"
    "\n"
    "Exit status: 0 on success, 1 if IN could not be read or OUT not written, or\n"
    "IN was truncated (what it holds is masked and written), 2 for bad usage.\n";


struct Options {
    double margin_ms = 1000.0 * KARVEN_BLOCK_SAMPLES / KARVEN_SAMPLE_RATE;
    Fill fill = Fill::silence;
    bool per_channel = false;
    uint32_t seed = 1;
    std::string report;
    bool report_keys = false;
    bool in_place = false;
    karven::scan::ConvertOptions detection;  // gain, resampling and the key-press rule
    std::string in, out;
};

// The temporary output, removed if the program fails or is interrupted.
std::string g_temp;
volatile sig_atomic_t g_temp_live = 0;
char g_temp_signal_copy[PATH_MAX + 1];

void on_signal(int sig) {
    if (g_temp_live) unlink(g_temp_signal_copy);
    signal(sig, SIG_DFL);
    raise(sig);
}

[[noreturn]] void fail(const std::string& name, const std::string& reason) {
    if (!g_temp.empty()) unlink(g_temp.c_str());
    std::fprintf(stderr, "karven-mask: %s: %s\n", name.c_str(), reason.c_str());
    std::exit(1);
}

// A press as the detection found it, in seconds of the input.
struct Found {
    char key;
    int channel;  // -1: the mix
    double start_s, end_s;
};

// Runs karven-scan's input path over the file once per channel asked for.
// Returns the frames read (per channel pass, the same each time); not_whole
// says why the input was not decoded whole, or stays empty.
int64_t detect(karven::scan::AudioFile& file, const Options& o, std::vector<Found>& found, std::string& not_whole) {
    int64_t frames = 0;
    const bool each = o.per_channel && file.info().channels > 1;
    for (int pass_channel : karven::scan::channel_list(file.info().channels, each, karven::scan::kMixChannels)) {
        karven::scan::ConvertOptions conv = o.detection;
        conv.channel = pass_channel;
        const int channel = pass_channel == karven::scan::kMixChannels ? -1 : pass_channel;
        const karven::scan::Sinks sinks(nullptr, [&](const karven_rx_event& e) {
            if (e.type == KARVEN_RX_PRESS_END) {
                const double start = static_cast<double>(e.start) / KARVEN_RX_SAMPLE_RATE;
                const double duration_ms = static_cast<double>(e.duration) * 1000 / KARVEN_RX_SAMPLE_RATE;
                found.push_back({e.key, channel, start, start + duration_ms / 1000});
            }
            return true;
        });
        const karven::scan::ChannelPass pass = file.decode(conv, sinks);
        if (!pass.error.empty()) fail(o.in, pass.error);
        if (not_whole.empty() && pass.result.truncated) not_whole = "truncated";
        if (not_whole.empty() && !pass.stopped_early.empty()) not_whole = pass.stopped_early;
        frames = static_cast<int64_t>(pass.result.frames);
    }
    return frames;
}

// The major format that OUT's extension names, for a lossy input.
int major_for_extension(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return 0;
    std::string ext = path.substr(dot + 1);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    static const struct { const char* ext; int major; } names[] = {
        {"wav", SF_FORMAT_WAV}, {"flac", SF_FORMAT_FLAC}, {"aiff", SF_FORMAT_AIFF}, {"aif", SF_FORMAT_AIFF},
        {"w64", SF_FORMAT_W64}, {"rf64", SF_FORMAT_RF64}, {"caf", SF_FORMAT_CAF},   {"au", SF_FORMAT_AU}};
    for (const auto& n : names)
        if (ext == n.ext) return n.major;
    return 0;
}

const char* lossy_name(int format) {
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_VORBIS: return "Ogg Vorbis";
    case SF_FORMAT_OPUS: return "Ogg Opus";
    default: return "MPEG";
    }
}

// The directory part of a path, for the temporary file beside OUT.
std::string directory_of(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

Options parse(int argc, char** argv) {
    enum { MARGIN = 256, FILL, PER_CHANNEL, SEED, REPORT, REPORT_KEYS, IN_PLACE, GAIN, RESAMPLE };
    static const std::vector<option> longopts_list = karven::common::with_press_options({
        {"margin-ms", required_argument, nullptr, MARGIN},    {"fill", required_argument, nullptr, FILL},
        {"per-channel", no_argument, nullptr, PER_CHANNEL},    {"seed", required_argument, nullptr, SEED},
        {"report", required_argument, nullptr, REPORT},        {"report-keys", no_argument, nullptr, REPORT_KEYS},
        {"in-place", no_argument, nullptr, IN_PLACE},          {"gain", required_argument, nullptr, GAIN},
        {"resample", required_argument, nullptr, RESAMPLE},    {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'}});
    const option* const longopts = longopts_list.data();
    karven::common::PressOptions press(kProgram);
    Options o;
    opterr = 0;
    int c;
    long long n;
    double d;
    const char* const shortopts = ":hV";
    while ((c = getopt_long(argc, argv, shortopts, longopts, nullptr)) != -1) {
        switch (c) {
        case 'h': std::fputs(karven::common::help_with_press_options(kUsage).c_str(), stdout); std::exit(std::fflush(stdout) ? 1 : 0);
        case 'V': std::printf("karven-mask %s\n", KARVEN_VERSION); std::exit(std::fflush(stdout) ? 1 : 0);
        case MARGIN:
            if (!karven::common::parse_number(optarg, 0, 10000, d))
                usage_error(kProgram, "--margin-ms: '%s' is not a length in ms from 0 to 10000", optarg);
            o.margin_ms = d;
            break;
        case FILL:
            if (std::strcmp(optarg, "silence") == 0) o.fill = Fill::silence;
            else if (std::strcmp(optarg, "noise") == 0) o.fill = Fill::noise;
            else usage_error(kProgram, "--fill: '%s' is not one of silence, noise", optarg);
            break;
        case PER_CHANNEL: o.per_channel = true; break;
        case SEED: {
            char* end = nullptr;
            errno = 0;
            n = std::strtoll(optarg, &end, 10);
            if (!*optarg || *end || errno || n < 0 || n > 4294967295LL)
                usage_error(kProgram, "--seed: '%s' is not a number from 0 to 4294967295", optarg);
            o.seed = static_cast<uint32_t>(n);
            break;
        }
        case REPORT:
            if (!*optarg) usage_error(kProgram, "--report: empty file name");
            o.report = optarg;
            break;
        case REPORT_KEYS: o.report_keys = true; break;
        case IN_PLACE: o.in_place = true; break;
        case GAIN:
            if (!karven::common::parse_number(optarg, -100, 100, d))
                usage_error(kProgram, "--gain: '%s' is not a level in dB from -100 to 100", optarg);
            o.detection.gain_db = d;
            break;
        case RESAMPLE:
            if (std::strcmp(optarg, "hq") == 0) o.detection.resample = karven::scan::Resample::hq;
            else if (std::strcmp(optarg, "fast") == 0) o.detection.resample = karven::scan::Resample::fast;
            else usage_error(kProgram, "--resample: '%s' is neither 'hq' nor 'fast'", optarg);
            break;
        default:
            if (!press.take(c, optarg, o.detection.receiver))
                karven::common::option_error(kProgram, c, shortopts, longopts, argv);
        }
    }
    press.check(o.detection.receiver);
    if (argc - optind != 2) usage_error(kProgram, "give IN and OUT (got %d file names)", argc - optind);
    o.in = argv[optind];
    o.out = argv[optind + 1];
    if (o.in == "-" || o.out == "-") usage_error(kProgram, "IN and OUT must be files, not '-'");
    if (o.report_keys && o.report.empty()) usage_error(kProgram, "--report-keys needs --report FILE");
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = parse(argc, argv);

    const int fd = open(o.in.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail(o.in, std::strerror(errno));
    struct stat in_st {};
    if (fstat(fd, &in_st) != 0) fail(o.in, std::string("cannot stat: ") + std::strerror(errno));
    if (S_ISDIR(in_st.st_mode)) fail(o.in, "is a directory");
    if (!S_ISREG(in_st.st_mode)) fail(o.in, "not a regular file (masking reads the input twice)");
    if (in_st.st_size == 0) fail(o.in, "empty file");

    struct stat out_st {};
    const bool same = stat(o.out.c_str(), &out_st) == 0 && out_st.st_dev == in_st.st_dev && out_st.st_ino == in_st.st_ino;
    if (same && !o.in_place) usage_error(kProgram, "OUT is IN (%s): give --in-place to replace it", o.in.c_str());
    if (!same && o.in_place) usage_error(kProgram, "--in-place: OUT (%s) is not IN (%s)", o.out.c_str(), o.in.c_str());
    if (stat(o.out.c_str(), &out_st) == 0 && S_ISDIR(out_st.st_mode)) fail(o.out, "is a directory");

    karven::scan::ByteSource src = karven::scan::ByteSource::from_fd(fd);
    karven::scan::AudioFile file;
    std::string error;
    if (!file.open(src, fd, karven::scan::sniff_source(src), error)) fail(o.in, error);
    SNDFILE* const in = file.sndfile();
    const SF_INFO& info = file.info();

    std::vector<Found> found;
    std::string not_whole;
    const int64_t frames = detect(file, o, found, not_whole);

    // The spans in input frames: the press and the margin on both sides.
    std::vector<Span> press_spans;
    const double margin_s = o.margin_ms / 1000;
    for (const Found& p : found) {
        Span s;
        s.first = std::max<int64_t>(0, static_cast<int64_t>(std::floor((p.start_s - margin_s) * info.samplerate)));
        s.end = std::min(frames, static_cast<int64_t>(std::ceil((p.end_s + margin_s) * info.samplerate)));
        s.channel = p.channel;
        press_spans.push_back(s);
    }
    const std::vector<Span> spans = normalize_spans(press_spans, frames);

    SF_INFO out_info = info;
    out_info.frames = 0;
    if (is_lossy(info.format)) {
        const int major = major_for_extension(o.out);
        if (!major)
            usage_error(kProgram, "%s is lossy (%s): name a lossless output (.wav, .flac, ...); lossy is not encoded over lossy",
                        o.in.c_str(), lossy_name(info.format));
        out_info.format = major | lossless_subtype_for(major);
        std::fprintf(stderr, "karven-mask: %s: note: lossy input (%s) decoded once and written losslessly to %s\n",
                     o.in.c_str(), lossy_name(info.format), o.out.c_str());
    }

    // Written beside OUT under a short temporary name, then renamed over it.
    std::string tmpl = directory_of(o.out) + "/.karven-mask.XXXXXX";
    if (tmpl.size() > PATH_MAX) fail(o.out, "path too long");
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back(0);
    std::strcpy(g_temp_signal_copy, name.data());
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) std::signal(sig, on_signal);
    const int out_fd = mkstemp(name.data());
    if (out_fd < 0) fail(o.out, std::string("cannot create a file beside it: ") + std::strerror(errno));
    g_temp = name.data();
    std::strcpy(g_temp_signal_copy, name.data());
    g_temp_live = 1;
    if (o.in_place) {
        fchmod(out_fd, in_st.st_mode & 07777);
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        fchmod(out_fd, 0666 & ~mask);
    }
    SNDFILE* out = sf_open_fd(out_fd, SFM_WRITE, &out_info, SF_TRUE);
    if (!out) fail(o.out, std::string("cannot write this format: ") + sf_strerror(nullptr));

    CopyResult r;
    if (!copy_masked(in, info, out, out_info, spans, o.fill, o.seed, frames, r)) {
        sf_close(out);
        fail(o.out, r.error);
    }
    if (r.frames != frames && not_whole.empty()) not_whole = "truncated";
    sf_write_sync(out);
    if (sf_error(out) != SF_ERR_NO_ERROR) {
        const std::string why = sf_strerror(out);
        sf_close(out);
        fail(o.out, "write error: " + why);
    }
    if (sf_close(out) != 0) fail(o.out, "write error on close");

    if (!o.report.empty()) {
        FILE* rep = std::fopen(o.report.c_str(), "w");
        if (!rep) fail(o.report, std::strerror(errno));
        // One line per press: the frames masked for it; keys only when asked for.
        for (size_t i = 0; i < found.size(); ++i) {
            const Span& sp = press_spans[i];
            std::fprintf(rep, "{\"file\":%s,\"start_s\":%.6f,\"end_s\":%.6f,\"channel\":%s", karven::scan::json_string(o.in).c_str(),
                         static_cast<double>(sp.first) / info.samplerate, static_cast<double>(sp.end) / info.samplerate,
                         sp.channel < 0 ? "null" : std::to_string(sp.channel + 1).c_str());
            if (o.report_keys) std::fprintf(rep, ",\"key\":\"%c\"", found[i].key);
            std::fputs("}\n", rep);
        }
        if (std::fclose(rep) != 0) fail(o.report, "write error");
    }

    if (rename(g_temp.c_str(), o.out.c_str()) != 0)
        fail(o.out, std::string("cannot rename into place: ") + std::strerror(errno));
    g_temp_live = 0;
    g_temp.clear();
    if (!not_whole.empty()) {
        std::fprintf(stderr, "karven-mask: %s: warning: %s; masked and wrote what is there\n", o.in.c_str(),
                     not_whole.c_str());
        return 1;
    }
    return 0;
}
