// SPDX-License-Identifier: MIT
#include "resampler.h"

#include <stdlib.h>
#include <string.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "karven_rx.h"
#include "soxr_abi.h"

namespace karven {
namespace receiver {

struct SoxrLibrary {
    void* handle;
    soxr_abi::create_fn create;
    soxr_abi::process_fn process;
    soxr_abi::delete_fn destroy;
    soxr_abi::quality_spec_fn quality_spec;
    soxr_abi::runtime_spec_fn runtime_spec;
};

namespace {

// Each receiver loads the library for itself: the loader counts the loads,
// so there is nothing global to guard.
#if defined(_WIN32)
void* load_library() {
    HMODULE h = LoadLibraryA("libsoxr.dll");  // the name libsoxr's own build gives it
    if (!h) h = LoadLibraryA("soxr.dll");
    return reinterpret_cast<void*>(h);
}
void* symbol(void* handle, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
}
void unload_library(void* handle) { FreeLibrary(static_cast<HMODULE>(handle)); }
#else
void* load_library() {
#if defined(__APPLE__)
    return dlopen("libsoxr.0.dylib", RTLD_NOW | RTLD_LOCAL);
#else
    return dlopen("libsoxr.so.0", RTLD_NOW | RTLD_LOCAL);
#endif
}
void* symbol(void* handle, const char* name) { return dlsym(handle, name); }
void unload_library(void* handle) { dlclose(handle); }
#endif

template <typename F>
bool resolve(void* handle, const char* name, F& f) {
    f = reinterpret_cast<F>(symbol(handle, name));
    return f != nullptr;
}

uint64_t gcd(uint64_t a, uint64_t b) {
    while (b) {
        const uint64_t t = a % b;
        a = b;
        b = t;
    }
    return a;
}

bool drop_output(void*, const float*, size_t) { return true; }

// Silence, a piece at a time.
const float kSilence[kResampleChunk] = {};

}  // namespace

int Resampler::open(int rate, int recipe) {
    close();
    SoxrLibrary* lib = static_cast<SoxrLibrary*>(malloc(sizeof(SoxrLibrary)));
    if (!lib) return KARVEN_RX_ENOMEM;
    lib->handle = load_library();
    if (!lib->handle || !resolve(lib->handle, "soxr_create", lib->create) ||
        !resolve(lib->handle, "soxr_process", lib->process) || !resolve(lib->handle, "soxr_delete", lib->destroy) ||
        !resolve(lib->handle, "soxr_quality_spec", lib->quality_spec) ||
        !resolve(lib->handle, "soxr_runtime_spec", lib->runtime_spec)) {
        if (lib->handle) unload_library(lib->handle);
        free(lib);
        return KARVEN_RX_ERESAMPLER;
    }
    library_ = lib;

    // Live: libsoxr's low-quality recipe (16 bits, far beyond the 8-bit
    // stream's own noise; passband to 0.68 of Nyquist, 2700 Hz out of 4000,
    // well above the highest tone) with minimum phase, and DFTs from 256
    // points, which hand output on sooner.  High quality: libsoxr's defaults
    // for its high-quality recipe, linear phase, as karven-scan has always
    // resampled.
    soxr_abi::quality_spec quality;
    soxr_abi::runtime_spec runtime = lib->runtime_spec(1);
    if (recipe == KARVEN_RX_RESAMPLE_LIVE) {
        quality = lib->quality_spec(soxr_abi::kLowQuality | soxr_abi::kMinimumPhase, 0);
        runtime.log2_min_dft_size = 8;
    } else {
        quality = lib->quality_spec(soxr_abi::kHighQuality, 0);
    }
    // Below 8000 Hz the band to keep is the input's: the recipe's passband
    // would end below the highest tones (1633 Hz +1.5 %, out of 2000 at
    // 4000 Hz), so there it reaches 0.9 of the input's Nyquist.
    if (rate < KARVEN_RX_SAMPLE_RATE && quality.passband_end < 0.9) quality.passband_end = 0.9;
    const char* error = nullptr;
    soxr_ = lib->create(rate, KARVEN_RX_SAMPLE_RATE, 1, &error, nullptr, &quality, &runtime);
    if (!soxr_ || error) {
        close();
        return KARVEN_RX_ERESAMPLER;
    }
    rate_ = rate;
    const uint64_t g = gcd(static_cast<uint64_t>(rate), KARVEN_RX_SAMPLE_RATE);
    period_in_ = static_cast<uint64_t>(rate) / g;
    period_out_ = KARVEN_RX_SAMPLE_RATE / g;
    in_total_ = out_total_ = skip_ = 0;
    room_ = SIZE_MAX;
    held_count_ = 0;
    const int status = prime();
    if (status != 0) close();
    return status;
}

void Resampler::close() {
    if (soxr_) library_->destroy(soxr_);
    soxr_ = nullptr;
    if (library_) {
        unload_library(library_->handle);
        free(library_);
    }
    library_ = nullptr;
}

int Resampler::restart() { return prime(); }

// Silence up to a whole period, then half a second of whole periods (a
// period of a rate prime to 8000 is a second): the resampler forgets the
// past, has sized its buffers, and stands at a period's start.
int Resampler::prime() {
    const uint64_t to_period = (period_in_ - in_total_ % period_in_) % period_in_;
    const uint64_t half_second = static_cast<uint64_t>(rate_) / 2;
    const uint64_t periods = (half_second + period_in_ - 1) / period_in_;
    for (uint64_t left = to_period + periods * period_in_; left > 0;) {
        const size_t n = left < kResampleChunk ? static_cast<size_t>(left) : kResampleChunk;
        const int status = run(kSilence, n, drop_output, nullptr);
        if (status != 0) return status;
        left -= n;
    }
    // What a fresh resampler would have given by now, less what came.
    skip_ = in_total_ / period_in_ * period_out_ - out_total_;
    held_count_ = 0;
    return 0;
}

// Output to the sink, less what the priming is owed; while draining, what
// the sink does not take is held.
bool Resampler::deliver(const float* y, size_t n, Sink sink, void* context) {
    const size_t dropped = skip_ < n ? static_cast<size_t>(skip_) : n;
    skip_ -= dropped;
    y += dropped;
    n -= dropped;
    const size_t now = n < room_ ? n : room_;
    if (room_ != SIZE_MAX) room_ -= now;
    if (now < n) {
        if (n - now > kResampleOut - held_count_) return false;
        memcpy(held_ + held_count_, y + now, (n - now) * sizeof *y);
        held_count_ += n - now;
    }
    return now == 0 || sink(context, y, now);
}

int Resampler::run(const float* x, size_t n, Sink sink, void* context) {
    size_t used = 0;
    for (;;) {
        size_t idone = 0, odone = 0;
        const char* error = library_->process(soxr_, x + used, n - used, &idone, out_, kResampleOut, &odone);
        if (error) return KARVEN_RX_ERESAMPLER;
        used += idone;
        in_total_ += idone;
        out_total_ += odone;
        if (!deliver(out_, odone, sink, context)) return KARVEN_RX_ERESAMPLER;
        if (used >= n && odone < kResampleOut) return 0;
    }
}

int Resampler::push(const float* x, size_t n, Sink sink, void* context) {
    if (held_count_ != 0) {
        const size_t held = held_count_;
        held_count_ = 0;
        if (!sink(context, held_, held)) return KARVEN_RX_ERESAMPLER;
    }
    for (size_t done = 0; done < n;) {
        const size_t m = n - done < kResampleChunk ? n - done : kResampleChunk;
        const int status = run(x + done, m, sink, context);
        if (status != 0) return status;
        done += m;
    }
    return 0;
}

uint64_t Resampler::drain(Sink sink, void* context, size_t (*wanted)(void* context), int* error) {
    *error = 0;
    const uint64_t owed = (in_total_ * period_out_ + period_in_ - 1) / period_in_;
    // Far more than any recipe holds back: a resampler that gives no more
    // has failed.
    const uint64_t limit = 4 * static_cast<uint64_t>(rate_) + period_in_;
    uint64_t pushed = 0;
    // Held output first (a drain straight after a drain).
    if (held_count_ != 0 && (*error = push(nullptr, 0, sink, context)) != 0) return 0;
    for (bool owed_out = false;;) {
        owed_out = owed_out || out_total_ >= owed;
        if (owed_out) {
            room_ = wanted(context);
            if (room_ == 0) break;
        }
        if (pushed >= limit) {
            *error = KARVEN_RX_ERESAMPLER;
            break;
        }
        const int status = run(kSilence, kResampleChunk, sink, context);
        pushed += kResampleChunk;
        if (status != 0) {
            *error = status;
            break;
        }
    }
    room_ = SIZE_MAX;
    return pushed;
}

}  // namespace receiver
}  // namespace karven
