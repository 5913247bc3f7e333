// SPDX-License-Identifier: MIT
#include "mask_core.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

namespace karven::mask {

namespace {

constexpr sf_count_t kChunkFrames = 32768;
constexpr double kNoiseWindowS = 0.1;  // level measured over this much on each side

// How the frames travel from input to output: as the bytes of the data
// where the container stores them plainly, else decoded.
enum class Path { bytes, ints, floats, doubles };

int subtype_of(int format) { return format & SF_FORMAT_SUBMASK; }

// Bytes per sample of an encoding that is stored as it is, or 0.
int plain_width(int format) {
    switch (format & SF_FORMAT_TYPEMASK) {
    case SF_FORMAT_FLAC: case SF_FORMAT_OGG: case SF_FORMAT_MPEG: return 0;
    default: break;
    }
    switch (subtype_of(format)) {
    case SF_FORMAT_PCM_S8: case SF_FORMAT_PCM_U8: case SF_FORMAT_ULAW: case SF_FORMAT_ALAW: return 1;
    case SF_FORMAT_PCM_16: return 2;
    case SF_FORMAT_PCM_24: return 3;
    case SF_FORMAT_PCM_32: case SF_FORMAT_FLOAT: return 4;
    case SF_FORMAT_DOUBLE: return 8;
    default: return 0;
    }
}

Path path_for(const SF_INFO& in, const SF_INFO& out) {
    const int sub = subtype_of(in.format);
    if (is_lossy(in.format)) return Path::floats;
    if (in.format == out.format && plain_width(in.format)) return Path::bytes;
    if (sub == SF_FORMAT_FLOAT) return Path::floats;
    if (sub == SF_FORMAT_DOUBLE) return Path::doubles;
    return Path::ints;
}

// Encodes a full-scale value as one sample of the data's bytes.
class SampleEncoder {
public:
    SampleEncoder(int format, bool little_endian) : sub_(subtype_of(format)), little_(little_endian) {}

