// SPDX-License-Identifier: MIT
// karven-mask's copy: spans, G.711 fill codes, and samples outside the spans
// kept bit for bit in every encoding.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "mask_core.h"

using namespace karven::mask;

namespace {

std::string describe(const std::vector<Span>& spans) {
    std::string s;
    for (const Span& x : spans)
        s += "[" + std::to_string(x.first) + "," + std::to_string(x.end) + ")@" + std::to_string(x.channel) + " ";
    return s;
}

TEST(MaskSpans, Normalize) {
    struct Case {
        const char* label;
        std::vector<Span> in;
        int64_t frames;
        std::vector<Span> want;
    } cases[] = {
        {"apart", {{50, 60, -1}, {10, 20, -1}}, 100, {{10, 20, -1}, {50, 60, -1}}},
        {"overlapping", {{10, 30, -1}, {20, 40, -1}}, 100, {{10, 40, -1}}},
        {"touching", {{10, 20, -1}, {20, 30, -1}}, 100, {{10, 30, -1}}},
        {"contained", {{10, 50, -1}, {20, 30, -1}}, 100, {{10, 50, -1}}},
        {"clipped to the file", {{-5, 10, -1}, {90, 130, -1}}, 100, {{0, 10, -1}, {90, 100, -1}}},
        {"outside the file", {{100, 120, -1}, {-20, -1, -1}}, 100, {}},
        {"channels kept apart", {{10, 30, 1}, {20, 40, 0}, {25, 35, 1}}, 100, {{20, 40, 0}, {10, 35, 1}}},
    };
    for (const Case& c : cases) {
        const std::vector<Span> got = normalize_spans(c.in, c.frames);
        EXPECT_EQ(describe(got), describe(c.want)) << c.label;
    }
}

// Writes frames through libsndfile into a temporary file of the given
// format and returns its name.
std::string temp_name(const char* ext) {
    char tmpl[] = "/tmp/karven-mask-test.XXXXXX";
    const int fd = mkstemp(tmpl);
    close(fd);
    unlink(tmpl);
    return std::string(tmpl) + ext;
}

TEST(MaskG711, EncodersInvertLibsndfilesDecoder) {
    // Every code, decoded by libsndfile and encoded again, is itself (but
    // for the µ-law "negative zero", which decodes to 0 like 0xFF); and 0
    // encodes to the codes of silence.
    EXPECT_EQ(linear_to_ulaw(0), 0xFF);
    EXPECT_EQ(linear_to_alaw(0), 0xD5);
    for (int subtype : {SF_FORMAT_ULAW, SF_FORMAT_ALAW}) {
        const bool ulaw = subtype == SF_FORMAT_ULAW;
        const std::string path = temp_name(".raw");
        SF_INFO info{};
        info.samplerate = 8000;
        info.channels = 1;
        info.format = SF_FORMAT_RAW | subtype;
        SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
        ASSERT_NE(f, nullptr);
        uint8_t codes[256];
        for (int c = 0; c < 256; ++c) codes[c] = static_cast<uint8_t>(c);
        ASSERT_EQ(sf_write_raw(f, codes, 256), 256);
        sf_close(f);
        f = sf_open(path.c_str(), SFM_READ, &info);
        short linear[256];
        ASSERT_EQ(sf_read_short(f, linear, 256), 256);
        sf_close(f);
        unlink(path.c_str());
        for (int c = 0; c < 256; ++c) {
            if (ulaw && c == 0x7F) continue;
            const uint8_t got = ulaw ? linear_to_ulaw(linear[c]) : linear_to_alaw(linear[c]);
            EXPECT_EQ(int(got), c) << (ulaw ? "ulaw" : "alaw") << " code " << c << " decodes to " << linear[c];
        }
    }
}

// Every sample of a file as raw bytes of its data, read back by libsndfile.
std::vector<uint8_t> raw_bytes(const std::string& path, SF_INFO& info, int bytes) {
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    EXPECT_NE(f, nullptr) << path << ": " << sf_strerror(nullptr);
    if (!f) return {};
    std::vector<uint8_t> all(static_cast<size_t>(info.frames * info.channels * bytes));
    const sf_count_t n = sf_read_raw(f, all.data(), static_cast<sf_count_t>(all.size()));
    sf_close(f);
    all.resize(static_cast<size_t>(std::max<sf_count_t>(n, 0)));
    return all;
}

// Every sample as double, for formats without raw access (FLAC).
std::vector<double> samples(const std::string& path, SF_INFO& info) {
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    EXPECT_NE(f, nullptr) << path;
    if (!f) return {};
    std::vector<double> all(static_cast<size_t>(info.frames * info.channels));
    sf_readf_double(f, all.data(), info.frames);
    sf_close(f);
    return all;
}

struct Encoding {
    const char* label;
    int format;
    const char* ext;
    int bytes;  // per sample in the data, 0: compare decoded samples
};

const Encoding kEncodings[] = {
    {"wav pcm16", SF_FORMAT_WAV | SF_FORMAT_PCM_16, ".wav", 2},
    {"wav pcm24", SF_FORMAT_WAV | SF_FORMAT_PCM_24, ".wav", 3},
    {"wav pcm32", SF_FORMAT_WAV | SF_FORMAT_PCM_32, ".wav", 4},
    {"wav u8", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, ".wav", 1},
    {"wav float", SF_FORMAT_WAV | SF_FORMAT_FLOAT, ".wav", 4},
    {"wav double", SF_FORMAT_WAV | SF_FORMAT_DOUBLE, ".wav", 8},
    {"wav ulaw", SF_FORMAT_WAV | SF_FORMAT_ULAW, ".wav", 1},
    {"wav alaw", SF_FORMAT_WAV | SF_FORMAT_ALAW, ".wav", 1},
    {"au ulaw", SF_FORMAT_AU | SF_FORMAT_ULAW, ".au", 1},
    {"aiff pcm16 (big-endian)", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, ".aiff", 2},
    {"flac pcm16", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, ".flac", 0},
    {"flac pcm24", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, ".flac", 0},
};

// Writes a stereo file of random samples; for G.711 the raw codes are
// random, both zeros (0x7F and 0xFF in µ-law) included.
std::string random_file(const Encoding& e, int64_t frames, uint32_t seed) {
    const std::string path = temp_name(e.ext);
    SF_INFO info{};
    info.samplerate = 8000;
    info.channels = 2;
    info.format = e.format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    EXPECT_NE(f, nullptr) << e.label << ": " << sf_strerror(nullptr);
    if (!f) return path;
    std::mt19937 rng(seed);
    const int sub = e.format & SF_FORMAT_SUBMASK;
    if (sub == SF_FORMAT_ULAW || sub == SF_FORMAT_ALAW) {
        std::vector<uint8_t> codes(static_cast<size_t>(frames * 2));
        for (auto& c : codes) c = static_cast<uint8_t>(rng());
        sf_write_raw(f, codes.data(), static_cast<sf_count_t>(codes.size()));
    } else {
        std::uniform_real_distribution<double> u(-0.9, 0.9);
        std::vector<double> x(static_cast<size_t>(frames * 2));
        for (auto& v : x) v = u(rng);
        sf_writef_double(f, x.data(), frames);
    }
    sf_close(f);
    return path;
}

TEST(MaskCopy, OutsideTheSpansBitForBit) {
    const int64_t frames = 6000;
    const std::vector<Span> spans = normalize_spans({{0, 300, -1}, {1000, 1500, 1}, {5800, 6000, -1}}, frames);
    for (const Encoding& e : kEncodings) {
        for (Fill fill : {Fill::silence, Fill::noise}) {
            SCOPED_TRACE(std::string(e.label) + (fill == Fill::noise ? ", noise" : ", silence"));
            const std::string in_path = random_file(e, frames, 7);
            const std::string out_path = temp_name(e.ext);
            SF_INFO in_info{};
            SNDFILE* in = sf_open(in_path.c_str(), SFM_READ, &in_info);
            ASSERT_NE(in, nullptr);
            SF_INFO out_info = in_info;
            SNDFILE* out = sf_open(out_path.c_str(), SFM_WRITE, &out_info);
            ASSERT_NE(out, nullptr);
            CopyResult r;
            ASSERT_TRUE(copy_masked(in, in_info, out, out_info, spans, fill, 1, frames, r)) << r.error;
            EXPECT_EQ(r.frames, frames);
            sf_close(out);
            sf_close(in);

            auto masked = [&](int64_t f, int c) {
                for (const Span& s : spans)
                    if ((s.channel < 0 || s.channel == c) && f >= s.first && f < s.end) return true;
                return false;
            };
            SF_INFO a{}, b{};
            int64_t wrong_outside = 0, loud_inside = 0;
            if (e.bytes) {
                const std::vector<uint8_t> x = raw_bytes(in_path, a, e.bytes), y = raw_bytes(out_path, b, e.bytes);
                ASSERT_EQ(x.size(), y.size());
                ASSERT_EQ(x.size(), static_cast<size_t>(frames * 2 * e.bytes));
                for (int64_t f = 0; f < frames; ++f)
                    for (int c = 0; c < 2; ++c) {
                        const size_t at = static_cast<size_t>((f * 2 + c) * e.bytes);
                        const bool same = std::equal(x.begin() + at, x.begin() + at + e.bytes, y.begin() + at);
                        if (!masked(f, c) && !same) ++wrong_outside;
                    }
            }
            const std::vector<double> x = samples(in_path, a), y = samples(out_path, b);
            ASSERT_EQ(x.size(), y.size());
            double in_sq = 0, out_sq = 0;
            int64_t n_in = 0;
            for (int64_t f = 0; f < frames; ++f)
                for (int c = 0; c < 2; ++c) {
                    const size_t i = static_cast<size_t>(f * 2 + c);
                    if (!masked(f, c)) {
                        if (!e.bytes && x[i] != y[i]) ++wrong_outside;
                        continue;
                    }
                    in_sq += x[i] * x[i];
                    out_sq += y[i] * y[i];
                    ++n_in;
                    // A-law has no code for 0: its silence is the smallest step, 8 of 32768.
                    if (fill == Fill::silence && std::fabs(y[i]) > 8.0 / 32768) ++loud_inside;
                }
            EXPECT_EQ(wrong_outside, 0) << "samples changed outside the spans";
            EXPECT_EQ(loud_inside, 0) << "samples inside the spans not silent";
            if (fill == Fill::noise) {
                // Comfort noise at the level around the span: the random
                // signal's own level, within a factor of two.
                const double in_rms = std::sqrt(in_sq / n_in), out_rms = std::sqrt(out_sq / n_in);
                EXPECT_GT(out_rms, in_rms / 2);
                EXPECT_LT(out_rms, in_rms * 2);
            }
            unlink(in_path.c_str());
            unlink(out_path.c_str());
        }
    }
}

TEST(MaskCopy, StopsAtTheFramesDetected) {
    const Encoding& e = kEncodings[0];
    const std::string in_path = random_file(e, 1000, 3), out_path = temp_name(e.ext);
    SF_INFO in_info{};
    SNDFILE* in = sf_open(in_path.c_str(), SFM_READ, &in_info);
    SF_INFO out_info = in_info;
    SNDFILE* out = sf_open(out_path.c_str(), SFM_WRITE, &out_info);
    CopyResult r;
    ASSERT_TRUE(copy_masked(in, in_info, out, out_info, {}, Fill::silence, 1, 700, r));
    EXPECT_EQ(r.frames, 700);
    sf_close(out);
    sf_close(in);
    SF_INFO b{};
    EXPECT_EQ(samples(out_path, b).size(), 1400u);
    unlink(in_path.c_str());
    unlink(out_path.c_str());
}

}  // namespace
