// SPDX-License-Identifier: MIT
// karven-scan's own conversion of raw samples against libsndfile's reading
// of the same bytes as a headerless file: every encoding, bit for bit.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "../signals.h"
#include "raw_samples.h"
#include "scan_core.h"

namespace {

using namespace karven::scan;

// libsndfile's float samples for raw bytes.
std::vector<float> sndfile_floats(RawEncoding e, const std::vector<uint8_t>& bytes) {
    ByteSource src = ByteSource::from_memory(bytes.data(), bytes.size());
    SF_INFO info{};
    info.samplerate = 8000;
    info.channels = 1;
    info.format = SF_FORMAT_RAW | raw_sndfile_format(e);
    SNDFILE* f = sf_open_virtual(sndfile_io(), SFM_READ, &info, &src);
    EXPECT_NE(f, nullptr) << sf_strerror(nullptr);
    std::vector<float> out(bytes.size() / static_cast<size_t>(raw_sample_bytes(e)));
    if (!f) return out;
    EXPECT_EQ(sf_readf_float(f, out.data(), static_cast<sf_count_t>(out.size())), static_cast<sf_count_t>(out.size()));
    sf_close(f);
    return out;
}

bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b)); }

TEST(RawSamples, EveryEncodingMatchesLibsndfile) {
    const uint32_t seed = sig::test_seed();
    std::mt19937 rng(seed);
    for (int i = 0; i < kRawEncodings; ++i) {
        const RawEncoding e = static_cast<RawEncoding>(i);
        SCOPED_TRACE(raw_encoding_name(e));
        const int width = raw_sample_bytes(e);
        // Random bytes, then the extremes of each width.
        std::vector<uint8_t> bytes(static_cast<size_t>(width) * 4096);
        for (auto& b : bytes) b = static_cast<uint8_t>(rng());
        for (uint8_t fill : {0x00, 0x7F, 0x80, 0xFF}) bytes.insert(bytes.end(), static_cast<size_t>(width), fill);
        if (e == RawEncoding::f32le || e == RawEncoding::f64le) {
            // Ordinary values too: random bits are mostly huge or tiny.
            for (double v : {0.5, -1.0, 1e-3, 3.5}) {
                uint8_t raw[8];
                if (width == 4) {
                    const float f = static_cast<float>(v);
                    std::memcpy(raw, &f, 4);
                } else {
                    std::memcpy(raw, &v, 8);
                }
                bytes.insert(bytes.end(), raw, raw + width);
            }
        }
        const std::vector<float> want = sndfile_floats(e, bytes);
        std::vector<float> got(want.size());
        raw_to_float(e, bytes.data(), got.size(), got.data());
        for (size_t k = 0; k < got.size(); ++k)
            ASSERT_TRUE(same_bits(got[k], want[k])) << "sample " << k << ": got " << got[k] << ", libsndfile "
                                                    << want[k] << " (seed " << seed << ")";
    }
}

TEST(RawSamples, NamesRoundTrip) {
    for (int i = 0; i < kRawEncodings; ++i) {
        const RawEncoding e = static_cast<RawEncoding>(i);
        RawEncoding back;
        ASSERT_TRUE(parse_raw_encoding(raw_encoding_name(e), back));
        EXPECT_EQ(back, e);
        EXPECT_NE(std::strstr(raw_encoding_names(), raw_encoding_name(e)), nullptr);
    }
    RawEncoding e;
    EXPECT_FALSE(parse_raw_encoding("s24be", e));
    EXPECT_FALSE(parse_raw_encoding("", e));
}

}  // namespace
