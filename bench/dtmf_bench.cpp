// SPDX-License-Identifier: MIT
// Per-sample cost of decode_dtmf, measured on one signal against
//   - the floor: a count-only function in its own shared object,
//   - the spandsp DTMF receiver, fed 1 and 160 samples per call, and
//   - a libkarven-rx receiver fed the same 160-sample int16 buffers, with
//     the raw rule and with the default (confirmed) rule;
// and decode_dtmf again with each resonator kernel forced in turn, through
// a copy of the library that can force one (karven-avx2, karven-sse2,
// karven-portable).
// The shared objects are loaded with dlopen and called through dlsym'd
// pointers, the way a host loads karven; libkarven-rx is linked.
//
//   karven_bench [benchmark flags]     timed runs, then the ratios
//   karven_bench --instructions=NAME   one untimed pass for callgrind
//                                      (NAME: karven, karven-KERNEL, floor, spandsp-1,
//                                      spandsp-160, rx-raw, rx)
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <stddef.h>
#include <stdint.h>
// spandsp's headers do not include what they use.
#include <spandsp/telephony.h>
#include <spandsp/logging.h>
#include <spandsp/complex.h>
#include <spandsp/tone_detect.h>
#include <spandsp/super_tone_rx.h>
#include <spandsp/dtmf.h>

#include "bench_signal.h"
#include "karven_rx.h"
#include "tone_table.h"

#ifndef KARVEN_LIBRARY_PATH
#error "KARVEN_LIBRARY_PATH must name the library under test"
#endif
#ifndef KARVEN_FORCIBLE_PATH
#error "KARVEN_FORCIBLE_PATH must name the library copy that can force a kernel"
#endif
#ifndef KARVEN_BENCH_BUILD_TYPE
#define KARVEN_BENCH_BUILD_TYPE "unknown"
#endif
#ifndef KARVEN_FLOOR_PATH
#error "KARVEN_FLOOR_PATH must name the count-only module"
#endif

namespace {

using decode_fn = char (*)(int8_t);

using bench::kSamples;
using bench::Signal;
using bench::signal;

void* open_or_die(const char* path) {
    void* h = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        std::fprintf(stderr, "karven_bench: cannot load %s: %s\n", path, dlerror());
        std::exit(1);
    }
    return h;
}

decode_fn symbol_or_die(void* handle, const char* path, const char* name) {
    void* p = dlsym(handle, name);
    if (!p) {
        std::fprintf(stderr, "karven_bench: %s: no symbol %s\n", path, name);
        std::exit(1);
    }
    return reinterpret_cast<decode_fn>(p);
}

decode_fn karven_decode() {
    static decode_fn fn = symbol_or_die(open_or_die(KARVEN_LIBRARY_PATH), KARVEN_LIBRARY_PATH,
                                        "decode_dtmf");
    return fn;
}

// The forcible copy's decode_dtmf with the kernel forced (kind as
// karven::kernel_kind); null when this machine cannot run it.
decode_fn forced_decode(int kind) {
    static void* handle = open_or_die(KARVEN_FORCIBLE_PATH);
    static decode_fn fn = symbol_or_die(handle, KARVEN_FORCIBLE_PATH, "decode_dtmf");
    static auto force = reinterpret_cast<int (*)(int)>(
        reinterpret_cast<void*>(symbol_or_die(handle, KARVEN_FORCIBLE_PATH, "karven_bench_force_kernel")));
    return force(kind) ? fn : nullptr;
}

const char* const kKernelNames[] = {"portable", "sse2", "avx2"};

decode_fn floor_decode() {
    static decode_fn fn = symbol_or_die(open_or_die(KARVEN_FLOOR_PATH), KARVEN_FLOOR_PATH,
                                        "count_only");
    return fn;
}

// One call per sample; returns how many blocks held a key.
unsigned feed_per_sample(decode_fn fn, const int8_t* x, size_t n) {
    unsigned keys = 0;
    for (size_t i = 0; i < n; ++i) keys += fn(x[i]) > 1;
    return keys;
}

unsigned spandsp_digits = 0;

void count_digits(void*, const char*, int len) { spandsp_digits += static_cast<unsigned>(len); }

dtmf_rx_state_t* spandsp_receiver() {
    static dtmf_rx_state_t* rx = dtmf_rx_init(nullptr, count_digits, nullptr);
    if (!rx) {
        std::fprintf(stderr, "karven_bench: dtmf_rx_init failed\n");
        std::exit(1);
    }
    return rx;
}

unsigned feed_spandsp(dtmf_rx_state_t* rx, const int16_t* x, size_t n, int chunk) {
    unsigned before = spandsp_digits;
    for (size_t i = 0; i < n; i += static_cast<size_t>(chunk)) dtmf_rx(rx, x + i, chunk);
    return spandsp_digits - before;
}

// A receiver that counts the blocks holding a key, made once per rule.
unsigned rx_key_blocks = 0;

