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

#include "capture/capture_scan.h"
#include "capture_mask.h"
#include "capture_records.h"
#include "cli_util.h"
#include "press_options.h"
#include "karven.h"
#include "mask_core.h"
#include "live.h"
#include "output.h"
#include "paths.h"
#include "name_escape.h"
#include "scan_core.h"
#include "stream_header.h"

namespace {

constexpr const char* kProgram = "karven-mask";
using karven::common::usage_error;
using namespace karven::mask;

const char* const kUsage =
    "usage: karven-mask [options] IN OUT\n"
    "       karven-mask [options] [--raw-format FMT --channels N] - -\n"
    "Writes a copy of the recording IN to OUT in which every DTMF key press that\n"
    "karven-scan finds is replaced, over its whole length plus a margin, by\n"
    "silence or comfort noise.  Everything else is copied sample for sample, in\n"
    "IN's format, encoding, rate and channels.  A lossy IN (MP3, Ogg) is decoded\n"
    "once and written losslessly in the format OUT's extension names (.wav, .flac).\n"
    "With '-' '-' it masks a live stream from stdin to stdout as it flows, through\n"
    "a fixed delay (60 ms at the defaults; 34.5 ms with --rule raw).\n"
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
    "                     (through its symbolic links: a link stays a link)\n"
    "  --hard-links       allow a target with more than one name (hard links): it\n"
    "                     is overwritten in place, so that every name sees the\n"
    "                     masked data; without it such a target is refused\n"
    "  --partial          if IN is truncated, still write what it holds, masked,\n"
    "                     to OUT (exit status 1); without it OUT is left alone\n"
    "packet captures (pcap, pcapng):\n"
    "  --allow-unmasked   write OUT even when a stream's audio cannot be masked\n"
    "                     (a codec other than PCMU or PCMA, audio in IP\n"
    "                     fragments); each is still named in a warning\n"
    "live stream ('-' '-'):\n"
    "  --raw-format FMT   raw samples of this encoding: s8, u8, s16le, s16be, s24le,\n"
    "                     s32le, f32le, f64le, ulaw, alaw; default: a WAV stream\n"
    "                     (its header passed on as it is), else s8\n"
    "  --rate HZ          raw samples' rate (default 8000): 8000 to 192000, or 4000,\n"
    "                     5512, 6000, 7350; a WAV stream's comes from its header\n"
    "  --channels N       raw channels (default 1); presses are found in the mix\n"
    "                     and masked in every channel\n"
    "detection (as karven-scan):\n"
    "  --gain DB          level adjustment before detection (default 0)\n"
    "  --resample Q       live (default), hq or min-delay: how files not at\n"
    "                     8000 Hz are resampled for detection, as karven-scan's\n"
    "                     --resample (a live stream always takes min-delay)\n"
    "key presses (as karven-scan):\n"
    "%s"
    "output:\n"
    "  -q, --quiet        errors only on stderr, no warnings or notes (the exit\n"
    "                     status still says when IN was truncated)\n"
    "  -v, --verbose      also name IN's format, rate, channels, reader and\n"
    "                     resampling on stderr\n"
    "  -h, --help         this help\n"
    "  -V, --version      the version\n"
    "\n"
    "OUT may be a symbolic link: the file it leads to gets the masked data, and\n"
    "an existing file keeps its mode, owner, group, ACLs and extended attributes.\n"
    "\n"
    "A packet capture IN (pcap or pcapng) is copied byte for byte but for the key\n"
    "tones in G.711 RTP payloads, the keys of RFC 4733 telephone-events (also in\n"
    "RFC 2198) and the digits of SIP INFO requests; --report gives each per stream.\n"
    "\n"
    "Exit status: 0 on success, 1 if IN could not be read, was truncated (OUT is\n"
    "then left alone unless --partial is given), held audio that could not be\n"
    "masked (unless --allow-unmasked) or OUT not written, 2 for bad usage.\n";


struct Options {
    double margin_ms = 1000.0 * KARVEN_BLOCK_SAMPLES / KARVEN_SAMPLE_RATE;
    Fill fill = Fill::silence;
    bool per_channel = false;
    uint32_t seed = 1;
    std::string report;
    bool report_keys = false;
    bool in_place = false;
    bool hard_links = false;
    bool partial = false;
    bool allow_unmasked = false;
    // The live stream's format ('-' '-').
    bool raw = false;
    karven::scan::RawEncoding encoding = karven::scan::RawEncoding::s8;
    int rate = 8000, channels = 1;
    bool live_format_given = false;
    int verbosity = 1;  // 0 -q, 1, 2 -v
    karven::scan::ConvertOptions detection;  // gain, resampling and the key-press rule
    std::string in, out;
};

// The temporary output, removed if the program fails or is interrupted.
TempFile g_temp;

[[noreturn]] void fail(const std::string& name, const std::string& reason) {
    g_temp.remove();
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

// Whether a name ends in .pcap.gz or .pcapng.gz (a gzipped audio file is
// no capture, and is left to the audio route's error).
bool is_capture_name(const std::string& name) {
    for (const char* ext : {".pcap.gz", ".pcapng.gz", ".cap.gz"}) {
        const size_t n = std::strlen(ext);
        if (name.size() > n && name.compare(name.size() - n, n, ext) == 0) return true;
    }
    return false;
}

// A capture: its presses found per stream (capture_mask.h), its bytes
// copied to a temporary beside OUT with them removed, put in OUT's place.
int mask_capture(const Options& o, int fd, const Target& target) {
    if (o.per_channel) usage_error(kProgram, "--per-channel is for audio files (%s is a packet capture)", o.in.c_str());
    CaptureMaskOptions co;
    co.detection = o.detection;
    co.margin_ms = o.margin_ms;
    co.fill = o.fill;
    co.seed = o.seed;
    CaptureMask mask(co);
    std::string why;
    if (!mask.detect(fd, why)) fail(o.in, why);
    const karven::scan::CaptureRead& rd = mask.read();
    if (!rd.stopped.empty()) fail(o.in, "libpcap stopped reading: " + rd.stopped + "; OUT is left alone");
    if (rd.truncated && !o.partial)
        fail(o.in, "truncated after " + std::to_string(rd.packets) +
                       " packets; OUT is left alone (--partial writes the masked packets before the cut)");
    for (const std::string& u : mask.unmasked())
        std::fprintf(stderr, "karven-mask: %s: warning: %s\n", o.in.c_str(), u.c_str());
    if (!mask.unmasked().empty() && !o.allow_unmasked)
        fail(o.in, "not all of it can be masked (above); OUT is left alone (--allow-unmasked writes it)");

    const std::string out_dir = directory_of(target.path);
    remove_stale_temporaries(out_dir);
    if (!g_temp.create(out_dir, why)) fail(o.out, why);
    if (!g_temp.take_attributes(target, why)) fail(o.out, why);
    CopiedCapture copied;
    const bool cut = !mask.write(fd, g_temp.fd(), copied) && copied.truncated && o.partial;
    if (!copied.error.empty() && !cut) fail(copied.input_at_fault ? o.in : o.out, copied.error);
    if (copied.packets != rd.packets)
        fail(o.in, "holds " + std::to_string(copied.packets) + " packets where libpcap read " +
                       std::to_string(rd.packets) + "; OUT is left alone");
    close(fd);

    if (!o.report.empty()) {
        FILE* rep = std::fopen(o.report.c_str(), "w");
        if (!rep) fail(o.report, std::strerror(errno));
        // One line per press removed, by capture time.
        const auto secs = [](int64_t s) { return static_cast<double>(s) / KARVEN_RX_SAMPLE_RATE; };
        for (const MaskedSpan& m : mask.spans()) {
            char ssrc[16];
            std::snprintf(ssrc, sizeof ssrc, "\"0x%08x\"", m.ssrc);
            std::fprintf(rep, "{\"file\":%s,\"stream\":%s,\"ssrc\":%s,\"via\":\"%s\",", karven::scan::json_string(o.in).c_str(),
                         m.stream ? std::to_string(m.stream).c_str() : "null", m.stream ? ssrc : "null", m.via);
            if (m.first >= 0) std::fprintf(rep, "\"start_s\":%.6f,\"end_s\":%.6f,", secs(m.first), secs(m.end));
            else std::fputs("\"start_s\":null,\"end_s\":null,", rep);
            std::fprintf(rep, "\"time\":\"%s\",\"end_time\":\"%s\",\"call_id\":%s",
                         karven::scan::iso_time(m.time_s).c_str(), karven::scan::iso_time(m.end_time_s).c_str(),
                         m.call_id.empty() ? "null" : karven::scan::json_string(m.call_id).c_str());
            if (o.report_keys) std::fprintf(rep, ",\"key\":\"%c\"", m.key);
            std::fputs("}\n", rep);
        }
        if (std::fclose(rep) != 0) fail(o.report, "write error");
    }

    if (!g_temp.install(target, o.hard_links, why)) fail(o.out, why);
    if (cut) {
        std::fprintf(stderr, "karven-mask: %s: warning: truncated; OUT holds its first %ju packets, masked (--partial)\n",
                     o.in.c_str(), static_cast<uintmax_t>(copied.packets));
        return 1;
    }
    return 0;
}

Options parse(int argc, char** argv) {
    enum { MARGIN = 256, FILL, PER_CHANNEL, SEED, REPORT, REPORT_KEYS, IN_PLACE, GAIN, RESAMPLE, HARD_LINKS, PARTIAL, RAW_FORMAT, RATE, CHANNELS, ALLOW_UNMASKED };
    static const std::vector<option> longopts_list = karven::common::with_press_options({
        {"margin-ms", required_argument, nullptr, MARGIN},    {"fill", required_argument, nullptr, FILL},
        {"per-channel", no_argument, nullptr, PER_CHANNEL},    {"seed", required_argument, nullptr, SEED},
        {"report", required_argument, nullptr, REPORT},        {"report-keys", no_argument, nullptr, REPORT_KEYS},
        {"in-place", no_argument, nullptr, IN_PLACE},          {"gain", required_argument, nullptr, GAIN},
        {"resample", required_argument, nullptr, RESAMPLE},    {"hard-links", no_argument, nullptr, HARD_LINKS},
        {"partial", no_argument, nullptr, PARTIAL},            {"raw-format", required_argument, nullptr, RAW_FORMAT},
        {"rate", required_argument, nullptr, RATE},            {"channels", required_argument, nullptr, CHANNELS},
        {"allow-unmasked", no_argument, nullptr, ALLOW_UNMASKED},
        {"help", no_argument, nullptr, 'h'},              {"version", no_argument, nullptr, 'V'},
        {"quiet", no_argument, nullptr, 'q'},             {"verbose", no_argument, nullptr, 'v'}});
    const option* const longopts = longopts_list.data();
    karven::common::PressOptions press(kProgram);
    Options o;
    opterr = 0;
    int c;
    long long n;
    double d;
    bool deprecated;
    const char* const shortopts = ":hVqv";
    while ((c = getopt_long(argc, argv, shortopts, longopts, nullptr)) != -1) {
        switch (c) {
        case 'h': std::fputs(karven::common::help_with_press_options(kUsage).c_str(), stdout); std::exit(std::fflush(stdout) ? 1 : 0);
        case 'V': std::printf("karven-mask %s\n", KARVEN_VERSION); std::exit(std::fflush(stdout) ? 1 : 0);
        case 'q': o.verbosity = 0; break;
        case 'v': o.verbosity = 2; break;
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
        case HARD_LINKS: o.hard_links = true; break;
        case PARTIAL: o.partial = true; break;
        case ALLOW_UNMASKED: o.allow_unmasked = true; break;
        case RAW_FORMAT:
            if (!karven::scan::parse_raw_encoding(optarg, o.encoding))
                usage_error(kProgram, "--raw-format: '%s' is not one of %s", optarg, karven::scan::raw_encoding_names());
            o.raw = o.live_format_given = true;
            break;
        case RATE:
            if (!karven::common::parse_number(optarg, 1, 1000000, d) || d != std::floor(d))
                usage_error(kProgram, "--rate: '%s' is not a sample rate in Hz", optarg);
            o.rate = static_cast<int>(d);
            o.live_format_given = true;
            break;
        case CHANNELS:
            if (!karven::common::parse_number(optarg, 1, 1024, d) || d != std::floor(d))
                usage_error(kProgram, "--channels: '%s' is not a channel count from 1 to 1024", optarg);
            o.channels = static_cast<int>(d);
            o.live_format_given = true;
            break;
        case GAIN:
            if (!karven::common::parse_number(optarg, -100, 100, d))
                usage_error(kProgram, "--gain: '%s' is not a level in dB from -100 to 100", optarg);
            o.detection.gain_db = d;
            break;
        case RESAMPLE:
            if (!karven::scan::parse_resample(optarg, o.detection.resample, deprecated))
                usage_error(kProgram, "--resample: '%s' is not 'live', 'hq' or 'min-delay'", optarg);
            if (deprecated)
                std::fprintf(stderr, "%s: warning: --resample fast is deprecated; it now means live, the default\n",
                             kProgram);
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
    const bool live = o.in == "-" && o.out == "-";
    if (!live && (o.in == "-" || o.out == "-"))
        usage_error(kProgram, "IN and OUT are both files, or both '-' for a live stream");
    if (live && (!o.report.empty() || o.in_place || o.per_channel || o.partial || o.hard_links || o.allow_unmasked))
        usage_error(kProgram, "a live stream ('-' '-') takes no --report, --in-place, --per-channel, --partial, "
                              "--hard-links or --allow-unmasked");
    if (!live && o.live_format_given) usage_error(kProgram, "--raw-format, --rate and --channels are for a live stream ('-' '-')");
    if (o.report_keys && o.report.empty()) usage_error(kProgram, "--report-keys needs --report FILE");
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = parse(argc, argv);
    if (o.in == "-") {
        LiveOptions live;
        live.raw = o.raw;
        live.encoding = o.encoding;
        live.rate = o.rate;
        live.channels = o.channels;
        live.margin_ms = o.margin_ms;
        live.fill = o.fill;
        live.seed = o.seed;
        live.gain_db = o.detection.gain_db;
        live.receiver = o.detection.receiver;
        return run_live(live, kProgram);
    }

    const int fd = open(o.in.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail(o.in, std::strerror(errno));
    struct stat in_st {};
    if (fstat(fd, &in_st) != 0) fail(o.in, std::string("cannot stat: ") + std::strerror(errno));
    if (S_ISDIR(in_st.st_mode)) fail(o.in, "is a directory");
    if (!S_ISREG(in_st.st_mode)) fail(o.in, "not a regular file (masking reads the input twice)");
    if (in_st.st_size == 0) fail(o.in, "empty file");

    // OUT's links followed: the file that gets the masked data.
    Target target;
    std::string why;
    if (!resolve_target(o.out, target, why)) fail(o.out, why);
    const bool same = target.exists && target.st.st_dev == in_st.st_dev && target.st.st_ino == in_st.st_ino;
    if (same && !o.in_place) usage_error(kProgram, "OUT is IN (%s): give --in-place to replace it", o.in.c_str());
    if (!same && o.in_place) usage_error(kProgram, "--in-place: OUT (%s) is not IN (%s)", o.out.c_str(), o.in.c_str());
    if (target.exists && S_ISDIR(target.st.st_mode)) fail(o.out, "is a directory");
    if (target.exists && !S_ISREG(target.st.st_mode)) fail(o.out, "not a regular file");
    if (target.exists && target.st.st_nlink > 1 && !o.hard_links)
        usage_error(kProgram,
                    "%s has %ju names (hard links): replacing it would leave the others on the %s data; give "
                    "--hard-links to overwrite it in place",
                    o.out.c_str(), static_cast<uintmax_t>(target.st.st_nlink), same ? "unmasked" : "old");
    if (!o.report.empty() && (same_file(o.report, o.in) || same_file(o.report, o.out)))
        usage_error(kProgram, "--report: %s is %s", o.report.c_str(), same_file(o.report, o.in) ? "IN" : "OUT");

    uint8_t head[4] = {0};
    const ssize_t head_n = pread(fd, head, sizeof head, 0);
    const CaptureKind kind = sniff_capture(head, head_n > 0 ? static_cast<size_t>(head_n) : 0);
    if (kind == CaptureKind::gzip && is_capture_name(o.in))
        fail(o.in, "a gzipped capture: masking copies the capture's own bytes; gunzip it first");
    if (kind == CaptureKind::pcap || kind == CaptureKind::pcapng) return mask_capture(o, fd, target);
    if (o.allow_unmasked) usage_error(kProgram, "--allow-unmasked is for packet captures (%s is none)", o.in.c_str());

    karven::scan::ByteSource src = karven::scan::ByteSource::from_fd(fd);
    karven::scan::AudioFile file;
    std::string error;
    if (!file.open(src, fd, karven::scan::sniff_source(src), error)) fail(o.in, error);
    SNDFILE* const in = file.sndfile();
    const SF_INFO& info = file.info();
    if (o.verbosity >= 2)
        std::fprintf(stderr, "karven-mask: %s: %s through libsndfile, %d Hz, %d channel%s, %s\n",
                     karven::scan::text_name(o.in).c_str(), file.format_name().c_str(), info.samplerate, info.channels,
                     info.channels == 1 ? "" : "s",
                     info.samplerate == KARVEN_SAMPLE_RATE ? "not resampled"
                     : o.detection.resample == karven::scan::Resample::min_delay
                         ? "resampled by the receiver (min-delay) for detection"
                         : o.detection.resample == karven::scan::Resample::live ? "resampled by libsoxr (live) for detection"
                                                                                : "resampled by libsoxr (hq) for detection");

    std::vector<Found> found;
    std::string not_whole;
    const int64_t frames = detect(file, o, found, not_whole);
    if (frames == 0) fail(o.in, "no audio could be read; OUT is left alone");
    if (!not_whole.empty() && !o.partial)
        fail(o.in, not_whole + " after " + std::to_string(frames) +
                       " frames; OUT is left alone (--partial writes the masked part)");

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

    const Plan plan = plan_for(fd, info);
    SF_INFO out_info = info;
    out_info.frames = 0;
    if (plan.route == Route::decode && !is_lossy(info.format)) {
        const int major = major_for_extension(o.out);
        if (!major)
            usage_error(kProgram, "%s: %s; name the output's format by its extension (.wav, .flac, ...)",
                        o.in.c_str(), plan.note.c_str());
        out_info.format = major | decoded_subtype(info.format);
    } else if (is_lossy(info.format)) {
        const int major = major_for_extension(o.out);
        if (!major)
            usage_error(kProgram, "%s is lossy (%s): name a lossless output (.wav, .flac, ...); lossy is not encoded over lossy",
                        o.in.c_str(), lossy_name(info.format));
        out_info.format = major | lossless_subtype_for(major);
        if (o.verbosity >= 1)
            std::fprintf(stderr, "karven-mask: %s: note: lossy input (%s) decoded once and written losslessly to %s\n",
                         karven::scan::text_name(o.in).c_str(), lossy_name(info.format),
                         karven::scan::text_name(o.out).c_str());
    }

    // Written beside the target under a temporary name, then put in its place.
    const std::string out_dir = directory_of(target.path);
    remove_stale_temporaries(out_dir);
    if (!g_temp.create(out_dir, why)) fail(o.out, why);
    if (!g_temp.take_attributes(target, why)) fail(o.out, why);
    Written r;
    if (!write_masked(plan, fd, in, info, out_info, g_temp.fd(), out_dir, spans, o.fill, o.seed, frames, r))
        fail(r.input_at_fault ? o.in : o.out, r.error);
    if (o.verbosity >= 1)
        for (const std::string& note : r.notes)
            std::fprintf(stderr, "karven-mask: %s: note: %s\n", karven::scan::text_name(o.in).c_str(), note.c_str());
    if (r.frames != frames && !o.partial) fail(o.in, "ended before the frames read at first; OUT is left alone");
    if (r.frames != frames && not_whole.empty()) not_whole = "truncated";
    close(fd);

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

    if (!g_temp.install(target, o.hard_links, why)) fail(o.out, why);
    if (!not_whole.empty()) {
        if (o.verbosity >= 1)
            std::fprintf(stderr, "karven-mask: %s: warning: %s; OUT holds its first %jd frames, masked (--partial)\n",
                         karven::scan::text_name(o.in).c_str(), not_whole.c_str(), static_cast<intmax_t>(r.frames));
        return 1;
    }
    return 0;
}
