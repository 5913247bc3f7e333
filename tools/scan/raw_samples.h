// SPDX-License-Identifier: MIT
// Raw (headerless) sample encodings: their names, sizes, G.711's decoding,
// and conversion to float samples of full scale +-1.0, the values
// libsndfile gives for the same bytes.
#ifndef KARVEN_TOOLS_SCAN_RAW_SAMPLES_H
#define KARVEN_TOOLS_SCAN_RAW_SAMPLES_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace karven::scan {

// The first four keep their numbers: fuzz seeds name encodings by number.
enum class RawEncoding { s8, s16le, ulaw, alaw, u8, s16be, s24le, s32le, f32le, f64le };
constexpr int kRawEncodings = 10;

// Raw samples as the options (or a streamed container's header) describe them.
struct RawFormat {
    RawEncoding encoding = RawEncoding::s8;
    int rate = 8000;
    int channels = 1;
};

// Parses a name as the options write it ("s8", "s16le", "ulaw", ...).
bool parse_raw_encoding(const std::string& name, RawEncoding& out);
// The name of an encoding.
const char* raw_encoding_name(RawEncoding encoding);
// "s8, u8, s16le, ...": every name, for messages.
const char* raw_encoding_names();
// Bytes of one sample.
int raw_sample_bytes(RawEncoding encoding);

// libsndfile's subtype and byte order for the encoding (SF_FORMAT_PCM_16 |
// SF_ENDIAN_BIG, ...).
int raw_sndfile_format(RawEncoding encoding);

// Converts count samples (count * raw_sample_bytes bytes) to float.
void raw_to_float(RawEncoding encoding, const uint8_t* in, size_t count, float* out);

// G.711 to linear 16-bit, as the ITU-T reference decoder does it.
int16_t ulaw_to_linear(uint8_t u);
int16_t alaw_to_linear(uint8_t a);
// The byte of each codec that decodes to (nearly) zero.
constexpr uint8_t kUlawSilence = 0xFF;
constexpr uint8_t kAlawSilence = 0xD5;

}  // namespace karven::scan

#endif  // KARVEN_TOOLS_SCAN_RAW_SAMPLES_H
