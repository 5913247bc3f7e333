// SPDX-License-Identifier: MIT
// The confirmed key-press rule: each of its measurements just inside and just
// outside its bound, with the library's own verdicts (the analysis code,
// linked in) on the same samples, as the receiver hands them over.
#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "analysis/filter_bank.h"
#include "confirm/confirmer.h"

namespace {

using karven::confirm::Confirmer;
using karven::confirm::Settings;

constexpr int kBlock = 92;
constexpr double kPi = 3.14159265358979323846;

double peak(double dbm0) { return std::pow(10.0, (dbm0 - 3.14) / 20); }

struct Event {
    bool start;
    char key;
    uint64_t pos, duration;
};

struct Events {
    std::vector<Event> events;
    std::string keys() const {
        std::string k;
        for (const Event& e : events)
            if (e.start) k += e.key;
        return k;
    }
};

void on_start(void* c, char key, uint64_t pos) { static_cast<Events*>(c)->events.push_back({true, key, pos, 0}); }
void on_end(void* c, char key, uint64_t pos, uint64_t d) { static_cast<Events*>(c)->events.push_back({false, key, pos, d}); }

// Feeds x (full scale) to the filter bank and the confirmer, block by block.
Events run(const std::vector<float>& x, const Settings& settings = karven::confirm::default_settings(),
           const karven::confirm::GoertzelKernels& kernels = karven::confirm::best_goertzel()) {
    karven::decoder_state_t bank{};
    karven::compute_coefficients(bank);
    Confirmer confirmer(kernels);
    confirmer.configure(settings);
    Events out;
    const karven::Sink sink{&out, on_start, on_end};
    std::vector<float> padded = x;
    padded.resize((x.size() + kBlock - 1) / kBlock * kBlock + kBlock, 0.0f);
    for (size_t b = 0; b * kBlock < padded.size(); ++b) {
        char verdict = 0;
        for (int n = 0; n < kBlock; ++n) {
            const double v = std::nearbyint(padded[b * kBlock + n] * 128);
            verdict = karven::take_sample(bank, static_cast<int8_t>(v > 127 ? 127 : v < -128 ? -128 : v));
        }
        std::copy(&padded[b * kBlock], &padded[b * kBlock] + kBlock, confirmer.block_samples(b));
        confirmer.push_block(verdict, b, sink);
    }
    confirmer.finish(sink);
    return out;
}

struct Burst {
    double low_hz = 770, high_hz = 1336;  // key 5
    double low_dbm0 = -10, high_dbm0 = -10;
    double ms = 70;
    double gap_ms = 70;  // silence after it
};

// lead samples of silence, then the bursts, each tone with its own phase.
std::vector<float> bursts(const std::vector<Burst>& list, int lead) {
    std::vector<float> x(static_cast<size_t>(lead), 0.0f);
    for (const Burst& b : list) {
        const int n = static_cast<int>(std::lround(b.ms * 8));
        for (int k = 0; k < n; ++k)
            x.push_back(static_cast<float>(peak(b.low_dbm0) * std::sin(2 * kPi * b.low_hz * k / 8000) +
                                           peak(b.high_dbm0) * std::sin(2 * kPi * b.high_hz * k / 8000 + 1)));
        x.insert(x.end(), static_cast<size_t>(std::lround(b.gap_ms * 8)), 0.0f);
    }
    x.insert(x.end(), 400, 0.0f);
    return x;
}

// Every alignment to the blocks (a step of 7 samples covers them in 14
// runs); the count of runs whose keys differ from expect.
int misses(const std::vector<Burst>& list, const std::string& expect, const Settings& s,
           std::string* example = nullptr) {
    int bad = 0;
    for (int lead = 0; lead < kBlock; lead += 7) {
        const std::string got = run(bursts(list, lead), s).keys();
        if (got != expect) {
            if (example && bad == 0) *example = "lead " + std::to_string(lead) + ": got \"" + got + "\"";
            ++bad;
        }
    }
    return bad;
}

Settings defaults() { return karven::confirm::default_settings(); }

// As misses(), for one burst with a sine of dbm0 at hz added while it lasts.
int misses_with_sine(const Burst& b, double dbm0, double hz, const std::string& expect, std::string* example) {
    int bad = 0;
    for (int lead = 0; lead < kBlock; lead += 7) {
        std::vector<float> x = bursts({b}, lead);
        for (size_t n = 0; n < x.size(); ++n)
            if (x[n] != 0) x[n] += static_cast<float>(peak(dbm0) * std::sin(2 * kPi * hz * n / 8000));
        const std::string got = run(x).keys();
        if (got != expect && bad++ == 0) *example = "lead " + std::to_string(lead) + ": got \"" + got + "\"";
    }
    return bad;
}

struct Case {
    const char* name;
    std::vector<Burst> bursts;
    const char* expect;
    Settings settings;
};

Burst burst() { return Burst(); }
Burst with_ms(double ms, double gap = 70) {
    Burst b;
    b.ms = ms;
    b.gap_ms = gap;
    return b;
}
Burst with_levels(double low, double high) {
    Burst b;
    b.low_dbm0 = low;
    b.high_dbm0 = high;
    return b;
}
Burst with_offsets(double low_pct, double high_pct) {
    Burst b;
    b.low_hz *= 1 + low_pct / 100;
    b.high_hz *= 1 + high_pct / 100;
    return b;
}
Settings blocks(int min_blocks, int gap_blocks) {
    Settings s = karven::confirm::default_settings();
    s.min_blocks = min_blocks;
    s.gap_blocks = gap_blocks;
    return s;
}
Burst key1(double ms = 70, double gap = 70) {
    Burst b;
    b.low_hz = 697;
    b.high_hz = 1209;
    b.ms = ms;
    b.gap_ms = gap;
    return b;
}
Settings knob(double Settings::*field, double v) {
    Settings s = defaults();
    s.*field = v;
    return s;
}

TEST(Confirmer, EachRuleAtItsBoundary) {
    const Case cases[] = {
        // Level: each tone at least threshold_dbm0 (-33 by default).
        {"level -30 dBm0 accepted", {with_levels(-30, -30)}, "5", defaults()},
        {"level -36 dBm0 rejected", {with_levels(-36, -36)}, "", defaults()},
        {"low tone alone under the threshold", {with_levels(-36, -30)}, "", defaults()},
        {"threshold -20: -18 accepted", {with_levels(-18, -18)}, "5", knob(&Settings::threshold_dbm0, -20)},
        {"threshold -20: -22 rejected", {with_levels(-22, -22)}, "", knob(&Settings::threshold_dbm0, -20)},
        // Twist: high group at most 10 dB above the low, at most 12 dB below
        // (the library's verdicts stop short of both on clean tones).
        {"twist +7 dB accepted", {with_levels(-13, -6)}, "5", defaults()},
        {"reverse twist 9 dB accepted", {with_levels(-6, -15)}, "5", defaults()},
        {"twist_db 3: +4 dB rejected", {with_levels(-12, -8)}, "", knob(&Settings::twist_db, 3)},
        {"reverse_twist_db 4: 5 dB rejected", {with_levels(-8, -13)}, "", knob(&Settings::reverse_twist_db, 4)},
        // Frequency: within 2 % of nominal, each tone on its own.
        {"low tone +1.8 % accepted", {with_offsets(1.8, 0)}, "5", defaults()},
        {"low tone -1.8 % accepted", {with_offsets(-1.8, 0)}, "5", defaults()},
        {"high tone +1.8 % accepted", {with_offsets(0, 1.8)}, "5", defaults()},
        {"high tone -1.8 % accepted", {with_offsets(0, -1.8)}, "5", defaults()},
        {"low tone +2.3 % rejected", {with_offsets(2.3, 0)}, "", defaults()},
        {"low tone -2.3 % rejected", {with_offsets(-2.3, 0)}, "", defaults()},
        {"high tone +2.3 % rejected", {with_offsets(0, 2.3)}, "", defaults()},
        {"high tone -2.3 % rejected", {with_offsets(0, -2.3)}, "", defaults()},
        // Duration: at least min_tone_ms (30) of tone, at every alignment.
        {"tone 34 ms accepted", {with_ms(34)}, "5", defaults()},
        {"tone 24 ms rejected", {with_ms(24)}, "", defaults()},  // edge blocks count by amplitude
        {"min_tone_ms 50: 42 ms rejected", {with_ms(42)}, "", knob(&Settings::min_tone_ms, 50)},
        {"min_tone_ms 50: 56 ms accepted", {with_ms(56)}, "5", knob(&Settings::min_tone_ms, 50)},
        // Pause: min_pause_ms (25) of silence separates, less is bridged.
        {"pause 30 ms separates", {with_ms(60, 30), with_ms(60)}, "55", defaults()},
        {"pause 20 ms bridged", {with_ms(60, 20), with_ms(60)}, "5", defaults()},
        {"min_pause_ms 45: 40 ms bridged", {with_ms(60, 40), with_ms(60)}, "5", knob(&Settings::min_pause_ms, 45)},
        {"another key after 20 ms", {with_ms(60, 20), key1()}, "51", defaults()},
        // A key straight after another, with min_blocks longer than the
        // blocks kept: its press opens late, and its run counts whole.
        {"min_blocks 9: 115 ms straight after another key", {key1(130, 0), with_ms(115)}, "15", blocks(9, 10)},
    };
    for (const Case& c : cases) {
        std::string example;
        EXPECT_EQ(misses(c.bursts, c.expect, c.settings, &example), 0)
            << c.name << ": expected \"" << c.expect << "\"; first miss at " << example;
    }
}

// The tones' share of the energy, and how far off frequency an impure tone
// may be: the same key with seeded white noise added (the tones at -10
// dBm0 each).
TEST(Confirmer, ToneShareOfTheEnergy) {
    const struct {
        double noise_dbm0, offset_pct;
        const char* expect;
    } cases[] = {
        {-25, 0, "5"},    {-25, 1.5, "5"},  // clean: Q.24's 1.5 % accepted
        {-13, 0, "5"},    {-13, 1.5, ""},   // impure (80 % of the band): on frequency only
        {-13, 0.2, "5"},  {-6, 0, ""},      // noise as loud as a tone
        {-15, 0, "5"},    {-15, 1.5, ""},   // over 1 % off: only clean tones pass, not these
        {-10, 0, "5"},    {-10, 0.3, ""},   // under 80 % of the band: only tones on nominal
        {0, 0, ""},
    };
    for (const auto& c : cases) {
        const uint32_t seed = 1234;
        std::mt19937 rng(seed);
        std::normal_distribution<double> g;
        std::vector<float> x = bursts({with_offsets(c.offset_pct, c.offset_pct)}, 30);
        const double rms = peak(c.noise_dbm0) / std::sqrt(2.0);
        for (float& v : x) v += static_cast<float>(rms * g(rng));
        EXPECT_EQ(run(x).keys(), c.expect) << "noise at " << c.noise_dbm0 << " dBm0, tones " << c.offset_pct
                                           << " % off, seed " << seed;
    }
}

// The share test where the tones lie far from the measurement's bins (key A,
// 697 Hz and 1633 Hz, both 1.8 % high: its high tone sits two thirds of a
// bin off, where the window passes least) and the rest of the energy is a
// whistle above the spectrum's band (the energies leave out what lies
// below it: a hum there would not count), so that nothing else rejects the key: the
// share alone decides, at each alignment.  The confirmer first bounds the
// tones' powers from their nominal bins; a bound that took the window's
// loss there for less than it is would reject the key just above 0.6.
TEST(Confirmer, ToneShareBesideAnOutOfBandWhistle) {
    const struct {
        double whistle_dbm0;
        const char* expect;
    } cases[] = {
        {-30, "A"},   // the tones nearly alone
        {-9.2, "A"},  // share about 0.62
        {-7.8, ""},   // share about 0.56
    };
    Burst a;
    a.low_hz = 697 * 1.018;
    a.high_hz = 1633 * 1.018;
    for (const auto& c : cases) {
        std::string example;
        EXPECT_EQ(misses_with_sine(a, c.whistle_dbm0, 3750, c.expect, &example), 0)
            << "whistle at " << c.whistle_dbm0 << " dBm0: expected \"" << c.expect << "\"; first miss at " << example;
    }
}

// What cheap sound cards and mains wiring add under the keys: a DC offset
// (as a share of full scale) or a hum, over the whole stream.  Before the
// energies left them out, a 4.6 % offset lost every key at -25 dBm0: the
// offset took the tones' share of the energy, and made the pauses look
// filled.
TEST(Confirmer, KeysOnADcOffsetOrAHum) {
    const struct {
        const char* name;
        double tone_dbm0, dc, hum_hz, hum_dbm0;
    } cases[] = {
        {"15 % offset, keys at -10 dBm0", -10, 0.15, 0, 0},
        {"5 % offset, keys at -25 dBm0", -25, 0.05, 0, 0},
        {"-5 % offset, keys at -25 dBm0", -25, -0.05, 0, 0},
        {"50 Hz hum at -20 dBm0, keys at -25 dBm0", -25, 0, 50, -20},
        {"60 Hz hum at -20 dBm0, keys at -25 dBm0", -25, 0, 60, -20},
    };
    for (const auto& c : cases) {
        Burst b = with_levels(c.tone_dbm0, c.tone_dbm0);
        b.ms = 50;
        b.gap_ms = 50;
        Burst k1 = key1();
        k1.low_dbm0 = k1.high_dbm0 = c.tone_dbm0;
        k1.ms = 50;
        k1.gap_ms = 50;
        int bad = 0;
        std::string example;
        for (int lead = 0; lead < kBlock; lead += 7) {
            std::vector<float> x = bursts({b, b, k1, b}, lead);
            for (size_t n = 0; n < x.size(); ++n)
                x[n] += static_cast<float>(c.dc + peak(c.hum_dbm0) * (c.hum_hz > 0) *
                                                      std::sin(2 * kPi * c.hum_hz * n / 8000 + 0.3));
            const std::string got = run(x).keys();
            if (got != "5515" && bad++ == 0) example = "lead " + std::to_string(lead) + ": got \"" + got + "\"";
        }
        EXPECT_EQ(bad, 0) << c.name << ": first miss at " << example;
    }
}

// Other strong components besides the two tones: a third tone as loud as
// the tones (a chord), a voice-like comb of harmonics.
TEST(Confirmer, OtherComponentsOfTheSpectrum) {
    std::vector<float> x = bursts({burst()}, 17);
    std::vector<float> chord = x, comb = x, faint = x;
    for (size_t n = 0; n < x.size(); ++n) {
        if (x[n] == 0) continue;
        chord[n] += static_cast<float>(peak(-9) * std::sin(2 * kPi * 1000 * n / 8000));
        faint[n] += static_cast<float>(peak(-30) * std::sin(2 * kPi * 1000 * n / 8000));
        for (int h = 2; h <= 30; ++h)
            if (std::fabs(h * 110.0 - 770) > 60 && std::fabs(h * 110.0 - 1336) > 60)
                comb[n] += static_cast<float>(peak(-16) * std::sin(2 * kPi * 110 * h * n / 8000 + h));
    }
    EXPECT_EQ(run(x).keys(), "5") << "the two tones alone";
    EXPECT_EQ(run(faint).keys(), "5") << "a third tone 20 dB below";
    EXPECT_EQ(run(chord).keys(), "") << "a third tone 1 dB above";
    EXPECT_EQ(run(comb).keys(), "") << "harmonics of 110 Hz 6 dB below";
}

// Purity alone: a key with the high tone 9 dB below the low one (reverse
// twist, accepted) and a third tone near the weaker one.  The third tone
// holds little of the energy (the tones keep over 90 % of the band), so
// only the weaker tone against the strongest other component decides.
TEST(Confirmer, PurityAgainstAThirdToneBesideTheWeakerOne) {
    const struct {
        double third_dbm0, offset_pct;
        const char* expect;
    } cases[] = {
        {-35, 0, "5"},    // 20 dB below the weaker tone
        {-22, 0, "5"},    // 7 dB below
        {-16, 0, "5"},    // 1 dB below: only as the tones are on nominal
        {-14, 0, ""},     // 1 dB above: stronger than a tone of the key
        {-16, 0.3, ""},   // 1 dB below, the tones 0.3 % off
        {-35, 1.8, "5"},  // tones over 1 % off: clean ones pass,
        {-22, 1.8, ""},   // and 7 dB is too little
    };
    for (const auto& c : cases) {
        Burst b = with_offsets(c.offset_pct, c.offset_pct);
        b.low_dbm0 = -6;
        b.high_dbm0 = -15;
        std::string example;
        EXPECT_EQ(misses_with_sine(b, c.third_dbm0, 1050, c.expect, &example), 0)
            << "third tone at " << c.third_dbm0 << " dBm0, tones " << c.offset_pct << " % off: expected \""
            << c.expect << "\"; first miss at " << example;
    }
}

// A voice over the key's low-group tone: harmonics of a 125 Hz pitch up
// to 1000 Hz, 8 dB below a tone, one of them 20 Hz from the low-group tone
// (its measurement pulled off nominal, a third of the band taken).  The
// high-group tone, on nominal and at one level over the press, lets it pass.
TEST(Confirmer, HeldHighGroupToneUnderAVoice) {
    int bad = 0;
    std::string example;
    for (int lead = 0; lead < kBlock; lead += 7) {
        std::vector<float> x = bursts({burst()}, lead);
        for (size_t n = static_cast<size_t>(lead); n < static_cast<size_t>(lead + 70 * 8); ++n)
            for (int h = 2; h * 125 <= 1000; ++h)
                x[n] += static_cast<float>(peak(-18) * std::sin(2 * kPi * 125 * h * (n - lead) / 8000 + h));
        const std::string got = run(x).keys();
        if (got != "5" && bad++ == 0) example = "lead " + std::to_string(lead) + ": got \"" + got + "\"";
    }
    EXPECT_EQ(bad, 0) << "first miss at " << example;
}

// Events: the press's start and length within 1.5 ms, whatever the
// alignment against the 11.5 ms blocks; the end repeats the start.
TEST(Confirmer, EventPositionsAtSampleResolution) {
    for (int lead = 0; lead < kBlock; lead += 5) {
        const Events r = run(bursts({with_ms(50, 80), with_ms(100)}, lead));
        ASSERT_EQ(r.events.size(), 4u) << "lead " << lead;
        const uint64_t starts[2] = {static_cast<uint64_t>(lead), static_cast<uint64_t>(lead + 400 + 640)};
        const uint64_t lengths[2] = {400, 800};
        for (int i = 0; i < 2; ++i) {
            const Event& s = r.events[2 * i];
            const Event& e = r.events[2 * i + 1];
            EXPECT_TRUE(s.start && !e.start) << "lead " << lead;
            EXPECT_NEAR(static_cast<double>(s.pos), static_cast<double>(starts[i]), 12) << "press " << i << " lead " << lead;
            EXPECT_EQ(e.pos, s.pos) << "press " << i << " lead " << lead;
            EXPECT_NEAR(static_cast<double>(e.duration), static_cast<double>(lengths[i]), 12)
                << "press " << i << " lead " << lead;
        }
    }
}

// The library's verdicts stay necessary: a single block with the key is not
// a press, however clean; min_blocks 6 needs six.
TEST(Confirmer, LibraryVerdictsAreNecessary) {
    Settings six = defaults();
    six.min_blocks = 6;
    six.min_tone_ms = 0;
    EXPECT_EQ(misses({with_ms(50)}, "", six), 0) << "50 ms fill at most 5 blocks";
    EXPECT_EQ(misses({with_ms(100)}, "5", six), 0);
    // Pure tones the library does not take as a key (one tone only).
    Burst single = burst();
    single.high_dbm0 = -80;
    EXPECT_EQ(misses({single}, "", defaults()), 0);
}

TEST(Confirmer, SettingsRanges) {
    EXPECT_TRUE(karven::confirm::settings_valid(defaults()));
    const struct {
        const char* name;
        double Settings::*field;
        double bad;
    } cases[] = {
        {"threshold above 0", &Settings::threshold_dbm0, 1},
        {"threshold below -60", &Settings::threshold_dbm0, -61},
        {"threshold NaN", &Settings::threshold_dbm0, NAN},
        {"twist negative", &Settings::twist_db, -1},
        {"twist above 20", &Settings::twist_db, 21},
        {"reverse twist NaN", &Settings::reverse_twist_db, NAN},
        {"min tone negative", &Settings::min_tone_ms, -1},
        {"min tone above 500", &Settings::min_tone_ms, 501},
        {"min pause infinite", &Settings::min_pause_ms, INFINITY},
    };
    for (const auto& c : cases) EXPECT_FALSE(karven::confirm::settings_valid(knob(c.field, c.bad))) << c.name;
    Settings s = defaults();
    s.min_blocks = 0;
    EXPECT_FALSE(karven::confirm::settings_valid(s)) << "min_blocks 0";
    s = defaults();
    s.gap_blocks = 1001;
    EXPECT_FALSE(karven::confirm::settings_valid(s)) << "gap_blocks 1001";
}

// finish() ends an open press and starts over: the same stream twice gives
// the same events.
TEST(Confirmer, FinishEndsTheOpenPress) {
    std::vector<float> x = bursts({with_ms(200, 0)}, 10);
    x.resize(x.size() - 400);  // the tone runs to the end
    const Events a = run(x), b = run(x);
    ASSERT_EQ(a.events.size(), 2u);
    EXPECT_FALSE(a.events[1].start);
    EXPECT_EQ(a.events.size(), b.events.size());
}

}  // namespace