    void put(double v, uint8_t* out) const {
        switch (sub_) {
        case SF_FORMAT_ULAW: *out = linear_to_ulaw(pcm(v, 16)); return;
        case SF_FORMAT_ALAW: *out = linear_to_alaw(pcm(v, 16)); return;
        case SF_FORMAT_PCM_S8: *out = static_cast<uint8_t>(pcm(v, 8)); return;
        case SF_FORMAT_PCM_U8: *out = static_cast<uint8_t>(pcm(v, 8) + 128); return;
        case SF_FORMAT_PCM_16: return bytes(static_cast<uint32_t>(pcm(v, 16)), 2, out);
        case SF_FORMAT_PCM_24: return bytes(static_cast<uint32_t>(pcm(v, 24)), 3, out);
        case SF_FORMAT_PCM_32: return bytes(static_cast<uint32_t>(pcm(v, 32)), 4, out);
        case SF_FORMAT_FLOAT: {
            const float f = static_cast<float>(v);
            uint32_t u;
            std::memcpy(&u, &f, 4);
            return bytes(u, 4, out);
        }
        case SF_FORMAT_DOUBLE: {
            uint64_t u;
            std::memcpy(&u, &v, 8);
            for (int i = 0; i < 8; ++i) out[little_ ? i : 7 - i] = static_cast<uint8_t>(u >> (8 * i));
            return;
        }
        default: return;
        }
    }

private:
    // v at `bits` bits, rounded and clipped.
    static int32_t pcm(double v, int bits) {
        const double scale = std::ldexp(1.0, bits - 1);
        return static_cast<int32_t>(std::clamp(std::nearbyint(v * scale), -scale, scale - 1));
    }
    void bytes(uint32_t u, int n, uint8_t* out) const {
        for (int i = 0; i < n; ++i) out[little_ ? i : n - 1 - i] = static_cast<uint8_t>(u >> (8 * i));
    }
    int sub_;
    bool little_;
};

// Whether the file's data is little-endian: the host's order unless
// libsndfile says raw reads need swapping.
bool data_little_endian(SNDFILE* f) {
    const uint16_t probe = 1;
    uint8_t first;
    std::memcpy(&first, &probe, 1);
    const bool host_little = first == 1;
    const bool swap = sf_command(f, SFC_RAW_DATA_NEEDS_ENDSWAP, nullptr, 0) == SF_TRUE;
    return host_little != swap;
}

bool covers(const Span& s, int channel) { return s.channel < 0 || s.channel == channel; }

// The comfort-noise level of each span in each channel: the RMS of the
// frames beside it that no span covers, in full scale.
std::vector<double> noise_levels(SNDFILE* in, const SF_INFO& info, const std::vector<Span>& spans,
                                 int64_t frames) {
    const int ch = info.channels;
    const int64_t window = std::max<int64_t>(1, static_cast<int64_t>(kNoiseWindowS * info.samplerate));
    std::vector<double> levels(spans.size() * static_cast<size_t>(ch), 0.0);
    std::vector<double> buf;
    for (size_t i = 0; i < spans.size(); ++i) {
        double sum[64] = {0};
        int64_t count[64] = {0};
        const int64_t ranges[2][2] = {{std::max<int64_t>(0, spans[i].first - window), spans[i].first},
                                      {spans[i].end, std::min(frames, spans[i].end + window)}};
        for (const auto& r : ranges) {
            if (r[1] <= r[0] || sf_seek(in, r[0], SEEK_SET) < 0) continue;
            buf.resize(static_cast<size_t>((r[1] - r[0]) * ch));
            const sf_count_t got = sf_readf_double(in, buf.data(), r[1] - r[0]);
            for (sf_count_t k = 0; k < got; ++k) {
                const int64_t f = r[0] + k;
                for (int c = 0; c < ch && c < 64; ++c) {
                    bool masked = false;
                    for (const Span& s : spans)
                        if (covers(s, c) && f >= s.first && f < s.end) masked = true;
                    if (masked) continue;
                    const double v = buf[static_cast<size_t>(k * ch + c)];
                    sum[c] += v * v;
                    ++count[c];
                }
            }
        }
        for (int c = 0; c < ch && c < 64; ++c)
            if (count[c]) levels[i * static_cast<size_t>(ch) + static_cast<size_t>(c)] = std::sqrt(sum[c] / static_cast<double>(count[c]));
    }
    return levels;
}

// Writes the fill into the frames of buf that spans cover.  buf holds the
// frames [pos, pos + n); put(index, value) stores a full-scale value, and
// silence(index, count) stores silence in count samples at once.  Within a channel the spans are sorted and apart, so their ends are sorted
// too: a binary search finds the first one that reaches into the chunk.
template <typename Put, typename Silence>
void apply_fill(const std::vector<Span>& spans, const std::vector<double>& levels, int channels,
                int64_t pos, int64_t n, Fill fill, std::mt19937& rng, Put put, Silence silence) {
    std::normal_distribution<double> gauss(0.0, 1.0);
    for (auto group = spans.begin(); group != spans.end();) {
        const int channel = group->channel;
        const auto group_end = std::find_if(group, spans.end(), [&](const Span& s) { return s.channel != channel; });
        auto it = std::lower_bound(group, group_end, pos, [](const Span& s, int64_t p) { return s.end <= p; });
        for (; it != group_end && it->first < pos + n; ++it) {
            const Span& s = *it;
            const size_t i = static_cast<size_t>(it - spans.begin());
            const int64_t a = std::max(s.first, pos), b = std::min(s.end, pos + n);
            if (fill == Fill::silence && s.channel < 0) {
                if (b > a) silence(static_cast<size_t>((a - pos) * channels), static_cast<size_t>((b - a) * channels));
                continue;
            }
            for (int64_t f = a; f < b; ++f) {
                for (int c = 0; c < channels; ++c) {
                    if (!covers(s, c)) continue;
                    double v = 0;
                    if (fill == Fill::noise) {
                        const double level = levels[i * static_cast<size_t>(channels) + static_cast<size_t>(c)];
                        v = std::clamp(gauss(rng) * level, -1.0, 1.0);
                    }
                    put(static_cast<size_t>((f - pos) * channels + c), v);
                }
            }
        }
        group = group_end;
    }
}

}  // namespace

std::vector<Span> normalize_spans(std::vector<Span> spans, int64_t frames) {
    for (Span& s : spans) {
        s.first = std::clamp<int64_t>(s.first, 0, frames);
        s.end = std::clamp<int64_t>(s.end, 0, frames);
    }
    spans.erase(std::remove_if(spans.begin(), spans.end(), [](const Span& s) { return s.end <= s.first; }),
                spans.end());
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) {
        return a.channel != b.channel ? a.channel < b.channel : a.first < b.first;
    });
    std::vector<Span> merged;
    for (const Span& s : spans) {
        if (!merged.empty() && merged.back().channel == s.channel && s.first <= merged.back().end)
            merged.back().end = std::max(merged.back().end, s.end);
        else
            merged.push_back(s);
    }
    return merged;
}

