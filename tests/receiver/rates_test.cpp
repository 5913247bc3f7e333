// SPDX-License-Identifier: MIT
// Receivers at the host's own rate: which rates they take, and that they
// find the presses karven-scan finds in the same signal, in the host's
// samples, whatever the buffers.
//
// karven-scan's path is libsoxr's high-quality recipe to 8000 Hz, then an
// 8 kHz receiver; with libsoxr linked (KARVEN_TEST_HAVE_SOXR) the test runs
// that path itself as the reference.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "dtmf_signal.h"
#include "karven_rx.h"

#if defined(KARVEN_TEST_HAVE_SOXR)
#include <soxr.h>

#include "receiver/soxr_abi.h"
#endif

namespace {

struct Press {
    char key;
    uint64_t start, duration;
};

std::string keys_of(const std::vector<Press>& p) {
    std::string s;
    for (const Press& x : p) s += x.key;
    return s;
}

std::vector<Press> ends(karven_rx* rx) {
    std::vector<Press> out;
    karven_rx_event e;
    while (karven_rx_next_event(rx, &e))
        if (e.type == KARVEN_RX_PRESS_END) out.push_back({e.key, e.start, e.duration});
    return out;
}

// A call: every key, at levels, twists, lengths and noise that all meet
// the confirmed rule's defaults with room to spare, and some speech-band
// noise between them.
std::vector<float> call_signal(int rate, std::string& keys) {
    static const char kKeys[] = "0123456789*#ABCD";
    std::vector<float> x;
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> unit(0, 1);
    keys.clear();
    for (int i = 0; i < 32; ++i) {
        karven::common::SignalParams p;
        p.rate = rate;
        p.tone_ms = 50 + 60 * unit(rng);
        p.gap_ms = 50 + 60 * unit(rng);
        p.level_dbm0 = -25 + 20 * unit(rng);
        p.twist_db = -3 + 6 * unit(rng);
        p.noise = true;
        p.noise_dbm0 = -50;
        p.seed = rng();
        const char key = kKeys[i % 16];
        keys += key;
        const std::vector<double> k = karven::common::generate_dtmf(std::string(1, key), p);
        x.insert(x.end(), k.begin(), k.end());
    }
    return x;
}

// Feeds x in buffers of the sizes given, in turn, as float or int16.
enum class As { f32, s16 };
void feed(karven_rx* rx, const std::vector<float>& x, const std::vector<size_t>& sizes, As as) {
    std::vector<int16_t> s16;
    if (as == As::s16)
        for (float v : x) s16.push_back(static_cast<int16_t>(std::lround(std::max(-1.0f, std::min(v, 0.99997f)) * 32768)));
    for (size_t k = 0, i = 0; k < x.size(); ++i) {
        const size_t n = std::min(sizes[i % sizes.size()], x.size() - k);
        const int status = as == As::f32 ? karven_rx_feed_float(rx, x.data() + k, n)
                                         : karven_rx_feed_s16(rx, s16.data() + k, n);
        ASSERT_EQ(status, KARVEN_RX_OK) << karven_rx_strerror(status);
        k += n;
    }
    ASSERT_EQ(karven_rx_flush(rx), KARVEN_RX_OK);
}

// A receiver at rate with the resampler recipe given, or null when libsoxr
// is not there to load (the cross builds).
karven_rx* receiver_at(int rate, int resampler) {
    karven_rx_config c;
    karven_rx_config_init(&c);
    c.sample_rate = rate;
    c.resampler = resampler;
    c.queue_events = 4096;
    karven_rx* rx = nullptr;
    const int status = karven_rx_create(&c, &rx);
    if (status == KARVEN_RX_ERESAMPLER) return nullptr;
    EXPECT_EQ(status, KARVEN_RX_OK) << karven_rx_strerror(status);
    return rx;
}

const std::vector<size_t> kOddBuffers = {1, 7, 13, 97, 160, 441, 1023, 3, 4099, 2};

// The recipes for live input: libsoxr's, and the receiver's own filter
// (which needs no libsoxr).
struct Recipe {
    int resampler;
    const char* name;
};
const Recipe kLowDelay[] = {{KARVEN_RX_RESAMPLE_LIVE, "live"}, {KARVEN_RX_RESAMPLE_MIN_DELAY, "minimum delay"}};

// false, and says so, when the recipe's libsoxr is not there to load.
bool available(const Recipe& recipe) {
    karven_rx* rx = receiver_at(16000, recipe.resampler);
    if (!rx) std::printf("%s: libsoxr could not be loaded, not tried\n", recipe.name);
    karven_rx_destroy(rx);
    return rx != nullptr;
}

TEST(ReceiverRates, TheRatesTaken) {
    struct Case {
        int rate;
        bool taken;
    } cases[] = {{8000, true},    {8001, true},  {11025, true}, {16000, true}, {22050, true}, {44100, true},
                 {48000, true},   {96000, true}, {192000, true}, {4000, true}, {5512, true},  {6000, true},
                 {7350, true},    {0, false},    {-8000, false}, {1, false},   {3999, false}, {4001, false},
                 {7999, false},   {192001, false}, {384000, false}};
    for (const Case& k : cases) {
        EXPECT_EQ(karven_rx_rate_supported(k.rate), k.taken ? 1 : 0) << k.rate;
        karven_rx_config c;
        karven_rx_config_init(&c);
        c.sample_rate = k.rate;
        karven_rx* rx = reinterpret_cast<karven_rx*>(&c);
        const int status = karven_rx_create(&c, &rx);
        if (k.taken) {
            EXPECT_TRUE(status == KARVEN_RX_OK || (status == KARVEN_RX_ERESAMPLER && k.rate != 8000))
                << k.rate << ": " << karven_rx_strerror(status);
        } else {
            EXPECT_EQ(status, KARVEN_RX_ERATE) << k.rate;
            EXPECT_EQ(rx, nullptr) << k.rate;
        }
        karven_rx_destroy(rx);
    }
    karven_rx_config c;
    karven_rx_config_init(&c);
    EXPECT_EQ(c.sample_rate, 8000);
    EXPECT_EQ(c.resampler, KARVEN_RX_RESAMPLE_LIVE);
    for (int bad : {-1, 3}) {
        c.resampler = bad;
        karven_rx* rx = nullptr;
        EXPECT_EQ(karven_rx_create(&c, &rx), KARVEN_RX_EINVAL) << "resampler " << bad;
    }
    // The receiver's own resampler is there whether libsoxr is or not.
    c.sample_rate = 44100;
    c.resampler = KARVEN_RX_RESAMPLE_MIN_DELAY;
    karven_rx* rx = nullptr;
    EXPECT_EQ(karven_rx_create(&c, &rx), KARVEN_RX_OK);
    karven_rx_destroy(rx);
    EXPECT_STRNE(karven_rx_strerror(KARVEN_RX_ERATE), karven_rx_strerror(KARVEN_RX_EINVAL));
    EXPECT_STRNE(karven_rx_strerror(KARVEN_RX_ERESAMPLER), karven_rx_strerror(KARVEN_RX_EINVAL));
}

// The same presses, start for start, whatever the buffers and the sample
// type, and after a reset as after creation.
// Receivers at other rates made and destroyed on several threads at once:
// libsoxr sets up tables its resamplers share when it first needs them, and
// unguarded that crashed one creation in a few hundred (karven-scan -j).
// Each thread feeds what it made, so creation overlaps with feeding too.
TEST(ReceiverRates, ReceiversAtOtherRatesMadeOnManyThreadsAtOnce) {
    {
        karven_rx* probe = receiver_at(16000, KARVEN_RX_RESAMPLE_LIVE);
        if (!probe) GTEST_SKIP() << "libsoxr could not be loaded";
        karven_rx_destroy(probe);
    }
    const int kRates[] = {11025, 16000, 22050, 32000, 44100, 48000, 96000};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            const std::vector<float> x(441, 0.0f);
            for (int i = 0; i < 40; ++i) {
                karven_rx_config c;
                karven_rx_config_init(&c);
                c.sample_rate = kRates[(t + i) % 7];
                const int recipes[] = {KARVEN_RX_RESAMPLE_HQ, KARVEN_RX_RESAMPLE_LIVE, KARVEN_RX_RESAMPLE_MIN_DELAY};
                c.resampler = recipes[(t + i) % 3];
                karven_rx* rx = nullptr;
                if (karven_rx_create(&c, &rx) != KARVEN_RX_OK || karven_rx_feed_float(rx, x.data(), x.size()) != KARVEN_RX_OK)
                    ++failures;
                karven_rx_destroy(rx);
            }
        });
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
}