// Presses far longer than the blocks whose energy is kept, with a short
// break in the middle: one press, its length measured all the same.
TEST(Confirmer, LongPressAcrossTheKeptBlocks) {
    for (int lead : {0, 45}) {
        const Events r = run(bursts({with_ms(800, 8), with_ms(700)}, lead));
        ASSERT_EQ(r.keys(), "5") << "lead " << lead;
        ASSERT_EQ(r.events.size(), 2u);
        EXPECT_NEAR(static_cast<double>(r.events[1].duration), 8 * (800 + 8 + 700), 12) << "lead " << lead;
    }
}

// A press whose first key blocks are measured only once they are about to
// leave the history: a 24 ms burst (too short to confirm alone), a 70 ms
// silence bridged by the settings, then 30 ms more of the key, all just
// above the threshold.  The first burst's measurements take the block
// before each; taken a block too late, that block is gone, the measurement
// counts it as silence and the level falls under the threshold.
TEST(Confirmer, MeasurementsTakenWhileTheHistoryHoldsTheirBlocks) {
    Settings s = defaults();
    s.gap_blocks = 10;
    s.min_pause_ms = 200;
    Burst first = with_levels(-32, -32), second = with_levels(-32, -32);
    first.ms = 24;
    second.ms = 30;
    for (double gap : {60.0, 70.0, 80.0}) {
        first.gap_ms = gap;
        std::string example;
        EXPECT_EQ(misses({first, second}, "5", s, &example), 0)
            << "a " << gap << " ms break bridged: first miss at " << example;
    }
}

