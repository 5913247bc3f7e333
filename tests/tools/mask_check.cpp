// SPDX-License-Identifier: MIT
// Checks for karven-mask's program test.
//   mask_check spandsp FILE             the digits spandsp's dtmf_rx finds in FILE (8 kHz)
//   mask_check same IN OUT REPORT       every sample outside REPORT's spans equal, bit for bit
//                                       where the encoding allows raw access; prints what differs
#include <sndfile.h>
#include <spandsp.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

int spandsp_digits(const char* path) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path, SFM_READ, &info);
    if (!f) {
        std::fprintf(stderr, "mask_check: %s: %s\n", path, sf_strerror(nullptr));
        return 1;
    }
    if (info.samplerate != 8000) {
        std::fprintf(stderr, "mask_check: %s: %d Hz, not 8000\n", path, info.samplerate);
        return 1;
    }
    std::string digits;
    dtmf_rx_state_t* rx = dtmf_rx_init(nullptr, [](void* user, const char* d, int len) {
        static_cast<std::string*>(user)->append(d, static_cast<size_t>(len));
    }, &digits);
    std::vector<double> frame(static_cast<size_t>(info.channels) * 160);
    std::vector<int16_t> mono(160);
    sf_count_t n;
    while ((n = sf_readf_double(f, frame.data(), 160)) > 0) {
        for (sf_count_t k = 0; k < n; ++k) {
            double sum = 0;
            for (int c = 0; c < info.channels; ++c) sum += frame[static_cast<size_t>(k * info.channels + c)];
            const double v = std::nearbyint(sum / info.channels * 32768);
            mono[static_cast<size_t>(k)] = static_cast<int16_t>(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
        }
        dtmf_rx(rx, mono.data(), static_cast<int>(n));
    }
    dtmf_rx_free(rx);
    sf_close(f);
    std::printf("%s\n", digits.c_str());
    return 0;
}

struct Span {
    double start, end;
    int channel;  // 0: every channel
};

// The spans of a karven-mask report: start_s, end_s, channel per line.
std::vector<Span> read_report(const char* path) {
    std::vector<Span> spans;
    std::ifstream in(path);
    std::string line;
    auto number = [&](const char* key) {
        const size_t at = line.find(key);
        return at == std::string::npos ? -1.0 : std::atof(line.c_str() + at + std::strlen(key));
    };
    while (std::getline(in, line)) {
        Span s{number("\"start_s\":"), number("\"end_s\":"), 0};
        if (line.find("\"channel\":null") == std::string::npos) s.channel = static_cast<int>(number("\"channel\":"));
        spans.push_back(s);
    }
    return spans;
}

int raw_width(int format) {
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8: case SF_FORMAT_PCM_U8: case SF_FORMAT_ULAW: case SF_FORMAT_ALAW: return 1;
    case SF_FORMAT_PCM_16: return 2;
    case SF_FORMAT_PCM_24: return 3;
    case SF_FORMAT_PCM_32: case SF_FORMAT_FLOAT: return 4;
    case SF_FORMAT_DOUBLE: return 8;
    default: return 0;
    }
}

int same_outside(const char* in_path, const char* out_path, const char* report) {
    SF_INFO a{}, b{};
    SNDFILE* x = sf_open(in_path, SFM_READ, &a);
    SNDFILE* y = sf_open(out_path, SFM_READ, &b);
    if (!x || !y) {
        std::fprintf(stderr, "mask_check: cannot open %s\n", !x ? in_path : out_path);
        return 1;
    }
    const std::vector<Span> spans = read_report(report);
    const bool raw = (a.format & SF_FORMAT_TYPEMASK) != SF_FORMAT_FLAC && raw_width(a.format) &&
                     a.format == b.format;
    const int width = raw ? raw_width(a.format) : 0;
    const int ch = a.channels;
    long long differ = 0, frames = 0;
    std::vector<uint8_t> rx(static_cast<size_t>(4096 * ch * 8)), ry(rx.size());
    std::vector<double> dx(static_cast<size_t>(4096 * ch)), dy(dx.size());
    for (;;) {
        sf_count_t n, m;
        if (raw) {
            n = sf_read_raw(x, rx.data(), 4096 * ch * width) / (ch * width);
            m = sf_read_raw(y, ry.data(), 4096 * ch * width) / (ch * width);
        } else {
            n = sf_readf_double(x, dx.data(), 4096);
            m = sf_readf_double(y, dy.data(), 4096);
        }
        if (n != m) {
            std::printf("lengths differ\n");
            return 1;
        }
        if (n == 0) break;
        for (sf_count_t k = 0; k < n; ++k) {
            const double t = static_cast<double>(frames + k) / a.samplerate;
            for (int c = 0; c < ch; ++c) {
                bool masked = false;
                for (const Span& s : spans)
                    if ((s.channel == 0 || s.channel == c + 1) && t >= s.start - 0.5 / a.samplerate &&
                        t < s.end + 0.5 / a.samplerate)
                        masked = true;
                if (masked) continue;
                const size_t i = static_cast<size_t>(k * ch + c);
                const bool same = raw ? std::memcmp(&rx[i * width], &ry[i * width], static_cast<size_t>(width)) == 0
                                      : dx[i] == dy[i];
                differ += !same;
            }
        }
        frames += n;
    }
    sf_close(x);
    sf_close(y);
    std::printf("%s: %lld samples differ outside %zu spans\n", raw ? "raw" : "decoded", differ, spans.size());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "spandsp") == 0) return spandsp_digits(argv[2]);
    if (argc == 5 && std::strcmp(argv[1], "same") == 0) return same_outside(argv[2], argv[3], argv[4]);
    std::fprintf(stderr, "usage: mask_check spandsp FILE | same IN OUT REPORT\n");
    return 2;
}
