// SPDX-License-Identifier: MIT
// karven-rx-delay: the receiver's own delay at each host rate and
// resampler, from the end of a tone to the press's end event, with the
// host feeding buffers of 1 ms (so the figure is the receiver's, not the
// buffers').  Sixteen keys of 70 ms, 400 ms apart, over noise at -50 dBm0;
// prints the median and the largest.  docs/receiver-rates.md quotes it.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "dtmf_signal.h"
#include "karven_rx.h"

namespace {

struct Log {
    uint64_t fed = 0;                 // host samples fed when the event came
    std::vector<uint64_t> tone_ends;  // the host sample after each tone
    std::vector<double> delays_ms;
    int rate = 8000;
};

void on_event(void* user, const karven_rx_event* e) {
    Log& log = *static_cast<Log*>(user);
    if (e->type != KARVEN_RX_PRESS_END || log.delays_ms.size() >= log.tone_ends.size()) return;
    const uint64_t end = log.tone_ends[log.delays_ms.size()];
    log.delays_ms.push_back(static_cast<double>(log.fed - end) * 1000 / log.rate);
}

}  // namespace

int main() {
    const double tone_ms = 70, gap_ms = 400;
    const char* keys = "0123456789*#ABCD";
    int status = 0;
    for (int rate : {8000, 16000, 22050, 44100, 48000}) {
        for (int resampler : {KARVEN_RX_RESAMPLE_LIVE, KARVEN_RX_RESAMPLE_HQ, KARVEN_RX_RESAMPLE_MIN_DELAY}) {
            if (rate == 8000 && resampler != KARVEN_RX_RESAMPLE_LIVE) continue;  // no resampler
            karven::common::SignalParams p;
            p.rate = rate;
            p.tone_ms = tone_ms;
            p.gap_ms = gap_ms;
            p.noise = true;
            p.noise_dbm0 = -50;
            const std::vector<double> x = karven::common::generate_dtmf(keys, p);
            const std::vector<float> f(x.begin(), x.end());
            Log log;
            log.rate = rate;
            for (int k = 0; k < 16; ++k)
                log.tone_ends.push_back(static_cast<uint64_t>((k * (tone_ms + gap_ms) + tone_ms) * rate / 1000));
            karven_rx_config c;
            karven_rx_config_init(&c);
            c.sample_rate = rate;
            c.resampler = resampler;
            c.on_event = on_event;
            c.event_user = &log;
            karven_rx* rx = nullptr;
            const int rc = karven_rx_create(&c, &rx);
            if (rc != KARVEN_RX_OK) {
                std::fprintf(stderr, "karven-rx-delay: %d Hz: %s\n", rate, karven_rx_strerror(rc));
                return 1;
            }
            const size_t buffer = static_cast<size_t>(rate) / 1000;
            for (size_t k = 0; k < f.size(); k += buffer) {
                const size_t n = std::min(buffer, f.size() - k);
                log.fed = k + n;
                karven_rx_feed_float(rx, f.data() + k, n);
            }
            karven_rx_destroy(rx);
            if (log.delays_ms.size() != 16) {
                std::fprintf(stderr, "karven-rx-delay: %d Hz: %zu presses of 16\n", rate, log.delays_ms.size());
                status = 1;
                continue;
            }
            std::sort(log.delays_ms.begin(), log.delays_ms.end());
            std::printf("%6d Hz %-13s end of tone to press end: median %5.1f ms, largest %5.1f ms\n", rate,
                        rate == 8000                               ? "(none)"
                        : resampler == KARVEN_RX_RESAMPLE_LIVE     ? "live"
                        : resampler == KARVEN_RX_RESAMPLE_HQ       ? "high quality"
                                                                   : "minimum delay",
                        (log.delays_ms[7] + log.delays_ms[8]) / 2, log.delays_ms.back());
        }
    }
    return status;
}
