// SPDX-License-Identifier: MIT
// Checks for karven-mask's program test.
//   mask_check spandsp FILE             the digits spandsp's dtmf_rx finds in FILE (8 kHz)
//   mask_check spandsp-capture FILE     the same for each RTP stream of a pcap or pcapng FILE whose
//                                       audio decodes to 8 kHz (G.711 and the other narrowband
//                                       codecs), decoded by karven-scan's capture reader: a line
//                                       "stream N (ssrc 0xSSRC, CODEC): DIGITS" each, by stream number
//   mask_check same IN OUT REPORT       every sample outside REPORT's spans equal, bit for bit
//                                       where the encoding allows raw access; prints what differs
//   mask_check bytes IN OUT REPORT      everything of the files but the masked samples equal,
//                                       byte for byte: headers, chunks before and after the data,
//                                       the bytes of every other sample (WAV, AIFF, AU, W64 with
//                                       PCM, float or G.711); for IMA and MS ADPCM WAV every block
//                                       without a masked sample, and in those with one the samples
//                                       before it; for FLAC every metadata block but STREAMINFO
//                                       (whose format fields must match) and SEEKTABLE.  Prints
//                                       what differs.
//   mask_check encode IN OUT CODEC      IN written as WAV in ima-adpcm or ms-adpcm, by libsndfile
#include <sndfile.h>
#include <spandsp.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "capture/capture_reader.h"
#include "capture/capture_session.h"

namespace {

// spandsp's DTMF receiver, with its default settings, and the digits it found.
class SpandspDigits {
public:
    SpandspDigits() : rx_(dtmf_rx_init(nullptr, [](void* user, const char* d, int len) {
                          static_cast<std::string*>(user)->append(d, static_cast<size_t>(len));
                      }, &digits_)) {}
    ~SpandspDigits() { dtmf_rx_free(rx_); }
    SpandspDigits(const SpandspDigits&) = delete;
    SpandspDigits& operator=(const SpandspDigits&) = delete;
    // 8 kHz samples; any count.
    void feed(const int16_t* samples, size_t n) {
        for (size_t at = 0; at < n; at += 160)
            dtmf_rx(rx_, samples + at, static_cast<int>(std::min<size_t>(160, n - at)));
    }
    const std::string& digits() const { return digits_; }

private:
    std::string digits_;  // before rx_, which holds its address
    dtmf_rx_state_t* rx_;
};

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
    SpandspDigits rx;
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
        rx.feed(mono.data(), static_cast<size_t>(n));
    }
    sf_close(f);
    std::printf("%s\n", rx.digits().c_str());
    return 0;
}

