// SPDX-License-Identifier: MIT
// Key presses from the library's per-block verdicts.
#ifndef KARVEN_TOOLS_DEBOUNCE_H
#define KARVEN_TOOLS_DEBOUNCE_H

#include <cstdint>

#include "tone_table.h"

namespace karven::common {

// Defaults chosen by measurement (docs/debounce.md): with them, tones of
// 40 ms are found, a 40 ms pause separates two presses of the same key, and
// a 10 ms dropout does not split a press.
constexpr int kDefaultMinBlocks = 2;
constexpr int kDefaultGapBlocks = 2;

struct Press {
    char key = 0;
    uint64_t first_block = 0;  // index of the first block holding the key
    uint64_t blocks = 0;       // from the first to the last block holding it

    double start_s() const { return static_cast<double>(first_block) * karven::kBlockSeconds; }
    double duration_ms() const { return static_cast<double>(blocks) * karven::kBlockSeconds * 1000; }
};

// A press starts when the same key is the verdict of min_blocks consecutive
// blocks.  It ends after gap_blocks consecutive blocks without that key, or
// as soon as another key has started a press of its own.  Its length runs
// from its first to its last block with the key.
class Debouncer {
public:
    explicit Debouncer(int min_blocks = kDefaultMinBlocks, int gap_blocks = kDefaultGapBlocks);

    // Takes the verdict of the next block: 1 (or any non-key) or a key
    // character.  Returns true and fills out when a press has ended.
    bool push(char verdict, Press& out);
    // The stream has ended: returns true and fills out if a press was open.
    // The debouncer is then ready for a new stream, starting at block 0.
    bool finish(Press& out);

    uint64_t blocks_seen() const { return block_; }

private:
    int min_blocks_, gap_blocks_;
    uint64_t block_ = 0;
    Press open_;            // open_.key == 0: no press open
    uint64_t last_seen_ = 0;  // last block holding the open key
    char run_key_ = 0;      // key of the current run of equal verdicts
    uint64_t run_start_ = 0;
    uint64_t run_len_ = 0;
};

}  // namespace karven::common

#endif  // KARVEN_TOOLS_DEBOUNCE_H
