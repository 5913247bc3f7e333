// SPDX-License-Identifier: MIT
#include "resampler.h"

#include <stdlib.h>
#include <string.h>

#if defined(_WIN32)
#include <windows.h>
#elif !defined(__EMSCRIPTEN__)
#include <dlfcn.h>
#include <pthread.h>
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
#elif defined(__EMSCRIPTEN__)
// WebAssembly has no libsoxr to load: receivers there take 8000 Hz only, and
// the page resamples before it feeds them.
void* load_library() { return nullptr; }
void* symbol(void*, const char*) { return nullptr; }
void unload_library(void*) {}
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

// libsoxr sets up tables that all its resamplers share when it first needs
// them, unguarded: two threads creating resamplers at once crashed in
// soxr_create.  Creating, priming and deleting one is done under this lock
// (once a receiver's creation; feeding takes no lock).
#if defined(_WIN32)
SRWLOCK g_soxr_lock = SRWLOCK_INIT;
struct SoxrLock {
    SoxrLock() { AcquireSRWLockExclusive(&g_soxr_lock); }
    ~SoxrLock() { ReleaseSRWLockExclusive(&g_soxr_lock); }
};
#elif !defined(__EMSCRIPTEN__)
pthread_mutex_t g_soxr_lock = PTHREAD_MUTEX_INITIALIZER;
struct SoxrLock {
    SoxrLock() { pthread_mutex_lock(&g_soxr_lock); }
    ~SoxrLock() { pthread_mutex_unlock(&g_soxr_lock); }
};
#else
struct SoxrLock {
    SoxrLock() {}  // no threads to guard against; a constructor, so that a lock held is not "unused"
};
#endif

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
const float kSilence[kMaxPiece] = {};

// Pieces of silence the priming runs at least: 4096 (5.5 s at 48 kHz),
// about 2 ms of work.
constexpr uint64_t kPrimePieces = 4096;

}  // namespace

// libsoxr always takes the same piece: what it holds then runs through the
// same cycle whatever the host's buffers, which the priming has been
// through (and the output is the same for any buffers).  The piece is
// kMaxPiece samples when whole periods of it are less than a second, else
// the largest divisor of the period from kMinPiece up (63 for 11025 and
// 22050 Hz), else kMaxPiece without the periods: the stream then starts up
// to an output sample after a fresh resampler's.
void Resampler::choose_piece() {
    piece_ = kMaxPiece;
    aligned_ = true;
    if (period_in_ / gcd(period_in_, kMaxPiece) * kMaxPiece <= static_cast<uint64_t>(rate_)) return;
    for (size_t d = kMaxPiece; d >= kMinPiece; --d)
        if (period_in_ % d == 0) {
            piece_ = d;
            return;
        }
    aligned_ = false;
}

int Resampler::open(int rate, int recipe) {
    close();
    if (recipe == KARVEN_RX_RESAMPLE_MIN_DELAY) {
        if (!fir_.open(rate)) return KARVEN_RX_ENOMEM;
        rate_ = rate;
        const uint64_t g = gcd(static_cast<uint64_t>(rate), KARVEN_RX_SAMPLE_RATE);
        period_in_ = static_cast<uint64_t>(rate) / g;
        period_out_ = KARVEN_RX_SAMPLE_RATE / g;
        piece_ = 1;  // drain's silence, a sample at a time
        return restart();
    }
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
    // well above the highest tone) with minimum phase, and DFTs of 256
    // points.  The filter's DFT stage hands out its output a DFT block at a
    // time, so the block is most of what the resampler holds back; above
    // log2_min_dft_size libsoxr picks larger DFTs for longer filters (up to
    // log2_large_dft_size, 2^17 by default), as for the 2:1 decimation at
    // 16000 Hz: an impulse came out 20 ms after it went in there.  Capping
    // log2_large_dft_size too keeps every rate at 256 points (libsoxr takes
    // no fewer): 12 ms at 16000 Hz, the receiver's delay 7 ms less.  High
    // quality: libsoxr's defaults for its high-quality recipe, linear phase,
    // as karven-scan has always resampled.
    soxr_abi::quality_spec quality;
    soxr_abi::runtime_spec runtime = lib->runtime_spec(1);
    if (recipe == KARVEN_RX_RESAMPLE_LIVE) {
        quality = lib->quality_spec(soxr_abi::kLowQuality | soxr_abi::kMinimumPhase, 0);
        runtime.log2_min_dft_size = 8;
        runtime.log2_large_dft_size = 8;
    } else {
        quality = lib->quality_spec(soxr_abi::kHighQuality, 0);
    }
    // Below 8000 Hz the band to keep is the input's: the recipe's passband
    // would end below the highest tones (1633 Hz +1.5 %, out of 2000 at
    // 4000 Hz), so there it reaches 0.9 of the input's Nyquist.
    if (rate < KARVEN_RX_SAMPLE_RATE && quality.passband_end < 0.9) quality.passband_end = 0.9;
    const char* error = nullptr;
    {
        SoxrLock lock;
        soxr_ = lib->create(rate, KARVEN_RX_SAMPLE_RATE, 1, &error, nullptr, &quality, &runtime);
    }
    if (!soxr_ || error) {
        close();
        return KARVEN_RX_ERESAMPLER;
    }
    rate_ = rate;
    const uint64_t g = gcd(static_cast<uint64_t>(rate), KARVEN_RX_SAMPLE_RATE);
    period_in_ = static_cast<uint64_t>(rate) / g;
    period_out_ = KARVEN_RX_SAMPLE_RATE / g;
    choose_piece();
    in_total_ = out_total_ = skip_ = 0;
    room_ = SIZE_MAX;
    held_count_ = 0;
    int status;
    {
        SoxrLock lock;
        status = prime();
    }
    if (status != 0) close();
    return status;
}

