// SPDX-License-Identifier: MIT
#include "classifier.h"

namespace karven {

namespace {

constexpr int32_t kMinEnergy = 1500;    // each tone of the pair needs at least this
constexpr int32_t kHighTwistDiv = 8;    // high tone may be up to 8x the low one
constexpr int32_t kLowTwistDiv = 16;    // low tone may be up to 16x the high one
constexpr int kMaxStrongTones = 2;      // tones above 3/4 of the peak

// Index of the strongest tone in [first, first + 4); the lowest index wins
// ties, and `first` stands when no energy exceeds 0.  Selections, not
// branches: which tone is strongest changes from block to block, so a
// branch on it would be mispredicted time and again.
int strongest(const int32_t energy[kToneCount], int first) {
    int best_index = first;
    int32_t best = 0;
    for (int i = first; i < first + kGroupSize; ++i) {
        const bool better = energy[i] > best;
        best = better ? energy[i] : best;
        best_index = better ? i : best_index;
    }
    return best_index;
}

}  // namespace

// Every test is taken and the results combined, for the reason above; none
// has a side effect or can overflow, whatever the energies.
char classify_block(const int32_t energy[kToneCount]) {
    const int row = strongest(energy, kLowGroupFirst);
    const int col = strongest(energy, kHighGroupFirst);
    const int32_t low = energy[row], high = energy[col];
    const bool weak = (low < kMinEnergy) | (high < kMinEnergy);
    // The high tone is the peak only when strictly stronger; the weaker
    // tone's twist limit follows from which one is.
    const bool high_peak = high > low;
    const int32_t peak = high_peak ? high : low;
    const bool low_twisted = low < high / kHighTwistDiv, high_twisted = high < low / kLowTwistDiv;
    const bool twisted = (high_peak & low_twisted) | (!high_peak & high_twisted);
    // Three quarters of the peak, truncated the same way round as ever.
    const int32_t limit = peak - peak / 4;
    int strong = 0;
    for (int i = 0; i < kToneCount; ++i) strong += energy[i] > limit;
    const bool rejected = weak | twisted | (strong > kMaxStrongTones);
    return rejected ? kBlockRejected : key_map[row][col - kHighGroupFirst];
}

}  // namespace karven
