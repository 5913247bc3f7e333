// SPDX-License-Identifier: MIT
// The raw rule: key presses from the library's block verdicts alone.
//
// A press starts when the same key is the verdict of min_blocks consecutive
// blocks.  It ends after gap_blocks consecutive blocks without that key, or
// as soon as another key has started a press of its own.  Its length runs
// from its first to its last block with the key.  Fixed-size state.
#ifndef KARVEN_RECEIVER_DEBOUNCE_H
#define KARVEN_RECEIVER_DEBOUNCE_H

#include <cstdint>

#include "press_events.h"

namespace karven {
namespace receiver {

// Defaults chosen by measurement (docs/debounce.md): with them, tones of
// 40 ms are found, a 40 ms pause separates two presses of the same key, and
// a 10 ms dropout does not split a press.
constexpr int kDefaultMinBlocks = 2;
constexpr int kDefaultGapBlocks = 2;
// The range of both counts.
constexpr int kMaxBlocks = 1000;

class Debouncer {
public:
    // Counts below 1 are taken as 1.
    void configure(int min_blocks, int gap_blocks);
    // Starts over, with the same counts.
    void reset();
    // The verdict of block number `block` (one more than the last pushed):
    // 1 (or any non-key) or a key character.  A press that ends is reported
    // before one that starts.
    void push(char verdict, uint64_t block, const Sink& sink);
    // The stream has ended: ends an open press and forgets the current run.
    // Blocks pushed afterwards continue the numbering.
    void finish(const Sink& sink);

private:
    void end_press(const Sink& sink);

    int min_blocks_ = kDefaultMinBlocks, gap_blocks_ = kDefaultGapBlocks;
    char open_key_ = 0;       // 0: no press open
    uint64_t open_first_ = 0; // first block of the open press
    uint64_t last_seen_ = 0;  // last block holding the open key
    char run_key_ = 0;        // key of the current run of equal verdicts
    uint64_t run_start_ = 0;
    uint64_t run_len_ = 0;
};

}  // namespace receiver
}  // namespace karven

#endif  // KARVEN_RECEIVER_DEBOUNCE_H