bool is_lossy(int format) {
    const int sub = subtype_of(format);
    return sub == SF_FORMAT_VORBIS || sub == SF_FORMAT_OPUS || sub == SF_FORMAT_MPEG_LAYER_I ||
           sub == SF_FORMAT_MPEG_LAYER_II || sub == SF_FORMAT_MPEG_LAYER_III;
}

int lossless_subtype_for(int major) {
    switch (major) {
    case SF_FORMAT_WAV: case SF_FORMAT_FLAC: case SF_FORMAT_AIFF: case SF_FORMAT_W64: case SF_FORMAT_RF64:
    case SF_FORMAT_CAF: case SF_FORMAT_AU:
        return SF_FORMAT_PCM_16;
    default: return 0;
    }
}

uint8_t linear_to_ulaw(int16_t pcm) {
    // G.711 µ-law: bias 132, sign and magnitude, every bit inverted.
    constexpr int kBias = 0x84, kClip = 32635;
    int v = pcm;
    const int sign = v < 0 ? 0x80 : 0;
    if (v < 0) v = -v;
    if (v > kClip) v = kClip;
    v += kBias;
    int exponent = 7;
    for (int mask = 0x4000; (v & mask) == 0 && exponent > 0; mask >>= 1) --exponent;
    const int mantissa = (v >> (exponent + 3)) & 0x0F;
    return static_cast<uint8_t>(~(sign | (exponent << 4) | mantissa));
}

uint8_t linear_to_alaw(int16_t pcm) {
    // G.711 A-law on 13 bits, sign and magnitude, even bits inverted.
    int v = pcm >> 3;
    int sign = 0x80;
    if (v < 0) {
        sign = 0;
        v = -v - 1;
    }
    int code;
    if (v < 32) {
        code = v >> 1;
    } else {
        int exponent = 1;
        while (v >= (64 << (exponent - 1)) && exponent < 7) ++exponent;
        code = (exponent << 4) | ((v >> exponent) & 0x0F);
    }
    return static_cast<uint8_t>((sign | code) ^ 0x55);
}

int plain_bytes(int format) { return plain_width(format); }

void encode_plain(int format, bool little_endian, double v, uint8_t* out) {
    SampleEncoder(format, little_endian).put(v, out);
}

Masker::Masker(SNDFILE* in, const SF_INFO& info, const std::vector<Span>& spans, Fill fill, uint32_t seed,
               int64_t frames)
    : spans_(spans), channels_(info.channels), format_(info.format), little_endian_(data_little_endian(in)),
      fill_(fill), seed_(seed) {
    if (fill == Fill::noise) levels_ = noise_levels(in, info, spans, frames);
}

bool Masker::touches(int64_t pos, int64_t n) const {
    for (const Span& s : spans_)
        if (s.first < pos + n && s.end > pos) return true;
    return false;
}

void Masker::apply_s16(int64_t pos, int64_t n, int16_t* frames, std::vector<bool>& masked) {
    // Each call its own noise, repeatable: the seed and the call's number.
    std::mt19937 rng(seed_ + 0x9e3779b9u * calls_++);
    masked.assign(static_cast<size_t>(n * channels_), false);
    const auto put = [&](size_t i, double v) {
        frames[i] = static_cast<int16_t>(std::clamp(std::nearbyint(v * 32768.0), -32768.0, 32767.0));
        masked[i] = true;
    };
    apply_fill(spans_, levels_, channels_, pos, n, fill_, rng, put, [&](size_t i, size_t count) {
        for (size_t k = i; k < i + count; ++k) put(k, 0.0);
    });
}

