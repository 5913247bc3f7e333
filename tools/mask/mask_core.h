// SPDX-License-Identifier: MIT
// karven-mask's copy: the input's frames written to the output unchanged,
// except inside the masked spans, which get silence or comfort noise.
//
// Samples outside the spans must come out bit for bit as they went in.
// Where the container stores the encoding plainly (WAV, AIFF, AU, ... with
// PCM, float or G.711) the data's bytes are copied and only the masked
// samples are encoded anew; that also keeps G.711's two codes for zero
// apart.  FLAC goes through 32-bit integers, which libsndfile scales to
// and from its samples without loss.
#ifndef KARVEN_TOOLS_MASK_CORE_H
#define KARVEN_TOOLS_MASK_CORE_H

#include <sndfile.h>

#include <cstdint>
#include <string>
#include <vector>

namespace karven::mask {

// Frames [first, end) of one channel, or of all when channel < 0.
struct Span {
    int64_t first = 0;
    int64_t end = 0;
    int channel = -1;
};

enum class Fill { silence, noise };

// Sorts the spans, clips them to [0, frames) and merges those that overlap
// or touch within the same channel (an all-channel span stays apart from
// per-channel ones).
std::vector<Span> normalize_spans(std::vector<Span> spans, int64_t frames);

// Whether the subtype is decoded with loss (Vorbis, Opus, MPEG).
bool is_lossy(int format);

// The subtype written when the input is lossy: what the output's major
// format holds without loss.
int lossless_subtype_for(int major);

struct CopyResult {
    int64_t frames = 0;  // frames written
    std::string error;   // set on failure
};

// Copies every frame of in (at its start) to out, masking the spans.
// Comfort noise follows the level of up to 100 ms on each side of a span,
// outside any span; seed makes it repeatable.  out has in's channels and
// rate; its subtype is in's unless in is lossy.  Reading stops at
// max_frames (the frames the detection pass saw).
bool copy_masked(SNDFILE* in, const SF_INFO& in_info, SNDFILE* out, const SF_INFO& out_info,
                 const std::vector<Span>& spans, Fill fill, uint32_t seed, int64_t max_frames,
                 CopyResult& result);

// The fill of the spans, for copies that do not go through copy_masked:
// those that patch IN's bytes, and those that encode blocks anew.  Made
// once per file: comfort noise measures its levels then (in is read, and
// left at no particular position).
class Masker {
public:
    Masker(SNDFILE* in, const SF_INFO& info, const std::vector<Span>& spans, Fill fill, uint32_t seed,
           int64_t frames);
    // Whether a span reaches into the frames [pos, pos + n).
    bool touches(int64_t pos, int64_t n) const;
    // Fills the masked samples among the frames [pos, pos + n) of frames
    // (interleaved int16), and sets masked[i] for each sample filled.
    void apply_s16(int64_t pos, int64_t n, int16_t* frames, std::vector<bool>& masked);
    // The same on the data bytes of a plainly stored encoding (plain_bytes
    // gives its width), in the byte order the file's data has.
    void apply_raw(int64_t pos, int64_t n, uint8_t* bytes);

private:
    std::vector<Span> spans_;
    std::vector<double> levels_;
    int channels_;
    int format_;
    bool little_endian_;
    Fill fill_;
    uint32_t seed_;
    uint32_t calls_ = 0;
};

// Bytes per sample of an encoding that the file stores as it is (PCM,
// float, G.711 outside FLAC and Ogg), or 0.
int plain_bytes(int format);

// Encodes a full-scale value as one sample of a plainly stored encoding
// (format: its subtype), in the byte order given.
void encode_plain(int format, bool little_endian, double v, uint8_t* out);

// G.711 encoders, for the fill of raw µ-law and A-law bytes.
uint8_t linear_to_ulaw(int16_t pcm);
uint8_t linear_to_alaw(int16_t pcm);

}  // namespace karven::mask

#endif  // KARVEN_TOOLS_MASK_CORE_H
