// SPDX-License-Identifier: MIT
// Placeholder until the measurements land: the block debounce alone.
#include "confirmer.h"

namespace karven {
namespace confirm {

namespace {
constexpr uint64_t kBlock = 92;
bool is_key(char v) { return v != 0 && v != 1; }
}  // namespace

bool settings_valid(const Settings& s) {
    return s.min_blocks >= 1 && s.min_blocks <= 1000 && s.gap_blocks >= 1 && s.gap_blocks <= 1000;
}

void Confirmer::configure(const Settings& settings) {
    settings_ = settings;
    reset();
}

void Confirmer::reset() {
    open_key_ = 0;
    open_first_ = last_seen_ = 0;
    run_key_ = 0;
    run_start_ = run_len_ = 0;
    next_block_ = 0;
}

void Confirmer::push_block(const float*, char verdict, uint64_t block, const Sink& sink) {
    next_block_ = block + 1;
    const char key = is_key(verdict) ? verdict : 0;
    if (key != 0 && key == run_key_) {
        ++run_len_;
    } else {
        run_key_ = key;
        run_start_ = block;
        run_len_ = key ? 1 : 0;
    }
    if (open_key_ != 0) {
        if (key == open_key_) {
            last_seen_ = block;
        } else if ((key != 0 && run_len_ >= static_cast<uint64_t>(settings_.min_blocks)) ||
                   block - last_seen_ >= static_cast<uint64_t>(settings_.gap_blocks)) {
            sink.press_end(sink.context, open_key_, open_first_ * kBlock,
                           (last_seen_ - open_first_ + 1) * kBlock);
            open_key_ = 0;
        }
    }
    if (open_key_ == 0 && key != 0 && run_len_ >= static_cast<uint64_t>(settings_.min_blocks)) {
        open_key_ = key;
        open_first_ = run_start_;
        last_seen_ = block;
        sink.press_start(sink.context, key, open_first_ * kBlock);
    }
}

void Confirmer::finish(const Sink& sink) {
    if (open_key_ != 0) {
        sink.press_end(sink.context, open_key_, open_first_ * kBlock,
                       (last_seen_ - open_first_ + 1) * kBlock);
    }
    const Settings keep = settings_;
    configure(keep);
}

}  // namespace confirm
}  // namespace karven