void Masker::apply_raw(int64_t pos, int64_t n, uint8_t* bytes) {
    std::mt19937 rng(seed_ + 0x9e3779b9u * calls_++);
    const SampleEncoder encoder(format_, little_endian_);
    const size_t width = static_cast<size_t>(plain_width(format_));
    uint8_t silent[8] = {0};
    encoder.put(0.0, silent);
    apply_fill(spans_, levels_, channels_, pos, n, fill_, rng,
               [&](size_t i, double v) { encoder.put(v, &bytes[i * width]); },
               [&](size_t i, size_t count) { std::memset(&bytes[i * width], silent[0], count * width); });
}

bool copy_masked(SNDFILE* in, const SF_INFO& in_info, SNDFILE* out, const SF_INFO& out_info,
                 const std::vector<Span>& spans, Fill fill, uint32_t seed, int64_t max_frames,
                 CopyResult& result) {
    const int ch = in_info.channels;
    const Path path = path_for(in_info, out_info);
    std::vector<double> levels;
    if (fill == Fill::noise) levels = noise_levels(in, in_info, spans, max_frames);
    if (sf_seek(in, 0, SEEK_SET) != 0) {
        result.error = "cannot seek back to the start";
        return false;
    }
    if (path == Path::floats && is_lossy(in_info.format)) sf_command(out, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    std::mt19937 rng(seed);
    const int width = plain_width(in_info.format);
    const SampleEncoder encoder(in_info.format, path == Path::bytes && data_little_endian(in));
    uint8_t silent[8] = {0};
    encoder.put(0.0, silent);
    const uint8_t silent_byte = silent[0];

    std::vector<int32_t> ints;
    std::vector<float> floats;
    std::vector<double> doubles;
    std::vector<uint8_t> bytes;
    int64_t pos = 0;
    while (pos < max_frames) {
        const sf_count_t want = std::min<int64_t>(kChunkFrames, max_frames - pos);
        sf_count_t got = 0, put = 0;
        switch (path) {
        case Path::ints:
            ints.resize(static_cast<size_t>(want * ch));
            got = sf_readf_int(in, ints.data(), want);
            apply_fill(spans, levels, ch, pos, got, fill, rng, [&](size_t i, double v) {
                ints[i] = static_cast<int32_t>(std::clamp(std::nearbyint(v * 2147483648.0), -2147483648.0, 2147483647.0));
            }, [&](size_t i, size_t count) { std::fill_n(ints.begin() + i, count, 0); });
            put = got ? sf_writef_int(out, ints.data(), got) : 0;
            break;
        case Path::floats:
            floats.resize(static_cast<size_t>(want * ch));
            got = sf_readf_float(in, floats.data(), want);
            apply_fill(spans, levels, ch, pos, got, fill, rng,
                       [&](size_t i, double v) { floats[i] = static_cast<float>(v); },
                       [&](size_t i, size_t count) { std::fill_n(floats.begin() + i, count, 0.0f); });
            put = got ? sf_writef_float(out, floats.data(), got) : 0;
            break;
        case Path::doubles:
            doubles.resize(static_cast<size_t>(want * ch));
            got = sf_readf_double(in, doubles.data(), want);
            apply_fill(spans, levels, ch, pos, got, fill, rng, [&](size_t i, double v) { doubles[i] = v; },
                       [&](size_t i, size_t count) { std::fill_n(doubles.begin() + i, count, 0.0); });
            put = got ? sf_writef_double(out, doubles.data(), got) : 0;
            break;
        case Path::bytes: {
            bytes.resize(static_cast<size_t>(want * ch * width));
            got = sf_read_raw(in, bytes.data(), want * ch * width) / (ch * width);
            apply_fill(spans, levels, ch, pos, got, fill, rng,
                       [&](size_t i, double v) { encoder.put(v, &bytes[i * static_cast<size_t>(width)]); },
                       [&](size_t i, size_t count) {
                           // Every byte of a silent sample is the same in each encoding.
                           std::memset(&bytes[i * static_cast<size_t>(width)], silent_byte, count * static_cast<size_t>(width));
                       });
            put = got ? sf_write_raw(out, bytes.data(), got * ch * width) / (ch * width) : 0;
            break;
        }
        }
        if (put != got) {
            result.error = std::string("write error: ") + sf_strerror(out);
            return false;
        }
        result.frames += got;
        pos += got;
        if (got < want) break;  // the input ended early: the caller knows it is truncated
    }
    return true;
}

}  // namespace karven::mask
