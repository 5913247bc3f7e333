// SPDX-License-Identifier: MIT
// karven-resample-cost: a receiver at a host rate, fed float samples in
// 10 ms buffers (as an audio callback hands them over), for callgrind to
// count (bench/resample_cost.sh).  Twenty seconds of keys over noise, made
// before the receiver is.  With "create" the receiver is made and
// destroyed but fed nothing: the baseline each recipe is measured against
// (so neither the signal nor the set-up, libsoxr's priming, is counted).
//   karven-resample-cost live|hq|min-delay [RATE [create]]     (RATE: 48000)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dtmf_signal.h"
#include "karven_rx.h"

int main(int argc, char** argv) {
    const char* recipe = argc > 1 ? argv[1] : "";
    const int rate = argc > 2 ? std::atoi(argv[2]) : 48000;
    const bool feed = !(argc > 3 && std::strcmp(argv[3], "create") == 0);
    int resampler = -1;
    if (std::strcmp(recipe, "live") == 0) resampler = KARVEN_RX_RESAMPLE_LIVE;
    if (std::strcmp(recipe, "hq") == 0) resampler = KARVEN_RX_RESAMPLE_HQ;
    if (std::strcmp(recipe, "min-delay") == 0) resampler = KARVEN_RX_RESAMPLE_MIN_DELAY;
    if (resampler < 0) {
        std::fprintf(stderr, "usage: karven-resample-cost live|hq|min-delay [RATE [create]]\n");
        return 2;
    }
    karven::common::SignalParams p;
    p.rate = rate;
    p.tone_ms = 70;
    p.gap_ms = 180;
    p.noise = true;
    p.noise_dbm0 = -40;
    std::string keys;
    for (int i = 0; i < 5; ++i) keys += "0123456789*#ABCD";  // 80 keys, 20 s
    const std::vector<double> x = karven::common::generate_dtmf(keys, p);
    const std::vector<float> f(x.begin(), x.end());

    karven_rx_config c;
    karven_rx_config_init(&c);
    c.sample_rate = rate;
    c.resampler = resampler;
    c.queue_events = 1024;
    karven_rx* rx = nullptr;
    const int rc = karven_rx_create(&c, &rx);
    if (rc != KARVEN_RX_OK) {
        std::fprintf(stderr, "karven-resample-cost: %d Hz, %s: %s\n", rate, recipe, karven_rx_strerror(rc));
        return 1;
    }
    if (!feed) {
        karven_rx_destroy(rx);
        std::printf("%zu samples, not fed\n", f.size());
        return 0;
    }
    const size_t buffer = static_cast<size_t>(rate) / 100;
    for (size_t k = 0; k < f.size(); k += buffer) karven_rx_feed_float(rx, f.data() + k, std::min(buffer, f.size() - k));
    karven_rx_flush(rx);
    size_t presses = 0;
    karven_rx_event e;
    while (karven_rx_next_event(rx, &e)) presses += e.type == KARVEN_RX_PRESS_END;
    karven_rx_destroy(rx);
    std::printf("%zu samples, %zu presses\n", f.size(), presses);
    return presses == keys.size() ? 0 : 1;
}