void count_key_block(void*, uint64_t, char verdict) { rx_key_blocks += verdict > 1; }

karven_rx* make_receiver(int rule) {
    karven_rx_config c;
    karven_rx_config_init(&c);
    c.rule = rule;
    c.on_block = count_key_block;
    karven_rx* rx = nullptr;
    if (karven_rx_create(&c, &rx) != KARVEN_RX_OK) {
        std::fprintf(stderr, "karven_bench: karven_rx_create failed\n");
        std::exit(1);
    }
    return rx;
}

karven_rx* receiver(int rule) {
    static karven_rx* raw = make_receiver(KARVEN_RX_RULE_RAW);
    static karven_rx* confirmed = make_receiver(KARVEN_RX_RULE_CONFIRMED);
    return rule == KARVEN_RX_RULE_RAW ? raw : confirmed;
}

// 20 ms buffers, as a telephony host hands them over; drains the events.
unsigned feed_receiver(karven_rx* rx, const int16_t* x, size_t n) {
    const unsigned before = rx_key_blocks;
    karven_rx_event e;
    for (size_t i = 0; i < n; i += 160) {
        karven_rx_feed_s16(rx, x + i, 160);
        while (karven_rx_next_event(rx, &e)) {
        }
    }
    return rx_key_blocks - before;
}

// One pass of the whole signal through the named decoder.
unsigned pass(const std::string& name) {
    const Signal& s = signal();
    if (name == "karven") return feed_per_sample(karven_decode(), s.pcm8.data(), kSamples);
    if (name == "floor") return feed_per_sample(floor_decode(), s.pcm8.data(), kSamples);
    for (int kind = 0; kind < 3; ++kind) {
        if (name == std::string("karven-") + kKernelNames[kind]) {
            const decode_fn fn = forced_decode(kind);
            if (!fn) {
                std::fprintf(stderr, "karven_bench: this machine cannot run %s\n", kKernelNames[kind]);
                std::exit(2);
            }
            return feed_per_sample(fn, s.pcm8.data(), kSamples);
        }
    }
    if (name == "spandsp-1") return feed_spandsp(spandsp_receiver(), s.pcm16.data(), kSamples, 1);
    if (name == "spandsp-160")
        return feed_spandsp(spandsp_receiver(), s.pcm16.data(), kSamples, 160);
    if (name == "rx-raw") return feed_receiver(receiver(KARVEN_RX_RULE_RAW), s.pcm16.data(), kSamples);
    if (name == "rx") return feed_receiver(receiver(KARVEN_RX_RULE_CONFIRMED), s.pcm16.data(), kSamples);
    std::fprintf(stderr, "karven_bench: unknown decoder %s\n", name.c_str());
    std::exit(2);
}

void BM_karven(benchmark::State& st) {
    const decode_fn fn = karven_decode();
    const int8_t* x = signal().pcm8.data();
    for (auto _ : st) benchmark::DoNotOptimize(feed_per_sample(fn, x, kSamples));
    st.SetItemsProcessed(st.iterations() * static_cast<int64_t>(kSamples));
}

void BM_karven_forced(benchmark::State& st) {
    const int kind = static_cast<int>(st.range(0));
    const decode_fn fn = forced_decode(kind);
    if (!fn) {
        st.SkipWithError("kernel not available on this machine");
        return;
    }
    const int8_t* x = signal().pcm8.data();
    for (auto _ : st) benchmark::DoNotOptimize(feed_per_sample(fn, x, kSamples));
    st.SetItemsProcessed(st.iterations() * static_cast<int64_t>(kSamples));
}

void BM_floor(benchmark::State& st) {
    const decode_fn fn = floor_decode();
    const int8_t* x = signal().pcm8.data();
    for (auto _ : st) benchmark::DoNotOptimize(feed_per_sample(fn, x, kSamples));
    st.SetItemsProcessed(st.iterations() * static_cast<int64_t>(kSamples));
}

void BM_spandsp(benchmark::State& st) {
    dtmf_rx_state_t* rx = spandsp_receiver();
    const int chunk = static_cast<int>(st.range(0));
    const int16_t* x = signal().pcm16.data();
    for (auto _ : st) benchmark::DoNotOptimize(feed_spandsp(rx, x, kSamples, chunk));
    st.SetItemsProcessed(st.iterations() * static_cast<int64_t>(kSamples));
}

void BM_rx(benchmark::State& st) {
    karven_rx* rx = receiver(static_cast<int>(st.range(0)));
    const int16_t* x = signal().pcm16.data();
    for (auto _ : st) benchmark::DoNotOptimize(feed_receiver(rx, x, kSamples));
    st.SetItemsProcessed(st.iterations() * static_cast<int64_t>(kSamples));
}

