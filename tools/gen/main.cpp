// SPDX-License-Identifier: MIT
// karven-gen: writes a DTMF key sequence to an audio file or to stdout.
#include <fcntl.h>
#include <getopt.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "cli_util.h"
#include "dtmf_signal.h"
#include "karven.h"

namespace {

constexpr const char* kProgram = "karven-gen";
using karven::common::usage_error;

using karven::common::DtmfGenerator;
using karven::common::SignalParams;

const char* const kUsage =
    "usage: karven-gen [options] KEYS -o FILE\n"
    "Writes the DTMF tones of KEYS (0-9 * # A-D; ',' for a pause of one key's\n"
    "tone and gap) to FILE.  The file type follows the extension (.wav .aiff .au\n"
    ".flac .ogg ... as libsndfile knows them); '-o -' writes raw signed 8-bit\n"
    "samples to stdout, or a WAV file with --format wav.\n"
    "\n"
    "  -o, --output FILE      where to write (required)\n"
    "  --tone-ms MS           length of each tone pair (default 70)\n"
    "  --gap-ms MS            silence after each key (default 70)\n"
    "  --level DBM0           level of each tone (default -10); 0 dBm0 is a sine\n"
    "                         with a peak of 10^(-3.14/20) of full scale (G.711)\n"
    "  --twist DB             the high-group tone is DB louder than the low (default 0)\n"
    "  --offset-pct PCT       shift both frequencies by PCT percent (default 0)\n"
    "  --noise DBM0           add white noise of that level (default none)\n"
    "  --rate HZ              sample rate (default 8000)\n"
    "  --channels N           write the signal to N channels (default 1)\n"
    "  --format raw|wav       what '-o -' writes: raw s8 samples (default), or WAV\n"
    "  --encoding ENC         sample encoding of a file or of WAV on stdout: pcm8,\n"
    "                         pcm16, pcm24, pcm32, float, double, ulaw, alaw\n"
    "                         (default: the format's usual; pcm16 for WAV)\n"
    "  --seed N               noise generator seed (default 1)\n"
    "  -h, --help             this help\n"
    "  -V, --version          the version\n"
    "\n"
    "Exit status: 0 on success, 1 if the output could not be written, 2 for bad usage,\n"
    "141 if the reader of '-o -' closed it before all was written.\n";

[[noreturn]] void fail(const std::string& name, const std::string& reason) {
    std::fprintf(stderr, "karven-gen: %s: %s\n", name.c_str(), reason.c_str());
    std::exit(1);
}

// A file name's extension in lower case ("" when it has none).
std::string extension(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string ext = path.substr(dot + 1);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

// The major format for a file name's extension, from libsndfile's own list.
int format_for(const std::string& path) {
    const std::string ext = extension(path);
    if (ext.empty()) return 0;
    static const struct { const char* ext; int format; } aliases[] = {
        {"aif", SF_FORMAT_AIFF}, {"aifc", SF_FORMAT_AIFF}, {"snd", SF_FORMAT_AU},
        {"ogg", SF_FORMAT_OGG}, {"oga", SF_FORMAT_OGG},  {"opus", SF_FORMAT_OGG},  {"mp3", SF_FORMAT_MPEG}};
    for (const auto& a : aliases)
        if (ext == a.ext) return a.format;
    int count = 0;
    sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof count);
    for (int i = 0; i < count; ++i) {
        SF_FORMAT_INFO fi{};
        fi.format = i;
        if (sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &fi, sizeof fi) == 0 && fi.extension && ext == fi.extension)
            return fi.format;
    }
    return 0;
}

int default_subtype(int major, const std::string& path) {
    switch (major) {
    case SF_FORMAT_OGG: return extension(path) == "opus" ? SF_FORMAT_OPUS : SF_FORMAT_VORBIS;
    case SF_FORMAT_MPEG: return SF_FORMAT_MPEG_LAYER_III;
    default: return SF_FORMAT_PCM_16;
    }
}

