// SPDX-License-Identifier: MIT
#include "debounce.h"

#include "analysis/tone_table.h"

namespace karven {
namespace receiver {

namespace {
bool is_key(char v) { return v > 1; }
}  // namespace

void Debouncer::configure(int min_blocks, int gap_blocks) {
    min_blocks_ = min_blocks < 1 ? 1 : min_blocks;
    gap_blocks_ = gap_blocks < 1 ? 1 : gap_blocks;
    reset();
}

void Debouncer::reset() {
    open_key_ = 0;
    open_first_ = last_seen_ = 0;
    run_key_ = 0;
    run_start_ = run_len_ = 0;
}

void Debouncer::end_press(const Sink& sink) {
    sink.press_end(sink.context, open_key_, open_first_ * kBlockSamples,
                   (last_seen_ - open_first_ + 1) * kBlockSamples);
    open_key_ = 0;
}

void Debouncer::push(char verdict, uint64_t b, const Sink& sink) {
    const char key = is_key(verdict) ? verdict : 0;

    if (key && key == run_key_) {
        ++run_len_;
    } else {
        run_key_ = key;
        run_start_ = b;
        run_len_ = key ? 1 : 0;
    }

    if (open_key_) {
        if (key == open_key_) {
            last_seen_ = b;
        } else if (b - last_seen_ >= static_cast<uint64_t>(gap_blocks_) ||
                   (key && run_len_ >= static_cast<uint64_t>(min_blocks_))) {
            end_press(sink);
        }
    }
    // A run that ended the previous press starts after that press's last block.
    if (!open_key_ && key && run_len_ >= static_cast<uint64_t>(min_blocks_)) {
        open_key_ = key;
        open_first_ = run_start_;
        last_seen_ = b;
        sink.press_start(sink.context, key, open_first_ * kBlockSamples);
    }
}

void Debouncer::finish(const Sink& sink) {
    if (open_key_) end_press(sink);
    run_key_ = 0;
    run_len_ = 0;
}

}  // namespace receiver
}  // namespace karven