TEST(ReceiverRates, BuffersAndResetDoNotMatter) {
    for (const Recipe& recipe : kLowDelay)
    for (int rate : {11025, 44100, 48000, 8001, 5512}) {
        if (!available(recipe)) break;
        SCOPED_TRACE(recipe.name);
        std::string keys;
        const std::vector<float> x = call_signal(rate, keys);
        karven_rx* whole = receiver_at(rate, recipe.resampler);
        feed(whole, x, {x.size()}, As::f32);
        const std::vector<Press> want = ends(whole);
        EXPECT_EQ(keys_of(want), keys) << rate << " Hz";
        const uint64_t position = karven_rx_position(whole);
        ASSERT_EQ(karven_rx_reset(whole), KARVEN_RX_OK);
        EXPECT_EQ(karven_rx_position(whole), 0u);
        feed(whole, x, {4096}, As::f32);
        const std::vector<Press> again = ends(whole);
        ASSERT_EQ(again.size(), want.size()) << rate << " Hz, after reset";
        for (size_t i = 0; i < want.size(); ++i) {
            EXPECT_EQ(again[i].start, want[i].start) << rate << " Hz, after reset, press " << i;
            EXPECT_EQ(again[i].duration, want[i].duration) << rate << " Hz, after reset, press " << i;
        }
        karven_rx_destroy(whole);

        for (As as : {As::f32, As::s16}) {
            karven_rx* odd = receiver_at(rate, recipe.resampler);
            feed(odd, x, kOddBuffers, as);
            const std::vector<Press> got = ends(odd);
            const char* type = as == As::f32 ? "float" : "int16";
            ASSERT_EQ(keys_of(got), keys_of(want)) << rate << " Hz, odd buffers, " << type;
            // int16 rounds the signal, which may move an edge by a block.
            const uint64_t slack = as == As::f32 ? 0 : (92 * static_cast<uint64_t>(rate) + 7999) / 8000;
            for (size_t i = 0; i < want.size(); ++i) {
                EXPECT_LE(std::llabs(static_cast<long long>(got[i].start - want[i].start)), (long long)slack)
                    << rate << " Hz, " << type << ", press " << i;
                EXPECT_LE(std::llabs(static_cast<long long>(got[i].duration - want[i].duration)), (long long)slack)
                    << rate << " Hz, " << type << ", press " << i;
            }
            if (as == As::f32) {
                EXPECT_EQ(karven_rx_position(odd), position) << rate << " Hz";
            }
            karven_rx_destroy(odd);
        }
    }
}