bool parse_encoding(const char* s, int& subtype) {
    static const struct { const char* name; int subtype; } names[] = {
        {"pcm8", SF_FORMAT_PCM_S8},   {"pcm16", SF_FORMAT_PCM_16}, {"pcm24", SF_FORMAT_PCM_24},
        {"pcm32", SF_FORMAT_PCM_32},  {"float", SF_FORMAT_FLOAT},  {"double", SF_FORMAT_DOUBLE},
        {"ulaw", SF_FORMAT_ULAW},     {"alaw", SF_FORMAT_ALAW}};
    for (const auto& n : names)
        if (std::strcmp(s, n.name) == 0) {
            subtype = n.subtype;
            return true;
        }
    return false;
}

// Bits to round to before handing integers to libsndfile, so that the file
// holds the nearest value rather than a truncated one; 0: write doubles.
int rounding_bits(int subtype) {
    switch (subtype) {
    case SF_FORMAT_PCM_S8: case SF_FORMAT_PCM_U8: return 8;
    case SF_FORMAT_PCM_24: return 24;
    case SF_FORMAT_PCM_32: return 32;
    case SF_FORMAT_FLOAT: case SF_FORMAT_DOUBLE: case SF_FORMAT_VORBIS: case SF_FORMAT_OPUS:
    case SF_FORMAT_MPEG_LAYER_III: return 0;
    default: return 16;
    }
}

// Bytes a sample takes in the file, for the encodings --encoding offers.
int sample_bytes(int subtype) {
    switch (subtype) {
    case SF_FORMAT_PCM_S8: case SF_FORMAT_PCM_U8: case SF_FORMAT_ULAW: case SF_FORMAT_ALAW: return 1;
    case SF_FORMAT_PCM_24: return 3;
    case SF_FORMAT_PCM_32: case SF_FORMAT_FLOAT: return 4;
    case SF_FORMAT_DOUBLE: return 8;
    default: return 2;
    }
}

// Whether the format's header gives sizes in 32 bits.  libsndfile writes a
// longer file without complaint, with sizes that have wrapped around, and
// every reader then sees only the start of it.
bool has_32bit_sizes(int major) {
    switch (major) {
    case SF_FORMAT_RF64: case SF_FORMAT_W64: case SF_FORMAT_CAF: case SF_FORMAT_RAW:
    case SF_FORMAT_FLAC: case SF_FORMAT_OGG: case SF_FORMAT_MPEG: return false;
    default: return true;
    }
}

// What a 32-bit size can count, less room for the header's own chunks.
constexpr uint64_t kMax32BitData = 0xFFFFFFFFull - 0x10000;

int32_t round_to_bits(double x, int bits) {
    const double scale = std::ldexp(1.0, bits - 1);
    double v = std::nearbyint(x * scale);
    v = v > scale - 1 ? scale - 1 : v < -scale ? -scale : v;
    return static_cast<int32_t>(static_cast<int64_t>(v) * (int64_t{1} << (32 - bits)));
}

// The generator's next samples, counting those beyond full scale (a loud
// --level, twist or noise), which every encoding clips.
uint64_t g_clipped = 0;
size_t next_samples(DtmfGenerator& gen, std::vector<double>& buf) {
    const size_t n = gen.generate(buf.data(), buf.size());
    for (size_t k = 0; k < n; ++k) g_clipped += !(std::fabs(buf[k]) <= 1.0);
    return n;
}

void clip_warning(const std::string& name, int channels) {
    if (g_clipped)
        std::fprintf(stderr, "karven-gen: %s: warning: %llu sample%s beyond full scale, clipped (try a lower --level)\n",
                     name.c_str(), static_cast<unsigned long long>(g_clipped * channels), g_clipped * channels == 1 ? "" : "s");
}

