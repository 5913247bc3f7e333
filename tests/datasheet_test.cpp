// SPDX-License-Identifier: MIT
// karven-datasheet's measuring harness: the two receivers, the trial pool,
// the reading of the run-length figures and of the benchmark's results.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "bench_results.h"
#include "detectors.h"
#include "dtmf_signal.h"
#include "pool.h"
#include "requirements.h"
#include "speech.h"
#include "sweeps.h"

using namespace karven::datasheet;

namespace {

std::vector<double> keys_signal(const std::string& keys, double level = -10) {
    karven::common::SignalParams spec;
    spec.level_dbm0 = level;
    std::vector<double> x = karven::common::generate_dtmf(keys, spec);
    x.resize(x.size() + kTailSamples, 0.0);
    return x;
}

std::string karven_keys(const std::vector<double>& x, int rule = KARVEN_RX_RULE_RAW) {
    KarvenReceiver k(rule);
    k.feed(x.data(), x.size());
    return k.finish();
}

std::string spandsp_keys(const std::vector<double>& x) {
    SpandspReceiver s;
    s.feed(x.data(), x.size());
    return s.finish();
}

std::string temp_file(const std::string& name, const std::string& content) {
    const std::string path = ::testing::TempDir() + "/" + name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

}  // namespace

TEST(DatasheetReceivers, BothReportEveryKeyOfACleanSequence) {
    const std::string keys = "1234567890*#ABCD";
    const std::vector<double> x = keys_signal(keys);
    EXPECT_EQ(karven_keys(x), keys) << "karven (library verdicts)";
    EXPECT_EQ(karven_keys(x, KARVEN_RX_RULE_CONFIRMED), keys) << "karven confirmed";
    EXPECT_EQ(spandsp_keys(x), keys) << "spandsp";
}

// A trial that stops in mid-block, inside a tone, must not leak into the
// trial after it: each has a receiver of its own.
TEST(DatasheetReceivers, KarvenTrialsStayApart) {
    std::vector<double> x = keys_signal("5", -3);
    x.resize(x.size() - kTailSamples + 40);  // tone up to its end, then 40 samples: mid-block
    KarvenReceiver first(KARVEN_RX_RULE_RAW);
    first.feed(x.data(), x.size());
    KarvenReceiver second(KARVEN_RX_RULE_RAW);
    const std::vector<double> tail(2 * 92, 0.0);
    second.feed(tail.data(), tail.size());
    EXPECT_EQ(second.finish(), "") << "the first trial's tone reached the second";
    EXPECT_EQ(first.finish(), "5");
}

TEST(DatasheetReceivers, SixteenBitConversion) {
    struct Case { double x; int16_t want; bool clipped; } cases[] = {
        {0.0, 0, false},       {0.5, 16384, false},  {-1.0, -32768, false}, {1.0, 32767, true},
        {-1.5, -32768, true},  {1.0 / 65536 * 3, 2, false},  // 1.5 rounds to even
        {NAN, 0, true},
    };
    for (const Case& c : cases) {
        bool clipped = !c.clipped;
        EXPECT_EQ(to_s16(c.x, &clipped), c.want) << "x = " << c.x;
        EXPECT_EQ(clipped, c.clipped) << "clip flag for x = " << c.x;
    }
}

// The figures must not depend on how many processes ran the trials.
TEST(DatasheetPool, ResultsDoNotDependOnTheNumberOfWorkers) {
    Sweep s{"t", "level", steps(-30, -45, 5), 6, [](double x, int t, std::mt19937& rng) {
                Trial r;
                r.keys = std::string(1, "159D"[t % 4]);
                r.spec.level_dbm0 = x;
                r.spec.tone_ms = 30;
                r.lead = static_cast<int>(rng() % 92);
                r.expect = r.keys;
                return r;
            }};
    const uint32_t seed = 12345;
    std::printf("seed %u\n", seed);
    SweepResult one, four;
    std::string error;
    ASSERT_TRUE(run_sweep(s, 0, seed, 1, one, error)) << error;
    ASSERT_TRUE(run_sweep(s, 0, seed, 4, four, error)) << error;
    ASSERT_EQ(one.raw.size(), four.raw.size());
    for (size_t i = 0; i < one.raw.size(); ++i) {
        EXPECT_EQ(one.raw[i].karven, four.raw[i].karven) << "trial " << i << " karven";
        EXPECT_EQ(one.raw[i].spandsp, four.raw[i].spandsp) << "trial " << i << " spandsp";
    }
    EXPECT_EQ(one.karven, four.karven);
    EXPECT_EQ(one.spandsp, four.spandsp);
}

TEST(DatasheetPool, AFailingWorkerIsReported) {
    std::vector<TrialResult> out;
    std::string error;
    EXPECT_FALSE(run_trials(8, 3, [](size_t i) {
        if (i == 5) _exit(3);
        return TrialResult{};
    }, out, error));
    EXPECT_NE(error, "");
}

TEST(DatasheetFigures, SteppedRanges) {
    EXPECT_EQ(steps(-1, 1, 0.5), (std::vector<double>{-1, -0.5, 0, 0.5, 1}));
    EXPECT_EQ(steps(60, 57, 1), (std::vector<double>{60, 59, 58, 57}));
    const std::vector<double> fine = steps(-6, 6, 0.1);
    ASSERT_EQ(fine.size(), 121u);
    EXPECT_EQ(fine[60], 0.0);
    EXPECT_EQ(fine[75], 1.5) << "0.1 steps land on the decimal values";
}

// The end of the unbroken run of passing steps, walked from a start.
TEST(DatasheetFigures, RunEnds) {
    const std::vector<double> x = {-2, -1, 0, 1, 2};
    struct Case {
        const char* name;
        std::vector<int> pass;  // per step of x
        bool keep_positive, ascending;
        double want;            // NaN: fails at the first step
    } cases[] = {
        {"all pass, outward", {1, 1, 1, 1, 1}, true, true, 2},
        {"stops before the first failure", {1, 1, 1, 0, 1}, true, true, 0},
        {"a later pass after a failure does not count", {1, 1, 1, 1, 0}, true, true, 1},
        {"first step fails", {1, 1, 0, 1, 1}, true, true, NAN},
        {"inward from the far end", {1, 0, 1, 1, 1}, true, false, 0},
        {"negative side outward", {0, 1, 1, 0, 0}, false, false, -1},
    };
    for (const Case& c : cases) {
        const Column col{x, c.pass, 1};
        const double got = full_run_end(col, [&](double v) { return c.keep_positive ? v >= 0 : v <= 0; }, c.ascending);
        if (std::isnan(c.want))
            EXPECT_TRUE(std::isnan(got)) << c.name << ": got step " << got;
        else
            EXPECT_EQ(got, c.want) << c.name;
    }
}

TEST(DatasheetSpeech, ActiveLevelIgnoresPauses) {
    // 1 s of a -20 dBm0 sine, then 3 s of silence: the active level is the sine's.
    const double peak = karven::common::dbm0_to_peak(-20) * 32768;
    std::vector<int16_t> x(32000, 0);
    for (int n = 0; n < 8000; ++n) x[n] = static_cast<int16_t>(std::lround(peak * std::sin(2 * M_PI * 1000 * n / 8000.0)));
    EXPECT_NEAR(active_level_dbm0(x.data(), x.size()), -20, 0.05);
    std::vector<int16_t> silence(8000, 0);
    EXPECT_TRUE(std::isinf(active_level_dbm0(silence.data(), silence.size())));
}

TEST(DatasheetSpeech, BadFilesAreRefusedWithTheirName) {
    struct Case { const char* name; std::string content; const char* reason; } cases[] = {
        {"empty.raw", "", "empty file"},
        {"odd.raw", std::string("\x01\x02\x03", 3), "odd number of bytes"},
        {"silent.raw", std::string(1600, '\0'), "only silence"},
    };
    for (const Case& c : cases) {
        const std::string path = temp_file(c.name, c.content);
        std::string error;
        EXPECT_FALSE(check_speech_file(path, error)) << c.name;
        EXPECT_NE(error.find(path), std::string::npos) << c.name << ": " << error;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.name << ": " << error;
    }
    std::string error;
    EXPECT_FALSE(check_speech_file(::testing::TempDir() + "/no-such.raw", error));
    EXPECT_NE(error.find("cannot open"), std::string::npos) << error;
}

TEST(DatasheetBench, ResultsFile) {
    struct Case {
        const char* name;
        std::string content;
        bool ok;
        const char* error_part;  // for a refusal: where and why
    } cases[] = {
        {"good", "# from bench/run.sh\nkarven_instr_per_sample 21.5\n\nspandsp_over_karven 3.2\n", true, ""},
        {"missing value", "karven_instr_per_sample\n", false, ":1: expected \"key value\""},
        {"extra field", "karven_over_floor 2 x\n", false, ":1: expected"},
        {"not a number", "a 1\nkarven_over_floor fast\n", false, ":2: value of karven_over_floor is not a number"},
        {"not finite", "karven_over_floor nan\n", false, ":1: value of karven_over_floor is not a number"},
        {"duplicate", "a 1\na 2\n", false, ":2: duplicate key a"},
    };
    for (const Case& c : cases) {
        const std::string path = temp_file(std::string("bench-") + std::to_string(&c - cases) + ".txt", c.content);
        std::map<std::string, double> figures;
        bool present = false;
        std::string error;
        EXPECT_EQ(read_bench_results(path, figures, present, error), c.ok) << c.name << ": " << error;
        if (c.ok) {
            EXPECT_EQ(figures.size(), 2u) << c.name;
            EXPECT_EQ(figures["karven_instr_per_sample"], 21.5) << c.name;
        } else {
            EXPECT_NE(error.find(path + c.error_part), std::string::npos) << c.name << ": got " << error;
        }
    }
    std::map<std::string, double> figures;
    bool present = true;
    std::string error;
    EXPECT_TRUE(read_bench_results(::testing::TempDir() + "/no-bench.txt", figures, present, error)) << error;
    EXPECT_FALSE(present) << "a missing file means not measured";
}

// Keys missed and extra against the keys sent, after aligning the two.
TEST(DatasheetDegradations, MissedAndExtraKeys) {
    const struct {
        const char *sent, *got;
        int64_t missed, extra;
    } cases[] = {
        {"159", "159", 0, 0}, {"159", "19", 1, 0}, {"159", "1559", 0, 1},
        {"159", "", 3, 0},    {"159", "753", 2, 2}, {"1212", "2121", 1, 1},
    };
    for (const auto& c : cases) {
        int64_t missed = -1, extra = -1;
        count_missed_extra(c.sent, c.got, missed, extra);
        EXPECT_EQ(missed, c.missed) << c.sent << " sent, " << c.got << " reported";
        EXPECT_EQ(extra, c.extra) << c.sent << " sent, " << c.got << " reported";
    }
}
