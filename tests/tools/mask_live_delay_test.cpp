// SPDX-License-Identifier: MIT
// karven-mask's live delay line against the receiver it holds audio back
// for: at each rate, every press's start is reported before the first
// frame of its span (the press widened by the margin) leaves, and that
// span begins at or before the tone's first sample.  The receiver's own
// report time is measured here, through the minimum-delay resampler
// karven-mask uses; prints, per rule, the most it took beyond the same
// tones at 8000 Hz (the figure karven_rx_min_delay_allowance_ms covers),
// above and below 8000 Hz.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "dtmf_signal.h"
#include "karven_rx.h"
#include "live.h"

using karven::mask::LiveOptions;

namespace {

struct Probe {
    uint64_t fed = 0;  // frames fed when the event came
    std::vector<uint64_t> starts, reported_at;
};

void on_event(void* user, const karven_rx_event* e) {
    Probe& p = *static_cast<Probe*>(user);
    if (e->type != KARVEN_RX_PRESS_START) return;
    p.starts.push_back(e->start);
    p.reported_at.push_back(p.fed);
}

struct Tone {
    double ms, dbm0, twist_db;
};

// The tones of 40 ms and more the confirmed rule takes: short and long,
// loud and near its threshold, both twists, over noise.
const Tone kTones[] = {{40, -6, 0}, {40, -22, -6}, {45, -20, 3}, {60, -12, -6}, {100, -24, 3}, {100, -6, 0}};
constexpr int kAlignments = 4;

// The longest report, in ms, of the tones at this rate and rule; fails the
// test where a press would leave the delay line before it is reported.
double longest_report_ms(int rate, int rule) {
    LiveOptions o;
    o.rate = rate;
    o.margin_ms = 1000.0 * KARVEN_RX_BLOCK_SAMPLES / KARVEN_RX_SAMPLE_RATE;  // karven-mask's default
    karven_rx_config_init(&o.receiver);
    o.receiver.rule = rule;
    const int64_t delay = karven::mask::live_delay(o);
    const int64_t margin = static_cast<int64_t>(std::ceil(o.margin_ms * rate / 1000));
    double longest = 0;
    for (const Tone& t : kTones) {
        for (int a = 0; a < kAlignments; ++a) {
            karven::common::SignalParams sp;
            sp.rate = rate;
            sp.tone_ms = t.ms;
            sp.gap_ms = 0;
            sp.level_dbm0 = t.dbm0;
            sp.twist_db = t.twist_db;
            sp.noise = true;
            sp.noise_dbm0 = -45;
            sp.seed = static_cast<uint32_t>(a + 1);
            karven::common::DtmfGenerator gen("5", sp);
            // Before the tone: 200 ms and a quarter block more for each alignment.
            const size_t onset = static_cast<size_t>(rate * (0.2 + a * 0.0029));
            std::vector<double> tone(gen.length());
            gen.generate(tone.data(), tone.size());
            std::vector<float> x(onset, 0.0f);
            x.insert(x.end(), tone.begin(), tone.end());
            x.resize(x.size() + static_cast<size_t>(rate) / 2, 0.0f);

            Probe p;
            karven_rx_config c = o.receiver;
            c.sample_rate = rate;
            c.resampler = KARVEN_RX_RESAMPLE_MIN_DELAY;  // karven-mask's
            c.on_event = on_event;
            c.event_user = &p;
            karven_rx* rx = nullptr;
            EXPECT_EQ(karven_rx_create(&c, &rx), KARVEN_RX_OK) << rate << " Hz";
            if (!rx) return 0;
            // A frame at a time: the report's time to the frame (the
            // receiver's presses do not depend on the host's buffers).
            for (size_t k = 0; k < x.size(); ++k) {
                p.fed = k + 1;
                karven_rx_feed_float(rx, x.data() + k, 1);
            }
            karven_rx_destroy(rx);

            const std::string label = std::to_string(rate) + " Hz, rule " + std::to_string(rule) + ", " +
                                      std::to_string(t.ms) + " ms at " + std::to_string(t.dbm0) + " dBm0, alignment " +
                                      std::to_string(a);
            EXPECT_EQ(p.starts.size(), 1u) << label << ": presses found";
            if (p.starts.size() != 1) continue;
            const int64_t first = static_cast<int64_t>(p.starts[0]) - margin;
            const int64_t waited = static_cast<int64_t>(p.reported_at[0]) - first;
            EXPECT_LE(first, static_cast<int64_t>(onset)) << label << ": the span begins after the tone";
            EXPECT_LE(waited, delay) << label << ": reported " << waited << " frames after the span's first, delay "
                                     << delay;
            longest = std::max(longest, 1000.0 * static_cast<double>(p.reported_at[0] - p.starts[0]) / rate);
        }
    }
    return longest;
}

TEST(MaskLiveDelay, CoversTheReceiversReportAtEachRate) {
    const struct {
        const char* what;
        std::vector<int> rates;
    } groups[] = {{"from 8001 Hz up", {8001, 11025, 16000, 22050, 32000, 44100, 48000, 96000, 192000}},
                  {"below 8000 Hz", {4000, 5512, 6000, 7350}}};
    for (int rule : {KARVEN_RX_RULE_CONFIRMED, KARVEN_RX_RULE_RAW}) {
        const double at_8k = longest_report_ms(8000, rule);
        for (const auto& group : groups) {
            double beyond = 0;
            int worst_rate = group.rates[0];
            for (int rate : group.rates) {
                const double ms = longest_report_ms(rate, rule);
                if (ms - at_8k > beyond) {
                    beyond = ms - at_8k;
                    worst_rate = rate;
                }
            }
            const int allowance = karven_rx_min_delay_allowance_ms(worst_rate);
            std::printf("%s rule, %s: a start reported at most %.1f ms later than at 8000 Hz (%.1f ms), at %d Hz; "
                        "allowance %d ms\n",
                        rule == KARVEN_RX_RULE_RAW ? "raw" : "confirmed", group.what, beyond, at_8k, worst_rate,
                        allowance);
            EXPECT_LT(beyond, allowance) << group.what << ": the allowance no longer covers the resampler";
        }
    }
}

}  // namespace
