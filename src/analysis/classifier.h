// SPDX-License-Identifier: MIT
// Turns one block's eight energies into a key.
#ifndef KARVEN_CLASSIFIER_H
#define KARVEN_CLASSIFIER_H

#include <cstdint>

#include "tone_table.h"

namespace karven {

// Returned by classify_block when the block holds no valid key.
constexpr char kNoKey = 0;

// The key character of the block, or kNoKey.  Reads nothing but energy.
char classify_block(const int32_t energy[kToneCount]);

}  // namespace karven

#endif  // KARVEN_CLASSIFIER_H
