// SPDX-License-Identifier: MIT
// The confirmed rule: key presses that the library's block verdicts find and
// the receiver's own measurements on the same samples agree with.
//
// The receiver hands over each completed block: its 92 samples in full scale
// (+-1.0, before the 8-bit conversion that the filter bank takes), the
// library's verdict for it and the block's index from the stream's start.
// Events may come later than the block that decides them (a press's end is
// known only once the pause has lasted long enough); finish() delivers what
// is still open.  Fixed-size state: nothing here allocates.
#ifndef KARVEN_CONFIRM_CONFIRMER_H
#define KARVEN_CONFIRM_CONFIRMER_H

#include <cstdint>

namespace karven {
namespace confirm {

// Where events go.  Positions and durations are in samples.
struct Sink {
    void* context;
    void (*press_start)(void* context, char key, uint64_t start);
    void (*press_end)(void* context, char key, uint64_t start, uint64_t duration);
};

// The knobs, as the receiver's config holds them.
struct Settings {
    double threshold_dbm0;
    double twist_db;
    double reverse_twist_db;
    double min_tone_ms;
    double min_pause_ms;
    int min_blocks;
    int gap_blocks;
};

// Whether every knob is in its range.
bool settings_valid(const Settings& settings);

class Confirmer {
public:
    // Takes the settings (settings_valid must hold) and starts over.
    void configure(const Settings& settings);
    // Starts over with the same settings.
    void reset();
    // One completed block.  samples holds its 92 samples.
    void push_block(const float* samples, char verdict, uint64_t block, const Sink& sink);
    // The stream has ended after the last pushed block: ends an open press.
    void finish(const Sink& sink);

private:
    // Placeholder state: the library's verdicts with the block debounce.
    Settings settings_{};
    char open_key_ = 0;
    uint64_t open_first_ = 0, last_seen_ = 0;
    char run_key_ = 0;
    uint64_t run_start_ = 0, run_len_ = 0;
    uint64_t next_block_ = 0;
};

}  // namespace confirm
}  // namespace karven

#endif  // KARVEN_CONFIRM_CONFIRMER_H
