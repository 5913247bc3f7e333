// SPDX-License-Identifier: MIT
// Where key presses go: the one event type of both rules, the raw rule's
// debouncer (debounce.h) and the confirmed rule (confirm/confirmer.h),
// which the receiver hands the same sink.
#ifndef KARVEN_RECEIVER_PRESS_EVENTS_H
#define KARVEN_RECEIVER_PRESS_EVENTS_H

#include <cstdint>

namespace karven {

// Positions and durations are in samples from the stream's start.
struct Sink {
    void* context;
    void (*press_start)(void* context, char key, uint64_t start);
    void (*press_end)(void* context, char key, uint64_t start, uint64_t duration);
};

}  // namespace karven

#endif  // KARVEN_RECEIVER_PRESS_EVENTS_H