// Writes the whole signal to every channel of an open file; false with
// why set if libsndfile could not take it all.
bool write_samples(SNDFILE* f, DtmfGenerator& gen, int channels, int subtype, std::string& why) {
    const int bits = rounding_bits(subtype);
    if (bits == 0) sf_command(f, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    std::vector<double> buf(4096), frames;
    std::vector<int32_t> ints;
    size_t n;
    while ((n = next_samples(gen, buf)) > 0) {
        sf_count_t written;
        if (bits) {
            ints.clear();
            for (size_t k = 0; k < n; ++k)
                for (int c = 0; c < channels; ++c) ints.push_back(round_to_bits(buf[k], bits));
            written = sf_writef_int(f, ints.data(), static_cast<sf_count_t>(n));
        } else {
            frames.clear();
            for (size_t k = 0; k < n; ++k)
                for (int c = 0; c < channels; ++c) frames.push_back(buf[k]);
            written = sf_writef_double(f, frames.data(), static_cast<sf_count_t>(n));
        }
        if (written != static_cast<sf_count_t>(n)) {
            why = sf_strerror(f);
            return false;
        }
    }
    return true;
}

// Writes all of bytes to stdout: 0, the closed-pipe status, or a failure.
int write_stdout(const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    for (size_t done = 0; done < size;) {
        const ssize_t w = write(STDOUT_FILENO, p + done, size - done);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && errno == EPIPE) return karven::common::kClosedPipeStatus;  // quietly
        if (w < 0) fail("-", std::string("write error: ") + std::strerror(errno));
        done += static_cast<size_t>(w);
    }
    return 0;
}

// Raw signed 8-bit to stdout.
int write_raw(DtmfGenerator& gen, int channels) {
    std::signal(SIGPIPE, SIG_IGN);
    std::vector<double> buf(4096);
    std::vector<int8_t> bytes;
    size_t n;
    while ((n = next_samples(gen, buf)) > 0) {
        bytes.clear();
        for (size_t k = 0; k < n; ++k)
            for (int c = 0; c < channels; ++c) bytes.push_back(karven::common::to_s8(buf[k]));
        if (const int rc = write_stdout(bytes.data(), bytes.size())) return rc;
    }
    clip_warning("-", channels);
    return 0;
}

// The temporary file, removed on failure and on SIGINT, SIGTERM or SIGHUP.
// The handler reads only these two, so they are set and cleared with the
// signals blocked.
char* g_temp = nullptr;
volatile sig_atomic_t g_have_temp = 0;
const int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void remove_temp_and_die(int sig) {
    if (g_have_temp) unlink(g_temp);
    // Then end as the signal would have, for the shell to see.
    std::signal(sig, SIG_DFL);
    raise(sig);
}

void install_cleanup() {
    for (int sig : kCleanupSignals) {
        struct sigaction old {};
        sigaction(sig, nullptr, &old);
        if (old.sa_handler == SIG_IGN) continue;  // nohup and the like: stay ignored
        struct sigaction sa {};
        sa.sa_handler = remove_temp_and_die;
        sigemptyset(&sa.sa_mask);
        sigaction(sig, &sa, nullptr);
    }
    // Past a file size limit a write fails with EFBIG (and the temporary file
    // is removed) instead of the process being killed.
    std::signal(SIGXFSZ, SIG_IGN);
}

