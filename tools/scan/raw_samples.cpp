// SPDX-License-Identifier: MIT
#include "raw_samples.h"

#include <cfloat>
#include <cmath>
#include <cstring>

#include <sndfile.h>

#include "bytes.h"

namespace karven::scan {

namespace {

struct EncodingInfo {
    RawEncoding encoding;
    const char* name;
    int bytes;
    int sndfile;
};
constexpr int kLE = SF_ENDIAN_LITTLE;
// In the order the help lists them.
constexpr EncodingInfo kEncodings[kRawEncodings] = {
    {RawEncoding::s8, "s8", 1, SF_FORMAT_PCM_S8 | kLE},       {RawEncoding::u8, "u8", 1, SF_FORMAT_PCM_U8 | kLE},
    {RawEncoding::s16le, "s16le", 2, SF_FORMAT_PCM_16 | kLE}, {RawEncoding::s16be, "s16be", 2, SF_FORMAT_PCM_16 | SF_ENDIAN_BIG},
    {RawEncoding::s24le, "s24le", 3, SF_FORMAT_PCM_24 | kLE}, {RawEncoding::s32le, "s32le", 4, SF_FORMAT_PCM_32 | kLE},
    {RawEncoding::f32le, "f32le", 4, SF_FORMAT_FLOAT | kLE},  {RawEncoding::f64le, "f64le", 8, SF_FORMAT_DOUBLE | kLE},
    {RawEncoding::ulaw, "ulaw", 1, SF_FORMAT_ULAW | kLE},     {RawEncoding::alaw, "alaw", 1, SF_FORMAT_ALAW | kLE}};

const EncodingInfo& info(RawEncoding e) {
    for (const auto& i : kEncodings)
        if (i.encoding == e) return i;
    return kEncodings[0];
}

// Integer samples scale by one over their full scale, a power of two, in
// float: exact for up to 24 bits, rounded once (to float) for 32.
template <typename T>
inline float scaled(T v, float one_over_full_scale) {
    return static_cast<float>(v) * one_over_full_scale;
}

}  // namespace

int16_t ulaw_to_linear(uint8_t u) {
    u = static_cast<uint8_t>(~u);
    const int t = ((u & 0x0F) << 3) + 0x84;
    const int mag = (t << ((u & 0x70) >> 4)) - 0x84;
    return static_cast<int16_t>(u & 0x80 ? -mag : mag);
}

int16_t alaw_to_linear(uint8_t a) {
    a ^= 0x55;
    int t = (a & 0x0F) << 4;
    const int seg = (a & 0x70) >> 4;
    t = seg == 0 ? t + 8 : seg == 1 ? t + 0x108 : (t + 0x108) << (seg - 1);
    return static_cast<int16_t>(a & 0x80 ? t : -t);
}

bool parse_raw_encoding(const std::string& name, RawEncoding& out) {
    for (const auto& i : kEncodings)
        if (name == i.name) {
            out = i.encoding;
            return true;
        }
    return false;
}

const char* raw_encoding_name(RawEncoding e) { return info(e).name; }

const char* raw_encoding_names() { return "s8, u8, s16le, s16be, s24le, s32le, f32le, f64le, ulaw, alaw"; }

int raw_sample_bytes(RawEncoding e) { return info(e).bytes; }

int raw_sndfile_format(RawEncoding e) { return info(e).sndfile; }

void raw_to_float(RawEncoding e, const uint8_t* in, size_t n, float* out) {
    constexpr float k8 = 1.0f / 128, k16 = 1.0f / 32768, k24 = 1.0f / 8388608, k32 = 1.0f / 2147483648.0f;
    switch (e) {
    case RawEncoding::s8:
        for (size_t k = 0; k < n; ++k) out[k] = scaled(static_cast<int8_t>(in[k]), k8);
        break;
    case RawEncoding::u8:
        for (size_t k = 0; k < n; ++k) out[k] = scaled(in[k] - 128, k8);
        break;
    case RawEncoding::s16le:
        for (size_t k = 0; k < n; ++k) out[k] = scaled(static_cast<int16_t>(in[2 * k] | in[2 * k + 1] << 8), k16);
        break;
    case RawEncoding::s16be:
        for (size_t k = 0; k < n; ++k) out[k] = scaled(static_cast<int16_t>(in[2 * k] << 8 | in[2 * k + 1]), k16);
        break;
    case RawEncoding::s24le:
        for (size_t k = 0; k < n; ++k) {
            const uint8_t* p = in + 3 * k;
            // The top byte's sign, through a 32-bit word shifted back down.
            const int32_t v = static_cast<int32_t>(static_cast<uint32_t>(p[0] << 8 | p[1] << 16) |
                                                   static_cast<uint32_t>(p[2]) << 24) >> 8;
            out[k] = scaled(v, k24);
        }
        break;
    case RawEncoding::s32le:
        for (size_t k = 0; k < n; ++k) out[k] = scaled(static_cast<int32_t>(le32(in + 4 * k)), k32);
        break;
    case RawEncoding::f32le:
        for (size_t k = 0; k < n; ++k) {
            const uint32_t bits = le32(in + 4 * k);
            std::memcpy(&out[k], &bits, 4);
        }
        break;
    case RawEncoding::f64le:
        for (size_t k = 0; k < n; ++k) {
            const uint64_t bits = le64(in + 8 * k);
            double d;
            std::memcpy(&d, &bits, 8);
            // Beyond float's range is infinity (a plain cast is undefined there).
            out[k] = d > FLT_MAX ? HUGE_VALF : d < -FLT_MAX ? -HUGE_VALF : static_cast<float>(d);
        }
        break;
    case RawEncoding::ulaw:
        for (size_t k = 0; k < n; ++k) out[k] = scaled(ulaw_to_linear(in[k]), k16);
        break;
    case RawEncoding::alaw:
        for (size_t k = 0; k < n; ++k) out[k] = scaled(alaw_to_linear(in[k]), k16);
        break;
    }
}

}  // namespace karven::scan