void Resampler::close() {
    fir_.close();
    if (soxr_) {
        SoxrLock lock;
        library_->destroy(soxr_);
    }
    soxr_ = nullptr;
    if (library_) {
        unload_library(library_->handle);
        free(library_);
    }
    library_ = nullptr;
}

int Resampler::restart() {
    if (fir_.ready()) {
        fir_.restart();
        staged_ = held_count_ = 0;
        in_total_ = out_total_ = skip_ = 0;
        room_ = SIZE_MAX;
        return 0;
    }
    SoxrLock lock;
    return prime();
}

// Whole pieces of silence, kPrimePieces of them and more, up to a whole
// number of the rates' periods (when a piece divides them): the resampler
// forgets the past, has been through every state of its buffers, and
// stands where a fresh one would.  What it still owes the silence is
// dropped as it comes.  (Buffers have been seen to grow after 500 pieces,
// never after 2000.)
int Resampler::prime() {
    staged_ = 0;
    held_count_ = 0;
    const uint64_t unit = aligned_ ? period_in_ * piece_ / gcd(period_in_, piece_) : piece_;
    const uint64_t at_least = kPrimePieces * piece_;
    const uint64_t to_unit = (unit - in_total_ % unit) % unit;
    const uint64_t total = to_unit + (at_least + unit - 1) / unit * unit;
    for (uint64_t left = total; left > 0; left -= piece_) {
        const int status = run(kSilence, drop_output, nullptr);
        if (status != 0) return status;
    }
    skip_ = owed(in_total_) - out_total_;
    return 0;
}

// The output a fresh resampler gives for `in` samples: those before their
// end.
uint64_t Resampler::owed(uint64_t in) const { return (in * period_out_ + period_in_ - 1) / period_in_; }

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

// One piece into libsoxr, and all it gives out.
int Resampler::run(const float* x, Sink sink, void* context) {
    size_t used = 0;
    for (;;) {
        size_t idone = 0, odone = 0;
        const char* error = library_->process(soxr_, x + used, piece_ - used, &idone, out_, kResampleOut, &odone);
        if (error) return KARVEN_RX_ERESAMPLER;
        used += idone;
        in_total_ += idone;
        out_total_ += odone;
        if (!deliver(out_, odone, sink, context)) return KARVEN_RX_ERESAMPLER;
        if (used >= piece_ && odone < kResampleOut) return 0;
    }
}

// The host's samples through the receiver's own filter, and all it gives
// out.
int Resampler::run_fir(const float* x, size_t n, Sink sink, void* context) {
    for (size_t done = 0;;) {
        size_t used = 0;
        const size_t made = fir_.process(x + done, n - done, out_, kResampleOut, &used);
        done += used;
        in_total_ += used;
        out_total_ += made;
        if (!deliver(out_, made, sink, context)) return KARVEN_RX_ERESAMPLER;
        if (done == n && made < kResampleOut) return 0;
    }
}

int Resampler::push(const float* x, size_t n, Sink sink, void* context) {
    if (held_count_ != 0) {
        const size_t held = held_count_;
        held_count_ = 0;
        if (!sink(context, held_, held)) return KARVEN_RX_ERESAMPLER;
    }
    if (fir_.ready()) return n == 0 ? 0 : run_fir(x, n, sink, context);
    size_t done = 0;
    while (done < n) {
        if (staged_ == 0 && n - done >= piece_) {
            const int status = run(x + done, sink, context);
            if (status != 0) return status;
            done += piece_;
            continue;
        }
        const size_t m = n - done < piece_ - staged_ ? n - done : piece_ - staged_;
        memcpy(stage_ + staged_, x + done, m * sizeof *x);
        staged_ += m;
        done += m;
        if (staged_ == piece_) {
            staged_ = 0;
            const int status = run(stage_, sink, context);
            if (status != 0) return status;
        }
    }
    return 0;
}

uint64_t Resampler::drain(Sink sink, void* context, size_t (*wanted)(void* context), int* error) {
    *error = 0;
    const uint64_t due = owed(in_total_ + staged_);
    // Far more than any recipe holds back: a resampler that gives no more
    // has failed.
    const uint64_t limit = 4 * static_cast<uint64_t>(rate_) + period_in_;
    uint64_t pushed = 0;
    // Held output first (a drain straight after a drain), then the staged
    // piece made whole with silence.
    if (held_count_ != 0 && (*error = push(nullptr, 0, sink, context)) != 0) return 0;
    if (staged_ != 0) {
        pushed = piece_ - staged_;
        memset(stage_ + staged_, 0, pushed * sizeof *stage_);
        staged_ = 0;
        if ((*error = run(stage_, sink, context)) != 0) return pushed;
    }
    for (bool due_out = false;;) {
        due_out = due_out || out_total_ >= due;
        if (due_out) {
            room_ = wanted(context);
            if (room_ == 0) break;
        }
        if (pushed >= limit) {
            *error = KARVEN_RX_ERESAMPLER;
            break;
        }
        const int status = fir_.ready() ? run_fir(kSilence, 1, sink, context) : run(kSilence, sink, context);
        pushed += piece_;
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