int spandsp_capture_digits(const char* path) {
    FILE* file = std::fopen(path, "rb");
    if (!file) {
        std::fprintf(stderr, "mask_check: %s: %s\n", path, std::strerror(errno));
        return 1;
    }
    struct Stream {
        karven::scan::StreamInfo info;
        SpandspDigits rx;
    };
    std::map<size_t, std::unique_ptr<Stream>> streams;
    karven::scan::CaptureSession::Sinks sinks;
    sinks.opened = [&](const karven::scan::StreamInfo& info) {
        if (info.decoded() && info.audio_rate == 8000) {
            streams[info.number] = std::make_unique<Stream>();
            streams[info.number]->info = info;
        }
    };
    sinks.audio = [&](const karven::scan::StreamInfo& info, const int16_t* samples, size_t n) {
        auto it = streams.find(info.number);
        if (it != streams.end()) it->second->rx.feed(samples, n);
    };
    karven::scan::CaptureSession session(karven::scan::SessionOptions{}, sinks);
    karven::scan::CaptureRead read;
    if (!karven::scan::read_capture_stream(file, false, session, read)) {
        std::fprintf(stderr, "mask_check: %s: %s\n", path, read.error.c_str());
        return 1;
    }
    if (read.truncated || !read.stopped.empty()) {
        std::fprintf(stderr, "mask_check: %s: not read to its end%s%s\n", path, read.stopped.empty() ? "" : ": ",
                     read.stopped.c_str());
        return 1;
    }
    for (const auto& kv : streams)
        std::printf("stream %zu (ssrc 0x%08x, %s): %s\n", kv.first, kv.second->info.ssrc,
                    kv.second->info.codec_name.c_str(), kv.second->rx.digits().c_str());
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

// The file's bytes.
std::vector<uint8_t> slurp(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint32_t be32(const uint8_t* p) { return static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }
uint64_t le64(const uint8_t* p) { return le32(p) | static_cast<uint64_t>(le32(p + 4)) << 32; }

// Where a container's sample data lies, read here on its own (not with
// karven-mask's code), and the block size of a block codec.
struct Data {
    size_t offset = 0, size = 0;
    size_t block_align = 0, block_frames = 0;  // IMA / MS ADPCM
};
bool find_data(const std::vector<uint8_t>& f, Data& d) {
    const size_t n = f.size();
    if (n >= 12 && (std::memcmp(&f[0], "RIFF", 4) == 0 || std::memcmp(&f[0], "RF64", 4) == 0)) {
        uint64_t ds64_data = 0;  // RF64: the data size, from the ds64 chunk
        for (size_t at = 12; at + 8 <= n;) {
            const size_t size = le32(&f[at + 4]);
            if (std::memcmp(&f[at], "fmt ", 4) == 0 && at + 28 <= n) {
                const int tag = f[at + 8] | f[at + 9] << 8;
                if (tag == 0x11 || tag == 0x02) {
                    d.block_align = f[at + 20] | f[at + 21] << 8;
                    d.block_frames = f[at + 26] | f[at + 27] << 8;
                }
            }
            if (std::memcmp(&f[at], "ds64", 4) == 0 && at + 24 <= n) ds64_data = le64(&f[at + 16]);
            if (std::memcmp(&f[at], "data", 4) == 0) {
                d.offset = at + 8;
                d.size = std::min<size_t>(size == 0xFFFFFFFF ? ds64_data : size, n - d.offset);
                return true;
            }
            at += 8 + size + (size & 1);
        }
    } else if (n >= 8 && std::memcmp(&f[0], "caff", 4) == 0) {  // CAF: 8-byte big-endian sizes
        for (size_t at = 8; at + 12 <= n;) {
            const uint64_t size = static_cast<uint64_t>(be32(&f[at + 4])) << 32 | be32(&f[at + 8]);
            if (std::memcmp(&f[at], "data", 4) == 0) {
                d.offset = at + 12 + 4;  // past the edit count
                d.size = std::min<size_t>(size == ~uint64_t{0} ? n : static_cast<size_t>(size) - 4, n - d.offset);
                return true;
            }
            at += 12 + static_cast<size_t>(size);
        }
    } else if (n >= 12 && std::memcmp(&f[0], "FORM", 4) == 0) {
        for (size_t at = 12; at + 8 <= n;) {
            const size_t size = be32(&f[at + 4]);
            if (std::memcmp(&f[at], "SSND", 4) == 0) {
                d.offset = at + 16 + be32(&f[at + 8]);
                d.size = std::min(size - 8, n - d.offset);
                return true;
            }
            at += 8 + size + (size & 1);
        }
    } else if (n >= 24 && std::memcmp(&f[0], ".snd", 4) == 0) {
        d.offset = be32(&f[4]);
        d.size = std::min<size_t>(be32(&f[8]), n - d.offset);
        return true;
    } else if (n >= 40 && std::memcmp(&f[0], "riff", 4) == 0) {  // W64: 16-byte GUIDs, 8-byte sizes
        for (size_t at = 40; at + 24 <= n;) {
            const size_t size = static_cast<size_t>(le64(&f[at + 16]));
            if (std::memcmp(&f[at], "data", 4) == 0) {
                d.offset = at + 24;
                d.size = std::min(size - 24, n - d.offset);
                return true;
            }
            at += (size + 7) & ~size_t{7};
        }
    }
    return false;
}

// FLAC metadata blocks, header included.
std::vector<std::vector<uint8_t>> flac_blocks(const std::vector<uint8_t>& f) {
    std::vector<std::vector<uint8_t>> blocks;
    if (f.size() < 4 || std::memcmp(&f[0], "fLaC", 4) != 0) return blocks;
    for (size_t at = 4; at + 4 <= f.size();) {
        const size_t size = static_cast<size_t>(f[at + 1] << 16 | f[at + 2] << 8 | f[at + 3]);
        if (at + 4 + size > f.size()) break;
        blocks.emplace_back(f.begin() + static_cast<long>(at), f.begin() + static_cast<long>(at + 4 + size));
        blocks.back()[0] &= 0x7F;  // the last-block flag moves when blocks are left out
        const bool last = f[at] & 0x80;
        at += 4 + size;
        if (last) break;
    }
    return blocks;
}

int same_bytes(const char* in_path, const char* out_path, const char* report) {
    const std::vector<uint8_t> a = slurp(in_path), b = slurp(out_path);
    const std::vector<Span> spans = read_report(report);
    SF_INFO info{};
    SNDFILE* x = sf_open(in_path, SFM_READ, &info);
    if (!x) {
        std::fprintf(stderr, "mask_check: cannot open %s\n", in_path);
        return 1;
    }
    const auto masked = [&](size_t frame, int channel) {  // channel -1: any
        const double t = static_cast<double>(frame) / info.samplerate;
        for (const Span& s : spans)
            if ((s.channel == 0 || channel < 0 || s.channel == channel + 1) && t >= s.start - 0.5 / info.samplerate &&
                t < s.end + 0.5 / info.samplerate)
                return true;
        return false;
    };
    if ((info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC) {
        sf_close(x);
        auto p = flac_blocks(a), q = flac_blocks(b);
        if (p.empty() || q.empty() || p[0].size() != 38 || q[0].size() != 38) {
            std::printf("flac: no STREAMINFO\n");
            return 1;
        }
        // Rate, channels, bits and total samples: bytes 14 to 21 of STREAMINFO.
        long differ = !std::equal(p[0].begin() + 14, p[0].begin() + 22, q[0].begin() + 14);
        std::vector<std::vector<uint8_t>> rest_in, rest_out;
        for (size_t i = 1; i < p.size(); ++i)
            if ((p[i][0] & 0x7F) != 3) rest_in.push_back(p[i]);
        rest_out.assign(q.begin() + 1, q.end());
        if (rest_in != rest_out) ++differ;
        std::printf("flac: %ld metadata differ, %zu blocks kept\n", differ, rest_out.size());
        return 0;
    }
    Data da, db;
    const int width = raw_width(info.format);
    if (!find_data(a, da) || !find_data(b, db) || da.offset != db.offset || a.size() != b.size()) {
        std::printf("bytes: layout differs (sizes %zu and %zu)\n", a.size(), b.size());
        sf_close(x);
        return 0;
    }
    const int ch = info.channels;
    const int sub = info.format & SF_FORMAT_SUBMASK;
    const bool adpcm = sub == SF_FORMAT_IMA_ADPCM || sub == SF_FORMAT_MS_ADPCM;
    long differ = 0;
    std::vector<bool> block_masked;
    if (adpcm) {
        if (!da.block_align || !da.block_frames) {
            std::printf("bytes: no ADPCM block size\n");
            return 1;
        }
        for (size_t blk = 0; blk * da.block_align < da.size; ++blk) {
            bool m = false;
            for (size_t f = blk * da.block_frames; f < (blk + 1) * da.block_frames && !m; ++f) m = masked(f, -1);
            block_masked.push_back(m);
        }
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i] == b[i]) continue;
        if (i >= da.offset && i < da.offset + da.size) {
            const size_t k = i - da.offset;
            if (adpcm ? block_masked[k / da.block_align]
                      : width && masked(k / static_cast<size_t>(width * ch), static_cast<int>(k / width % ch)))
                continue;
        }
        ++differ;
    }
    // In a rewritten ADPCM block the samples before its first masked one
    // decode as they did.
    long prefix_differ = 0;
    if (adpcm) {
        SF_INFO i2{};
        SNDFILE* y = sf_open(out_path, SFM_READ, &i2);
        std::vector<short> u(da.block_frames * static_cast<size_t>(ch)), v(u.size());
        for (size_t blk = 0; y && blk < block_masked.size(); ++blk) {
            if (!block_masked[blk]) continue;
            const sf_count_t start = static_cast<sf_count_t>(blk * da.block_frames);
            sf_seek(x, start, SEEK_SET);
            sf_seek(y, start, SEEK_SET);
            const sf_count_t n = sf_readf_short(x, u.data(), static_cast<sf_count_t>(da.block_frames));
            if (sf_readf_short(y, v.data(), n) != n) ++prefix_differ;
            for (sf_count_t f = 0; f < n && !masked(static_cast<size_t>(start + f), -1); ++f)
                for (int c = 0; c < ch; ++c) prefix_differ += u[static_cast<size_t>(f * ch + c)] != v[static_cast<size_t>(f * ch + c)];
        }
        if (y) sf_close(y);
    }
    sf_close(x);
    std::printf("bytes: %ld bytes differ outside the spans", differ);
    if (adpcm) std::printf(", %ld samples before a span in its block", prefix_differ);
    std::printf("\n");
    return 0;
}

int encode(const char* in_path, const char* out_path, const char* codec) {
    SF_INFO info{};
    SNDFILE* x = sf_open(in_path, SFM_READ, &info);
    SF_INFO o = info;
    o.format = SF_FORMAT_WAV | (std::strcmp(codec, "ima-adpcm") == 0 ? SF_FORMAT_IMA_ADPCM : SF_FORMAT_MS_ADPCM);
    SNDFILE* y = x ? sf_open(out_path, SFM_WRITE, &o) : nullptr;
    if (!y) {
        std::fprintf(stderr, "mask_check: %s\n", sf_strerror(nullptr));
        return 1;
    }
    std::vector<short> buf(static_cast<size_t>(4096 * info.channels));
    sf_count_t n;
    while ((n = sf_readf_short(x, buf.data(), 4096)) > 0) sf_writef_short(y, buf.data(), n);
    sf_close(x);
    return sf_close(y) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "spandsp") == 0) return spandsp_digits(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "spandsp-capture") == 0) return spandsp_capture_digits(argv[2]);
    if (argc == 5 && std::strcmp(argv[1], "same") == 0) return same_outside(argv[2], argv[3], argv[4]);
    if (argc == 5 && std::strcmp(argv[1], "bytes") == 0) return same_bytes(argv[2], argv[3], argv[4]);
    if (argc == 5 && std::strcmp(argv[1], "encode") == 0) return encode(argv[2], argv[3], argv[4]);
    std::fprintf(stderr, "usage: mask_check spandsp FILE | spandsp-capture FILE | same IN OUT REPORT | bytes IN OUT REPORT | encode IN OUT CODEC\n");
    return 2;
}
