// SPDX-License-Identifier: MIT
#include "classifier.h"

namespace karven {

namespace {

constexpr int32_t kMinEnergy = 1500;    // each tone of the pair needs at least this
constexpr int32_t kHighTwistDiv = 8;    // high tone may be up to 8x the low one
constexpr int32_t kLowTwistDiv = 16;    // low tone may be up to 16x the high one
constexpr int kMaxStrongTones = 2;      // tones above 3/4 of the peak

// Index of the strongest tone in [first, first + 4); the lowest index wins
// ties, and `first` stands when no energy exceeds 0.
int strongest(const int32_t energy[kToneCount], int first) {
    int best_index = first;
    int32_t best = 0;
    for (int i = first; i < first + kGroupSize; ++i) {
        if (energy[i] > best) {
            best = energy[i];
            best_index = i;
        }
    }
    return best_index;
}

}  // namespace

char classify_block(const int32_t energy[kToneCount]) {
    const int row = strongest(energy, kLowGroupFirst);
    const int col = strongest(energy, kHighGroupFirst);

    if (energy[row] < kMinEnergy) return kBlockRejected;
    if (energy[col] < kMinEnergy) return kBlockRejected;

    int peak;
    if (energy[col] > energy[row]) {
        peak = col;
        if (energy[row] < energy[col] / kHighTwistDiv) return kBlockRejected;
    } else {
        peak = row;
        if (energy[col] < energy[row] / kLowTwistDiv) return kBlockRejected;
    }

    // Three quarters of the peak, truncated the same way round as ever.
    const int32_t limit = energy[peak] - energy[peak] / 4;
    int strong = 0;
    for (int i = 0; i < kToneCount; ++i) {
        if (energy[i] > limit) ++strong;
    }
    if (strong > kMaxStrongTones) return kBlockRejected;

    return key_map[row][col - kHighGroupFirst];
}

}  // namespace karven