// Every spectrum kernel gives the same events, to the sample, on keys at the
// edges of acceptance among noise and harmonic-rich tones.
TEST(Confirmer, SameEventsWithEveryKernel) {
    std::vector<Burst> list = {burst(), with_levels(-32, -31), with_offsets(1.9, -1.9), with_ms(31, 26),
                               with_levels(-10, -16), with_offsets(-2.1, 0), key1()};
    std::vector<float> x = bursts(list, 17);
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0, 0.004f);
    for (size_t n = 0; n < x.size(); ++n) {
        // A buzz of harmonics of 233 Hz, some of them near the tones, in the middle third.
        double buzz = 0;
        if (n > x.size() / 3 && n < 2 * x.size() / 3)
            for (int h = 1; h <= 12; ++h) buzz += 0.03 / h * std::sin(2 * kPi * 233 * h * static_cast<double>(n) / 8000);
        x[n] += noise(rng) + static_cast<float>(buzz);
    }
    const Events want = run(x, defaults(), karven::confirm::goertzel_kernels[0]);
    for (const karven::confirm::GoertzelKernels* k = karven::confirm::goertzel_kernels + 1; k->name; ++k) {
        if (!k->available()) continue;
        const Events got = run(x, defaults(), *k);
        ASSERT_EQ(got.events.size(), want.events.size()) << k->name << ": got \"" << got.keys() << "\", want \""
                                                         << want.keys() << "\"";
        for (size_t i = 0; i < want.events.size(); ++i) {
            EXPECT_EQ(got.events[i].key, want.events[i].key) << k->name << ", event " << i;
            EXPECT_EQ(got.events[i].pos, want.events[i].pos) << k->name << ", event " << i;
            EXPECT_EQ(got.events[i].duration, want.events[i].duration) << k->name << ", event " << i;
        }
    }
    EXPECT_FALSE(want.keys().empty());
}
