// SPDX-License-Identifier: MIT
#include "debounce.h"

namespace karven::common {

namespace {
bool is_key(char v) { return v > 1; }
}  // namespace

Debouncer::Debouncer(int min_blocks, int gap_blocks)
    : min_blocks_(min_blocks < 1 ? 1 : min_blocks), gap_blocks_(gap_blocks < 1 ? 1 : gap_blocks) {}

bool Debouncer::push(char verdict, Press& out) {
    const uint64_t b = block_++;
    const char key = is_key(verdict) ? verdict : 0;
    bool ended = false;

    if (key && key == run_key_) {
        ++run_len_;
    } else {
        run_key_ = key;
        run_start_ = b;
        run_len_ = key ? 1 : 0;
    }

    if (open_.key) {
        if (key == open_.key) {
            last_seen_ = b;
        } else if (b - last_seen_ >= static_cast<uint64_t>(gap_blocks_) ||
                   (key && run_len_ >= static_cast<uint64_t>(min_blocks_))) {
            open_.blocks = last_seen_ - open_.first_block + 1;
            out = open_;
            open_ = Press{};
            ended = true;
        }
    }
    // A run that ended the previous press starts after that press's last block.
    if (!open_.key && key && run_len_ >= static_cast<uint64_t>(min_blocks_)) {
        open_.key = key;
        open_.first_block = run_start_;
        last_seen_ = b;
    }
    return ended;
}

bool Debouncer::finish(Press& out) {
    const bool open = open_.key != 0;
    if (open) {
        open_.blocks = last_seen_ - open_.first_block + 1;
        out = open_;
    }
    block_ = 0;
    open_ = Press{};
    run_key_ = 0;
    run_len_ = 0;
    return open;
}

}  // namespace karven::common
