// SPDX-License-Identifier: MIT
#include "mask_core.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace karven_mask {

namespace {

constexpr sf_count_t kChunkFrames = 4096;
constexpr double kNoiseWindowS = 0.1;  // level measured over this much on each side

// How the frames travel from input to output.
enum class Path { ints, floats, doubles, g711_bytes };

int subtype_of(int format) { return format & SF_FORMAT_SUBMASK; }

Path path_for(const SF_INFO& in, const SF_INFO& out) {
    const int sub = subtype_of(in.format);
    if (is_lossy(in.format)) return Path::floats;
    if ((sub == SF_FORMAT_ULAW || sub == SF_FORMAT_ALAW) && subtype_of(out.format) == sub) return Path::g711_bytes;
    if (sub == SF_FORMAT_FLOAT) return Path::floats;
    if (sub == SF_FORMAT_DOUBLE) return Path::doubles;
    return Path::ints;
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
// frames [pos, pos + n); put(index, value) stores a full-scale value.
template <typename Put>
void apply_fill(const std::vector<Span>& spans, const std::vector<double>& levels, int channels,
                int64_t pos, int64_t n, Fill fill, std::mt19937& rng, Put put) {
    std::normal_distribution<double> gauss(0.0, 1.0);
    for (size_t i = 0; i < spans.size(); ++i) {
        const Span& s = spans[i];
        const int64_t a = std::max(s.first, pos), b = std::min(s.end, pos + n);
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
}

int16_t to_pcm16(double v) { return static_cast<int16_t>(std::lrint(std::clamp(v * 32768.0, -32768.0, 32767.0))); }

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
    const uint8_t ulaw = subtype_of(in_info.format) == SF_FORMAT_ULAW;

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
            });
            put = got ? sf_writef_int(out, ints.data(), got) : 0;
            break;
        case Path::floats:
            floats.resize(static_cast<size_t>(want * ch));
            got = sf_readf_float(in, floats.data(), want);
            apply_fill(spans, levels, ch, pos, got, fill, rng,
                       [&](size_t i, double v) { floats[i] = static_cast<float>(v); });
            put = got ? sf_writef_float(out, floats.data(), got) : 0;
            break;
        case Path::doubles:
            doubles.resize(static_cast<size_t>(want * ch));
            got = sf_readf_double(in, doubles.data(), want);
            apply_fill(spans, levels, ch, pos, got, fill, rng, [&](size_t i, double v) { doubles[i] = v; });
            put = got ? sf_writef_double(out, doubles.data(), got) : 0;
            break;
        case Path::g711_bytes: {
            bytes.resize(static_cast<size_t>(want * ch));
            const sf_count_t got_bytes = sf_read_raw(in, bytes.data(), want * ch);
            got = got_bytes / ch;
            apply_fill(spans, levels, ch, pos, got, fill, rng, [&](size_t i, double v) {
                bytes[i] = ulaw ? linear_to_ulaw(to_pcm16(v)) : linear_to_alaw(to_pcm16(v));
            });
            put = got ? sf_write_raw(out, bytes.data(), got * ch) / ch : 0;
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

}  // namespace karven_mask
