// SPDX-License-Identifier: MIT
// Measures which --min-blocks / --gap-blocks settings meet the standard
// DTMF timings, on karven-gen signals decoded by a receiver with the raw
// rule (the library's verdicts, debounced), over every
// alignment of the signal to the 92-sample blocks and a range of levels.
//   karven-debounce-sweep [MAX_BLOCKS]      (default 4)
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "dtmf_signal.h"
#include "karven_rx.h"

namespace {

using namespace karven::common;

struct Case {
    const char* what;
    const char* keys;
    double tone_ms, gap_ms;
    const char* expect;
};

const Case kCases[] = {
    {"40 ms tones are found", "5", 40, 100, "5"},
    {"40 ms pause keeps two presses", "55", 70, 40, "55"},
    {"40 ms tone, 40 ms pause", "1199", 40, 40, "1199"},
    {"10 ms dropout does not split", "55", 100, 10, "5"},
};
const double kLevels[] = {-30, -20, -10, -3};
const double kTwists[] = {-4, 0, 4};

// Keys found in the signal with the given debounce settings.
std::string decode(const std::vector<int8_t>& s, int min_blocks, int gap_blocks) {
    std::string keys;
    karven_rx_config c;
    karven_rx_config_init(&c);
    c.rule = KARVEN_RX_RULE_RAW;
    c.min_blocks = min_blocks;
    c.gap_blocks = gap_blocks;
    c.queue_events = 0;
    c.event_user = &keys;
    c.on_event = [](void* user, const karven_rx_event* e) {
        if (e->type == KARVEN_RX_PRESS_END) *static_cast<std::string*>(user) += e->key;
    };
    karven_rx* rx = nullptr;
    if (karven_rx_create(&c, &rx) != KARVEN_RX_OK) {
        std::fprintf(stderr, "karven-debounce-sweep: block counts %d and %d are out of range\n", min_blocks,
                     gap_blocks);
        std::exit(2);
    }
    karven_rx_feed_s8(rx, s.data(), s.size());
    karven_rx_flush(rx);  // completes the last block
    karven_rx_destroy(rx);
    return keys;
}

// Whether the keys come out right at every block alignment (level -10 dBm0).
bool every_alignment(const char* keys, double tone_ms, double gap_ms, const char* expect, int min, int gap) {
    SignalParams spec;
    spec.tone_ms = tone_ms;
    spec.gap_ms = gap_ms;
    std::vector<int8_t> base;
    for (double x : generate_dtmf(keys, spec)) base.push_back(to_s8(x));
    for (int offset = 0; offset < KARVEN_RX_BLOCK_SAMPLES; ++offset) {
        std::vector<int8_t> s(offset, 0);
        s.insert(s.end(), base.begin(), base.end());
        if (decode(s, min, gap) != expect) return false;
    }
    return true;
}

// The shortest length in ms (from 1 to 100) for which the case holds at
// every alignment, and at every longer length up to 100 ms.
template <typename F>
int shortest(F holds) {
    int best = 0;
    for (int ms = 100; ms >= 1; --ms) {
        if (!holds(ms)) break;
        best = ms;
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    const int max_blocks = argc > 1 ? std::atoi(argv[1]) : 4;
    if (max_blocks < 1 || max_blocks > 20) {
        std::fprintf(stderr, "usage: karven-debounce-sweep [MAX_BLOCKS from 1 to 20]\n");
        return 2;
    }
    // Every signal, at every block alignment, level and twist.
    std::vector<std::vector<std::vector<int8_t>>> signals;
    for (const Case& c : kCases) {
        signals.emplace_back();
        for (double level : kLevels)
            for (double twist : kTwists)
                for (int offset = 0; offset < KARVEN_RX_BLOCK_SAMPLES; offset += 1) {
                    SignalParams spec;
                    spec.tone_ms = c.tone_ms;
                    spec.gap_ms = c.gap_ms;
                    spec.level_dbm0 = level;
                    spec.twist_db = twist;
                    std::vector<int8_t> s(offset, 0);
                    for (double x : generate_dtmf(c.keys, spec)) s.push_back(to_s8(x));
                    signals.back().push_back(s);
                }
    }
    const size_t trials = signals[0].size();
    std::printf("Share of %zu trials (%d alignments x %zu levels x %zu twists) decoded as expected\n\n",
                trials, KARVEN_RX_BLOCK_SAMPLES, sizeof kLevels / sizeof *kLevels, sizeof kTwists / sizeof *kTwists);
    std::printf("| min | gap |");
    for (const Case& c : kCases) std::printf(" %s |", c.what);
    std::printf(" shortest tone found (ms) | shortest pause that splits (ms) | longest dropout that does not split (ms) |");
    std::printf("\n|---|---|");
    for (size_t i = 0; i < sizeof kCases / sizeof *kCases + 3; ++i) std::printf("---|");
    std::printf("\n");
    for (int min = 1; min <= max_blocks; ++min)
        for (int gap = 1; gap <= max_blocks; ++gap) {
            std::printf("| %d | %d |", min, gap);
            for (size_t i = 0; i < sizeof kCases / sizeof *kCases; ++i) {
                size_t ok = 0;
                for (const auto& s : signals[i]) ok += decode(s, min, gap) == kCases[i].expect;
                std::printf(" %.1f%% |", 100.0 * ok / trials);
            }
            // At -10 dBm0, no twist; 0 means not even at 100 ms.
            std::printf(" %d |", shortest([&](int ms) { return every_alignment("5", ms, 100, "5", min, gap); }));
            std::printf(" %d |", shortest([&](int ms) { return every_alignment("55", 70, ms, "55", min, gap); }));
            int dropout = 0;
            for (int ms = 1; ms <= 100 && every_alignment("55", 100, ms, "5", min, gap); ++ms) dropout = ms;
            std::printf(" %d |", dropout);
            std::printf("\n");
        }
    return 0;
}
