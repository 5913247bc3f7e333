// SPDX-License-Identifier: MIT
// Feeding, flushing and resetting never allocate, at 8000 Hz and at the
// rates a receiver resamples: this program counts the C library's
// allocations (its own malloc, calloc and realloc in front of glibc's)
// between karven_rx_create and karven_rx_destroy.  Not under the
// sanitizers, which put their own allocator there.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "karven_rx.h"

extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);

namespace {
bool counting = false;
unsigned long allocations = 0;
}  // namespace

extern "C" void* malloc(size_t n) {
    allocations += counting;
    return __libc_malloc(n);
}
extern "C" void* calloc(size_t a, size_t b) {
    allocations += counting;
    return __libc_calloc(a, b);
}
extern "C" void* realloc(void* p, size_t n) {
    allocations += counting;
    return __libc_realloc(p, n);
}

int main() {
    int failures = 0;
    const size_t sizes[] = {1, 7, 480, 1024, 4099, 160, 2, 12000};
    for (int rate : {8000, 4000, 5512, 11025, 16000, 22050, 44100, 48000, 96000, 192000, 8009}) {
    std::vector<float> x(10 * static_cast<size_t>(rate));
    for (size_t k = 0; k < x.size(); ++k) {
        const double t = static_cast<double>(k) / rate;
        // A key, 80 ms on and 80 ms off, over a little noise.
        const bool on = static_cast<int>(t / 0.08) % 2 == 0;
        x[k] = static_cast<float>((on ? 0.2 * (std::sin(2 * M_PI * 770 * t) + std::sin(2 * M_PI * 1336 * t)) : 0) +
                                  1e-3 * (std::rand() / (double)RAND_MAX - 0.5));
    }
        const struct {
            int resampler;
            const char* name;
        } recipes[] = {{KARVEN_RX_RESAMPLE_LIVE, "live"},
                       {KARVEN_RX_RESAMPLE_HQ, "high quality"},
                       {KARVEN_RX_RESAMPLE_MIN_DELAY, "minimum delay"}};
        for (const auto& recipe : recipes) {
            const int resampler = recipe.resampler;
            karven_rx_config c;
            karven_rx_config_init(&c);
            c.sample_rate = rate;
            c.resampler = resampler;
            karven_rx* rx = nullptr;
            const int status = karven_rx_create(&c, &rx);
            if (status == KARVEN_RX_ERESAMPLER) {
                std::printf("%6d Hz: libsoxr could not be loaded, skipped\n", rate);
                continue;
            }
            if (status != KARVEN_RX_OK) {
                std::printf("%6d Hz: create: %s\n", rate, karven_rx_strerror(status));
                return 1;
            }
            allocations = 0;
            counting = true;
            size_t presses = 0;
            for (int round = 0; round < 2; ++round) {
                for (size_t k = 0, i = 0; k < x.size(); ++i) {
                    const size_t n = std::min(sizes[i % 8], x.size() - k);
                    karven_rx_feed_float(rx, x.data() + k, n);
                    k += n;
                }
                karven_rx_flush(rx);
                karven_rx_event e;
                while (karven_rx_next_event(rx, &e)) presses += e.type == KARVEN_RX_PRESS_END;
                karven_rx_reset(rx);
            }
            counting = false;
            karven_rx_destroy(rx);
            const bool ok = allocations == 0 && presses > 0;
            failures += !ok;
            std::printf("%6d Hz, %s: %lu allocations after create (want 0), %zu presses%s\n", rate, recipe.name,
                        allocations, presses, ok ? "" : "  FAILED");
        }
    }
    return failures != 0;
}