BENCHMARK(BM_floor);
BENCHMARK(BM_karven);
BENCHMARK(BM_karven_forced)->Arg(0)->Arg(1)->Arg(2);
BENCHMARK(BM_spandsp)->Arg(1)->Arg(160);
BENCHMARK(BM_rx)->Arg(KARVEN_RX_RULE_RAW)->Arg(KARVEN_RX_RULE_CONFIRMED);

// Collects every repetition's time per sample, by benchmark, for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Shows the aggregates only, when there are repetitions to aggregate.
    void ReportRuns(const std::vector<Run>& runs) override {
        std::vector<Run> shown;
        for (const Run& r : runs) {
            if (r.run_type == Run::RT_Aggregate || r.repetitions <= 1) shown.push_back(r);
            if (r.run_type != Run::RT_Iteration || r.error_occurred || r.iterations == 0) continue;
            std::string name = r.run_name.function_name;
            if (name == "BM_spandsp" || name == "BM_rx" || name == "BM_karven_forced")
                name += "/" + r.run_name.args;
            ns_per_sample_[name].push_back(r.real_accumulated_time * 1e9 /
                                           (static_cast<double>(r.iterations) * kSamples));
        }
        if (!shown.empty()) ConsoleReporter::ReportRuns(shown);
    }

    // Median over the repetitions; 0 when the benchmark did not run.
    double median(const std::string& name) const {
        auto it = ns_per_sample_.find(name);
        if (it == ns_per_sample_.end() || it->second.empty()) return 0;
        std::vector<double> v = it->second;
        std::sort(v.begin(), v.end());
        return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    }

private:
    std::map<std::string, std::vector<double>> ns_per_sample_;
};

}  // namespace

// Called for the callgrind count only; its own frame is what callgrind
// toggles on, so nothing of start-up or warm-up is counted.
extern "C" __attribute__((noinline)) unsigned measured_pass(const char* name) {
    return pass(name);
}

int main(int argc, char** argv) {
    const char* prefix = "--instructions=";
    if (argc == 2 && std::strncmp(argv[1], prefix, std::strlen(prefix)) == 0) {
        const std::string name = argv[1] + std::strlen(prefix);
        pass(name);  // warm-up: loads, resolves and dispatches outside the count
        const unsigned found = measured_pass(name.c_str());
        std::printf("%s samples %zu found %u\n", name.c_str(), kSamples, found);
        return 0;
    }

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const double floor_ns = reporter.median("BM_floor"), karven_ns = reporter.median("BM_karven");
    const double sp1 = reporter.median("BM_spandsp/1"), sp160 = reporter.median("BM_spandsp/160");
    const double rx_raw = reporter.median("BM_rx/" + std::to_string(KARVEN_RX_RULE_RAW));
    const double rx = reporter.median("BM_rx/" + std::to_string(KARVEN_RX_RULE_CONFIRMED));
    std::printf("\nbuild type: %s\n", KARVEN_BENCH_BUILD_TYPE);
    std::printf("ns per sample (median of the repetitions):");
    const std::pair<const char*, double> all[] = {
        {"floor", floor_ns}, {"karven", karven_ns}, {"spandsp-1", sp1}, {"spandsp-160", sp160},
        {"rx-raw", rx_raw},  {"rx", rx}};
    for (const auto& [name, ns] : all)
        if (ns > 0) std::printf("  %s %.3f", name, ns);
    std::printf("\n");
    if (karven_ns > 0) {
        // The decoders must really be decoding this signal.
        std::printf("signal: %zu samples; karven key blocks %u, spandsp digits %u per pass\n",
                    kSamples, pass("karven"), pass("spandsp-160"));
    }
    if (floor_ns > 0 && karven_ns > 0) std::printf("karven/floor        %.2f\n", karven_ns / floor_ns);
    for (int kind = 2; kind >= 0; --kind) {
        const double ns = reporter.median("BM_karven_forced/" + std::to_string(kind));
        if (floor_ns > 0 && ns > 0)
            std::printf("karven-%s/floor %.2f\n", kKernelNames[kind], ns / floor_ns);
    }
    if (sp1 > 0 && karven_ns > 0) std::printf("spandsp-1/karven    %.2f\n", sp1 / karven_ns);
    if (sp160 > 0 && karven_ns > 0) std::printf("spandsp-160/karven  %.2f\n", sp160 / karven_ns);
    // A receiver fed 160-sample int16 buffers against decode_dtmf per call
    // (target: at most 1) and against spandsp fed the same buffers (target:
    // spandsp at least 2 times slower).
    if (rx_raw > 0 && karven_ns > 0) std::printf("rx-raw/karven       %.2f\n", rx_raw / karven_ns);
    if (rx > 0 && karven_ns > 0) std::printf("rx/karven           %.2f\n", rx / karven_ns);
    if (sp160 > 0 && rx_raw > 0) std::printf("spandsp-160/rx-raw  %.2f\n", sp160 / rx_raw);
    if (sp160 > 0 && rx > 0) std::printf("spandsp-160/rx      %.2f\n", sp160 / rx);
    return 0;
}