// Blocks the cleanup signals while it lives.
class SignalsHeld {
public:
    SignalsHeld() {
        sigset_t set;
        sigemptyset(&set);
        for (int sig : kCleanupSignals) sigaddset(&set, sig);
        sigprocmask(SIG_BLOCK, &set, &old_);
    }
    ~SignalsHeld() { sigprocmask(SIG_SETMASK, &old_, nullptr); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    sigset_t old_;
};

// A WAV file on stdout, for pipes into sox or ffmpeg.  The length is known
// before the first sample, so the header holds the true sizes (no pipe
// placeholders); the samples follow through libsndfile's headerless writer.
int write_wav_stdout(DtmfGenerator& gen, int subtype, int rate, int channels) {
    std::signal(SIGPIPE, SIG_IGN);
    if (subtype == SF_FORMAT_PCM_S8) subtype = SF_FORMAT_PCM_U8;  // 8-bit WAV is unsigned
    static const struct { int subtype, tag, bytes; } kinds[] = {
        {SF_FORMAT_PCM_U8, 1, 1}, {SF_FORMAT_PCM_16, 1, 2}, {SF_FORMAT_PCM_24, 1, 3}, {SF_FORMAT_PCM_32, 1, 4},
        {SF_FORMAT_FLOAT, 3, 4},  {SF_FORMAT_DOUBLE, 3, 8}, {SF_FORMAT_ALAW, 6, 1},   {SF_FORMAT_ULAW, 7, 1}};
    int tag = 0, bytes = 0;
    for (const auto& k : kinds)
        if (k.subtype == subtype) {
            tag = k.tag;
            bytes = k.bytes;
        }
    const bool pcm = tag == 1;
    const uint64_t data = gen.length() * static_cast<uint64_t>(channels) * static_cast<uint64_t>(bytes);
    const uint64_t head = pcm ? 44 : 58;  // other than PCM: a longer fmt chunk, and a fact chunk
    if (head - 8 + data + (data & 1) > 0xFFFFFFFFull)
        usage_error(kProgram, "the signal needs %llu bytes, more than a WAV holds (4 GiB): write raw, or to an .rf64 or .w64 file",
                    static_cast<unsigned long long>(data));
    std::vector<uint8_t> h;
    auto tag4 = [&](const char* t) { h.insert(h.end(), t, t + 4); };
    auto le = [&](uint64_t v, int n) {
        for (int i = 0; i < n; ++i) h.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    tag4("RIFF");
    le(head - 8 + data + (data & 1), 4);
    tag4("WAVE");
    tag4("fmt ");
    le(pcm ? 16 : 18, 4);
    le(static_cast<uint64_t>(tag), 2);
    le(static_cast<uint64_t>(channels), 2);
    le(static_cast<uint64_t>(rate), 4);
    le(static_cast<uint64_t>(rate) * static_cast<uint64_t>(channels * bytes), 4);
    le(static_cast<uint64_t>(channels * bytes), 2);
    le(static_cast<uint64_t>(bytes * 8), 2);
    if (!pcm) {
        le(0, 2);  // no extra format bytes
        tag4("fact");
        le(4, 4);
        le(gen.length(), 4);
    }
    tag4("data");
    le(data, 4);
    if (const int rc = write_stdout(h.data(), h.size())) return rc;

    // Through virtual I/O that only appends: stdout may be a pipe, or a
    // file already holding the header.
    struct Sink {
        sf_count_t pos = 0;
        int status = 0;
    } sink;
    SF_VIRTUAL_IO io{};
    io.get_filelen = [](void* u) { return static_cast<Sink*>(u)->pos; };
    io.seek = [](sf_count_t, int, void* u) { return static_cast<Sink*>(u)->pos; };
    io.read = [](void*, sf_count_t, void*) -> sf_count_t { return 0; };
    io.write = [](const void* p, sf_count_t n, void* u) -> sf_count_t {
        Sink& s = *static_cast<Sink*>(u);
        if (s.status) return 0;
        s.status = write_stdout(p, static_cast<size_t>(n));
        if (s.status) return 0;
        s.pos += n;
        return n;
    };
    io.tell = [](void* u) { return static_cast<Sink*>(u)->pos; };
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_RAW | subtype | SF_ENDIAN_LITTLE;
    SNDFILE* f = sf_open_virtual(&io, SFM_WRITE, &info, &sink);
    if (!f) fail("-", sf_strerror(nullptr));
    std::string why;
    const bool ok = write_samples(f, gen, channels, subtype, why);
    sf_close(f);
    if (sink.status) return sink.status;
    if (!ok) fail("-", "write error: " + why);
    if (data & 1)  // chunks are padded to even lengths
        if (const int rc = write_stdout("", 1)) return rc;
    clip_warning("-", channels);
    return 0;
}

void remove_temp() {
    SignalsHeld held;
    if (g_have_temp) unlink(g_temp);
    g_have_temp = 0;
}
[[noreturn]] void fail_file(const std::string& name, const std::string& reason) {
    remove_temp();
    fail(name, reason);
}

// Links an unnamed (O_TMPFILE) file to a free name from the template in
// g_temp, there to be renamed over the target: linkat cannot replace a file.
// Through /proc, which needs no privilege; AT_EMPTY_PATH where /proc is not
// mounted.  False with errno set when it cannot.
bool name_temp(int fd) {
    static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device seed;
    std::mt19937 pick(seed());
    char* const suffix = g_temp + std::strlen(g_temp) - 6;
    const std::string proc = "/proc/self/fd/" + std::to_string(fd);
    for (int attempt = 0; attempt < 100; ++attempt) {
        for (int k = 0; k < 6; ++k) suffix[k] = kChars[pick() % (sizeof kChars - 1)];
        SignalsHeld held;
        int rc = linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, g_temp, AT_SYMLINK_FOLLOW);
        if (rc != 0 && errno == ENOENT) rc = linkat(fd, "", AT_FDCWD, g_temp, AT_EMPTY_PATH);
        if (rc == 0) {
            g_have_temp = 1;
            return true;
        }
        if (errno != EEXIST) return false;
    }
    errno = EEXIST;
    return false;
}

// The template of the temporary name: NAME.XXXXXX beside the file, or, when
// that would pass the file system's limit on a name's length, a short
// hidden name in the same folder.
std::string temp_template(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const size_t base = path.size() - (slash == std::string::npos ? 0 : slash + 1);
    const long name_max = pathconf(dir.c_str(), _PC_NAME_MAX);
    if (base + 7 <= static_cast<size_t>(name_max > 0 ? name_max : 255)) return path + ".XXXXXX";
    return (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + ".karven-gen.XXXXXX";
}

int write_file(DtmfGenerator& gen, const std::string& path, int major, int subtype, int rate, int channels) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = major | subtype;
    // 8-bit WAV and the like are unsigned: pcm8 means whichever the type holds.
    if (subtype == SF_FORMAT_PCM_S8 && !sf_format_check(&info)) info.format = major | SF_FORMAT_PCM_U8;
    if (!sf_format_check(&info)) usage_error(kProgram, "%s: this file type cannot hold %s samples at %d Hz",
                                             path.c_str(), subtype == default_subtype(major, path) ? "its usual" : "these",
                                             rate);

    // Written beside the target and renamed over it when complete, so a
    // failed write never leaves a file that looks whole.  Where the file
    // system allows, the file has no name at all until it is complete
    // (O_TMPFILE): then not even SIGKILL or a crash leaves it behind.
    // Elsewhere it has a temporary name from the start, removed on failure
    // and on the cleanup signals.
    const std::string tmpl = temp_template(path);
    install_cleanup();
    g_temp = static_cast<char*>(std::malloc(tmpl.size() + 1));
    if (!g_temp) fail(path, "out of memory");
    std::memcpy(g_temp, tmpl.c_str(), tmpl.size() + 1);
    const size_t slash = path.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    int fd = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);  // the umask applies
    const bool unnamed = fd >= 0;
    if (!unnamed) {
        {
            SignalsHeld held;
            fd = mkstemp(g_temp);
            g_have_temp = fd >= 0;
        }
        if (fd < 0) fail(path, std::string("cannot create: ") + std::strerror(errno));
        const mode_t mask = umask(0);
        umask(mask);
        fchmod(fd, 0666 & ~mask);
    }

