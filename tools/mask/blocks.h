// SPDX-License-Identifier: MIT
// IMA and MS ADPCM in WAV: block codecs whose blocks decode independently
// (each starts from the predictor state its header holds).  Masking
// rewrites only the blocks that hold a masked sample, and within such a
// block keeps the codes of the samples before the first masked one, so
// that they decode as before; the masked samples and those after them in
// the same block are encoded anew (the latter close to what they were, not
// bit for bit: the predictor state no longer matches).  Every other block
// is left byte for byte.
//
// Written here rather than taken from libsndfile or FFmpeg: their encoders
// start a stream, choose their own block size and header state, and cannot
// continue a block from a given predictor state; both codecs are a few
// dozen lines each.
#ifndef KARVEN_TOOLS_MASK_BLOCKS_H
#define KARVEN_TOOLS_MASK_BLOCKS_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "metadata.h"

namespace karven::mask {

enum class Adpcm { ima, ms };

// Whether the layout is one these codecs take (block size, samples per
// block and coefficients consistent).
bool adpcm_layout_ok(Adpcm codec, const WavLayout& layout);
// Frames in a block of `bytes` bytes (the last block may be short).
int adpcm_block_frames(Adpcm codec, const WavLayout& layout, size_t bytes);

// Decodes one block into frames (interleaved).
void adpcm_decode(Adpcm codec, const WavLayout& layout, const uint8_t* block, size_t bytes,
                  std::vector<int16_t>& frames);

// Rewrites a block so that it decodes to `target` (interleaved, as many
// frames as the block holds) where masked[i] is set and after, per
// channel; the codes before each channel's first masked sample are kept.
void adpcm_reencode(Adpcm codec, const WavLayout& layout, uint8_t* block, size_t bytes,
                    const std::vector<int16_t>& target, const std::vector<bool>& masked);

}  // namespace karven::mask

#endif  // KARVEN_TOOLS_MASK_BLOCKS_H
