// SPDX-License-Identifier: MIT
// Turns one block's eight energies into a key.
#ifndef KARVEN_CLASSIFIER_H
#define KARVEN_CLASSIFIER_H

#include <cstdint>

#include "tone_table.h"

namespace karven {

// What classify_block returns for a block that holds no valid key.  Not a
// verdict: the filter bank then leaves the block's verdict at 1
// (KARVEN_NO_KEY), and 0 is what decode_dtmf returns while a block is open.
constexpr char kBlockRejected = 0;

// The key character of the block, or kBlockRejected.  Reads nothing but
// energy.
char classify_block(const int32_t energy[kToneCount]);

}  // namespace karven

#endif  // KARVEN_CLASSIFIER_H