    SNDFILE* f = sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE);
    if (!f) {
        close(fd);
        fail_file(path, sf_strerror(nullptr));
    }
    std::string why;
    if (!write_samples(f, gen, channels, subtype, why)) {
        sf_close(f);
        close(fd);
        fail_file(path, "write error: " + why);
    }
    sf_write_sync(f);
    if (sf_error(f) != SF_ERR_NO_ERROR) {
        why = sf_strerror(f);
        sf_close(f);
        close(fd);
        fail_file(path, "write error: " + why);
    }
    if (sf_close(f) != 0) {
        close(fd);
        fail_file(path, "write error on close");
    }
    if (unnamed && !name_temp(fd)) {
        const int e = errno;
        close(fd);
        fail_file(path, std::string("cannot give the file a name: ") + std::strerror(e));
    }
    if (close(fd) != 0) fail_file(path, std::string("write error on close: ") + std::strerror(errno));
    {
        SignalsHeld held;
        if (rename(g_temp, path.c_str()) != 0) fail_file(path, std::string("cannot rename into place: ") + std::strerror(errno));
        g_have_temp = 0;
    }
    clip_warning(path, channels);
    return 0;
}

// Refuses a signal that would hold no tone, or tones the sample rate cannot
// represent: above half the rate a tone aliases onto a lower frequency, which
// a receiver may take for another key.
void check_tones(const std::string& keys, const SignalParams& spec) {
    const bool any_key = keys.find_first_not_of(',') != std::string::npos;
    if (any_key && std::llround(spec.tone_ms * spec.rate / 1000.0) < 1)
        usage_error(kProgram, "--tone-ms %g: shorter than one sample at %d Hz, so the keys would be silent",
                    spec.tone_ms, spec.rate);
    for (char key : keys) {
        double low, high;
        if (!karven::common::key_frequencies(key, low, high)) continue;
        const double hz = high * (1 + spec.offset_pct / 100);
        if (hz >= spec.rate / 2.0)
            usage_error(kProgram, "--rate %d: key '%c' has a %.0f Hz tone, which needs a sample rate above %.0f Hz",
                        spec.rate, key, hz, 2 * hz);
    }
}

}  // namespace