// The Q.24 limits the receiver meets at 8000 Hz (docs/datasheet.md), at
// the host rates through each low-delay resampler: every key, at four block
// alignments, at each limit, with the presses wanted.
TEST(ReceiverRates, TheDetectionLimitsHoldThroughTheLowDelayResamplers) {
    struct Case {
        const char* what;
        karven::common::SignalParams params;
        const char* keys;  // per key: the key, or the key twice
        size_t presses;
    };
    auto params = [](double tone_ms, double gap_ms, double level, double twist, double offset) {
        karven::common::SignalParams p;
        p.tone_ms = tone_ms;
        p.gap_ms = gap_ms;
        p.level_dbm0 = level;
        p.twist_db = twist;
        p.offset_pct = offset;
        return p;
    };
    const Case cases[] = {
        {"frequency +1.5 %", params(60, 60, -10, 0, 1.5), "k", 1},
        {"frequency -1.5 %", params(60, 60, -10, 0, -1.5), "k", 1},
        {"frequency +3.5 %", params(60, 60, -10, 0, 3.5), "k", 0},
        {"frequency -3.5 %", params(60, 60, -10, 0, -3.5), "k", 0},
        {"twist +4 dB", params(60, 60, -14, 4, 0), "k", 1},
        {"twist -8 dB", params(60, 60, -6, -8, 0), "k", 1},
        {"level 0 dBm0", params(60, 60, 0, 0, 0), "k", 1},
        {"level -25 dBm0", params(60, 60, -25, 0, 0), "k", 1},
        {"tone 40 ms", params(40, 60, -10, 0, 0), "k", 1},
        {"tone 23 ms", params(23, 60, -10, 0, 0), "k", 0},
        {"pause 40 ms", params(60, 40, -10, 0, 0), "kk", 2},
        {"interruption 10 ms", params(60, 10, -10, 0, 0), "kk", 1},
    };
    static const char kKeys[] = "0123456789*#ABCD";
    for (const Recipe& recipe : kLowDelay)
    for (int rate : {8000, 16000, 44100, 48000, 4000}) {
        if (!available(recipe)) break;
        for (const Case& c : cases) {
            // The trials one after the other, 150 ms apart.
            std::vector<float> x;
            std::string want;
            for (int k = 0; k < 16; ++k) {
                for (double lead_ms : {0.0, 3.0, 6.5, 9.0}) {
                    karven::common::SignalParams p = c.params;
                    p.rate = rate;
                    x.insert(x.end(), static_cast<size_t>((150 + lead_ms) * rate / 1000), 0.0f);
                    const std::string keys(std::string(c.keys).size(), kKeys[k]);
                    const std::vector<double> tones = karven::common::generate_dtmf(keys, p);
                    x.insert(x.end(), tones.begin(), tones.end());
                    want += std::string(c.presses, kKeys[k]);
                }
            }
            karven_rx* rx = receiver_at(rate, recipe.resampler);
            feed(rx, x, {480}, As::f32);
            const std::string got = keys_of(ends(rx));
            karven_rx_destroy(rx);
            EXPECT_EQ(got, want) << rate << " Hz, " << recipe.name << ", " << c.what
                                 << " (each key at four block alignments)";
        }
    }
}

