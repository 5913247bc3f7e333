// SPDX-License-Identifier: MIT
// Per-sample cost of karven.dll's decode_dtmf against a count-only DLL
// built the same way (floor.c), both loaded with LoadLibrary and called
// through GetProcAddress pointers, on the same signal as the Linux
// benchmark.  Runs under Wine; bench/run.sh builds and runs it.
//
// Repetitions alternate between the two DLLs in a seeded random order;
// the ratio is of the medians, so a busy machine moves both alike.
//   karven_dll_bench [repetitions]      default 41
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "bench_signal.h"

#ifndef KARVEN_BENCH_BUILD_TYPE
#define KARVEN_BENCH_BUILD_TYPE "unknown"
#endif

namespace {

using decode_fn = char(__cdecl*)(int8_t);

decode_fn load_or_die(const char* dll, const char* name) {
    HMODULE h = LoadLibraryA(dll);
    if (!h) {
        std::fprintf(stderr, "karven_dll_bench: cannot load %s (error %lu)\n", dll, GetLastError());
        std::exit(1);
    }
    FARPROC p = GetProcAddress(h, name);
    if (!p) {
        std::fprintf(stderr, "karven_dll_bench: %s has no export %s\n", dll, name);
        std::exit(1);
    }
    return reinterpret_cast<decode_fn>(reinterpret_cast<void*>(p));
}

unsigned feed(decode_fn fn, const int8_t* x, size_t n) {
    unsigned keys = 0;
    for (size_t i = 0; i < n; ++i) keys += fn(x[i]) > 1;
    return keys;
}

double now_ns() {
    static LARGE_INTEGER freq = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return static_cast<double>(t.QuadPart) * 1e9 / static_cast<double>(freq.QuadPart);
}

// ns per sample of one repetition: about 10 ms, so that the two DLLs
// alternate often and a change in the machine's load reaches both.
double time_once(decode_fn fn, const int8_t* x, volatile unsigned& sink) {
    constexpr int kPasses = 50;
    const double start = now_ns();
    for (int p = 0; p < kPasses; ++p) sink = sink + feed(fn, x, bench::kSamples);
    return (now_ns() - start) / (static_cast<double>(kPasses) * bench::kSamples);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    const int reps = argc > 1 ? std::atoi(argv[1]) : 41;
    if (reps < 1) {
        std::fprintf(stderr, "karven_dll_bench: repetitions must be a positive number, not '%s'\n",
                     argv[1]);
        return 2;
    }
    const decode_fn karven = load_or_die("karven.dll", "decode_dtmf");
    const decode_fn floor = load_or_die("karven_floor.dll", "count_only");
    const int8_t* x = bench::signal().pcm8.data();
    volatile unsigned sink = 0;
    const unsigned keys = feed(karven, x, bench::kSamples);  // warm-up and a check
    feed(floor, x, bench::kSamples);

    std::vector<double> karven_ns, floor_ns;
    std::mt19937 rng(20261222u);
    for (int r = 0; r < reps; ++r) {
        if (rng() % 2) {
            karven_ns.push_back(time_once(karven, x, sink));
            floor_ns.push_back(time_once(floor, x, sink));
        } else {
            floor_ns.push_back(time_once(floor, x, sink));
            karven_ns.push_back(time_once(karven, x, sink));
        }
    }
    const double k = median(karven_ns), f = median(floor_ns);
    std::printf("build type: %s\n", KARVEN_BENCH_BUILD_TYPE);
    std::printf("signal: %zu samples; karven key blocks %u per pass\n", bench::kSamples, keys);
    std::printf("ns per sample (median of %d repetitions):  floor-dll %.3f  karven-dll %.3f\n", reps,
                f, k);
    std::printf("karven-dll/floor-dll %.2f\n", k / f);
    return keys > 0 ? 0 : 1;
}