int main(int argc, char** argv) {
    enum { TONE_MS = 256, GAP_MS, LEVEL, TWIST, OFFSET, NOISE, RATE, CHANNELS, ENCODING, SEED, FORMAT };
    static const option longopts[] = {
        {"output", required_argument, nullptr, 'o'},     {"tone-ms", required_argument, nullptr, TONE_MS},
        {"gap-ms", required_argument, nullptr, GAP_MS},  {"level", required_argument, nullptr, LEVEL},
        {"twist", required_argument, nullptr, TWIST},    {"offset-pct", required_argument, nullptr, OFFSET},
        {"noise", required_argument, nullptr, NOISE},    {"rate", required_argument, nullptr, RATE},
        {"channels", required_argument, nullptr, CHANNELS}, {"encoding", required_argument, nullptr, ENCODING},
        {"seed", required_argument, nullptr, SEED},      {"format", required_argument, nullptr, FORMAT},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},          {nullptr, 0, nullptr, 0}};
    SignalParams spec;
    std::string output;
    bool have_output = false;
    int subtype = 0, channels = 1;
    bool wav_stdout = false, format_set = false;
    long n;
    long long seed;
    double d;
    opterr = 0;
    int c;
    // Options may follow KEYS: "karven-gen 123 -o x.wav".
    const char* const shortopts = ":ho:V";
    while ((c = getopt_long(argc, argv, shortopts, longopts, nullptr)) != -1) {
        switch (c) {
        case 'h': std::fputs(kUsage, stdout); return std::fflush(stdout) ? 1 : 0;
        case 'V': std::printf("karven-gen %s\n", KARVEN_VERSION); return std::fflush(stdout) ? 1 : 0;
        case 'o': output = optarg; have_output = true; break;
        case TONE_MS:
        case GAP_MS:
            if (!karven::common::parse_number(optarg, 0, 3600000, d))
                usage_error(kProgram, "%s: '%s' is not a length in ms from 0 to 3600000", c == TONE_MS ? "--tone-ms" : "--gap-ms", optarg);
            (c == TONE_MS ? spec.tone_ms : spec.gap_ms) = d;
            break;
        case LEVEL:
            if (!karven::common::parse_number(optarg, -200, 20, d)) usage_error(kProgram, "--level: '%s' is not a level in dBm0 from -200 to 20", optarg);
            spec.level_dbm0 = d;
            break;
        case TWIST:
            if (!karven::common::parse_number(optarg, -60, 60, d)) usage_error(kProgram, "--twist: '%s' is not a level difference in dB from -60 to 60", optarg);
            spec.twist_db = d;
            break;
        case OFFSET:
            if (!karven::common::parse_number(optarg, -50, 50, d)) usage_error(kProgram, "--offset-pct: '%s' is not a percentage from -50 to 50", optarg);
            spec.offset_pct = d;
            break;
        case NOISE:
            if (!karven::common::parse_number(optarg, -200, 20, d)) usage_error(kProgram, "--noise: '%s' is not a level in dBm0 from -200 to 20", optarg);
            spec.noise = true;
            spec.noise_dbm0 = d;
            break;
        case RATE:
            if (!karven::common::parse_int(optarg, 1000, 768000, n)) usage_error(kProgram, "--rate: '%s' is not a sample rate from 1000 to 768000 Hz", optarg);
            spec.rate = static_cast<int>(n);
            break;
        case CHANNELS:
            if (!karven::common::parse_int(optarg, 1, 64, n)) usage_error(kProgram, "--channels: '%s' is not a channel count from 1 to 64", optarg);
            channels = static_cast<int>(n);
            break;
        case ENCODING:
            if (!parse_encoding(optarg, subtype))
                usage_error(kProgram, "--encoding: '%s' is not one of pcm8, pcm16, pcm24, pcm32, float, double, ulaw, alaw", optarg);
            break;
        case SEED:
            if (!karven::common::parse_int(optarg, 0, UINT32_MAX, seed)) usage_error(kProgram, "--seed: '%s' is not a number from 0 to %lu", optarg, static_cast<unsigned long>(UINT32_MAX));
            spec.seed = static_cast<uint32_t>(seed);
            break;
        case FORMAT:
            if (std::strcmp(optarg, "wav") == 0) wav_stdout = true;
            else if (std::strcmp(optarg, "raw") == 0) wav_stdout = false;
            else usage_error(kProgram, "--format: '%s' is not one of raw, wav", optarg);
            format_set = true;
            break;
        default: karven::common::option_error(kProgram, c, shortopts, longopts, argv);
        }
    }
    if (optind >= argc) usage_error(kProgram, "no KEYS given");
    if (argc - optind > 1) usage_error(kProgram, "one KEYS argument only, got '%s' too", argv[optind + 1]);
    const std::string keys = argv[optind];
    if (keys.empty()) usage_error(kProgram, "KEYS is empty (use 0-9 * # A-D, and ',' for a pause)");
    if (const char bad = karven::common::invalid_key(keys))
        usage_error(kProgram, "'%c' is not a DTMF key (use 0-9 * # A-D, and ',' for a pause)", bad);
    if (!have_output || output.empty()) usage_error(kProgram, "no output given (-o FILE, or -o - for raw s8 on stdout)");
    if ((spec.tone_ms + spec.gap_ms) * spec.rate / 1000 * static_cast<double>(keys.size()) > 1e10)
        usage_error(kProgram, "the signal would be too long");
    check_tones(keys, spec);

    DtmfGenerator gen(keys, spec);
    if (output == "-") {
        if (wav_stdout) return write_wav_stdout(gen, subtype ? subtype : SF_FORMAT_PCM_16, spec.rate, channels);
        if (subtype && subtype != SF_FORMAT_PCM_S8)
            usage_error(kProgram, "--encoding: raw output on stdout is pcm8 only (--format wav takes the others)");
        return write_raw(gen, channels);
    }
    if (format_set) usage_error(kProgram, "--format applies only to -o - (a file's type follows its extension)");
    const int major = format_for(output);
    if (!major) usage_error(kProgram, "%s: unknown file type (give it an extension such as .wav, .flac or .au)", output.c_str());
    if (!subtype) subtype = default_subtype(major, output);
    const uint64_t bytes = gen.length() * static_cast<uint64_t>(channels) * sample_bytes(subtype);
    if (has_32bit_sizes(major) && bytes > kMax32BitData)
        usage_error(kProgram, "%s: %.1f GiB of samples, more than the 4 GiB this file type's header can count "
                    "(use .rf64, .w64 or .caf, or a shorter signal)", output.c_str(), static_cast<double>(bytes) / (1 << 30));
    return write_file(gen, output, major, subtype, spec.rate, channels);
}