#if defined(KARVEN_TEST_HAVE_SOXR)
// libsoxr's interface as the receiver declares it, against soxr.h.
static_assert(sizeof(karven::receiver::soxr_abi::quality_spec) == sizeof(soxr_quality_spec_t), "quality spec");
static_assert(offsetof(karven::receiver::soxr_abi::quality_spec, flags) == offsetof(soxr_quality_spec_t, flags),
              "quality spec flags");
static_assert(sizeof(karven::receiver::soxr_abi::runtime_spec) == sizeof(soxr_runtime_spec_t), "runtime spec");
static_assert(offsetof(karven::receiver::soxr_abi::runtime_spec, num_threads) ==
                  offsetof(soxr_runtime_spec_t, num_threads),
              "runtime spec threads");
static_assert(karven::receiver::soxr_abi::kLowQuality == SOXR_LQ && karven::receiver::soxr_abi::kHighQuality == SOXR_HQ &&
                  karven::receiver::soxr_abi::kMinimumPhase == SOXR_MINIMUM_PHASE,
              "recipes");

// karven-scan's path: libsoxr's high-quality recipe to 8000 Hz, then an
// 8 kHz receiver; its positions in the host's samples, rounded as the
// receiver rounds.
std::vector<Press> scan_path(const std::vector<float>& x, int rate) {
    const soxr_quality_spec_t q = soxr_quality_spec(SOXR_HQ, 0);
    std::vector<float> y(x.size() * 8000 / rate + 4096);
    size_t done = 0;
    const soxr_error_t err = soxr_oneshot(rate, 8000, 1, x.data(), x.size(), nullptr, y.data(), y.size(), &done,
                                          nullptr, &q, nullptr);
    EXPECT_EQ(err, nullptr);
    y.resize(done);
    karven_rx_config c;
    karven_rx_config_init(&c);
    c.queue_events = 1024;
    karven_rx* rx = nullptr;
    EXPECT_EQ(karven_rx_create(&c, &rx), KARVEN_RX_OK);
    karven_rx_feed_float(rx, y.data(), y.size());
    karven_rx_flush(rx);
    std::vector<Press> out = ends(rx);
    karven_rx_destroy(rx);
    const auto host = [rate](uint64_t p) { return (p * static_cast<uint64_t>(rate) + 4000) / 8000; };
    for (Press& p : out) {
        const uint64_t end = host(p.start + p.duration);
        p.start = host(p.start);
        p.duration = end - p.start;
    }
    return out;
}

// Each recipe against karven-scan's, fed in odd buffers.  The high-quality
// recipe is karven-scan's own.  The low-delay ones move the tones' edges by
// their different filters: a press may start or end a block away (92
// samples at 8 kHz), no more.
TEST(ReceiverRates, ThePressesKarvenScanFinds) {
    for (int rate : {16000, 22050, 44100, 48000}) {
        std::string keys;
        const std::vector<float> x = call_signal(rate, keys);
        const std::vector<Press> want = scan_path(x, rate);
        ASSERT_EQ(keys_of(want), keys) << rate << " Hz, the scan path";
        const long long block = (92LL * rate + 7999) / 8000;
        const Recipe recipes[] = {{KARVEN_RX_RESAMPLE_HQ, "high quality"}, kLowDelay[0], kLowDelay[1]};
        for (const Recipe& recipe : recipes) {
            const char* name = recipe.name;
            karven_rx* rx = receiver_at(rate, recipe.resampler);
            ASSERT_NE(rx, nullptr);
            feed(rx, x, kOddBuffers, As::f32);
            const std::vector<Press> got = ends(rx);
            karven_rx_destroy(rx);
            ASSERT_EQ(keys_of(got), keys_of(want)) << rate << " Hz, " << name;
            long long worst_start = 0, worst_end = 0;
            int moved = 0;
            for (size_t i = 0; i < want.size(); ++i) {
                const long long ds = static_cast<long long>(got[i].start) - static_cast<long long>(want[i].start);
                const long long de = static_cast<long long>(got[i].start + got[i].duration) -
                                     static_cast<long long>(want[i].start + want[i].duration);
                worst_start = std::max(worst_start, std::llabs(ds));
                worst_end = std::max(worst_end, std::llabs(de));
                moved += ds != 0 || de != 0;
                EXPECT_LE(std::llabs(ds), block) << rate << " Hz, " << name << ", press " << i << " start";
                EXPECT_LE(std::llabs(de), block) << rate << " Hz, " << name << ", press " << i << " end";
            }
            std::printf("%6d Hz, %-12s: %d of %zu presses moved; starts by up to %lld, ends by up to %lld samples "
                        "(a block is %lld)\n",
                        rate, name, moved, want.size(), worst_start, worst_end, block);
        }
    }
}
#endif

}  // namespace
