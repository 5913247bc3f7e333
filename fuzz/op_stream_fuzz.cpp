// SPDX-License-Identifier: MIT
// Fuzz target: a byte stream decoded into calls of the library's entry
// points -- decode runs, init, set_l, unload and reload -- checked call by
// call against the scalar reference step.
//
// Op encoding, one op byte followed by its operands:
//   op % 8 in 0..4   decode: sample byte, count byte; feeds the sample count+1 times
//   op % 8 == 5      init_dtmf_decoder()
//   op % 8 == 6      set_l(next 4 bytes, little-endian)
//   op % 8 == 7      dlclose + dlopen: fresh state expected
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "analysis/filter_bank.h"
#include "testing/reference_step.h"

#ifndef KARVEN_LIBRARY_PATH
#error "KARVEN_LIBRARY_PATH must name the library under test"
#endif

namespace {

struct Library {
    void* handle = nullptr;
    void (*init)() = nullptr;
    char (*decode)(int8_t) = nullptr;
    void (*set_l)(int32_t) = nullptr;

    void load() {
        handle = dlopen(KARVEN_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        if (!handle) die("dlopen", dlerror());
        init = reinterpret_cast<void (*)()>(dlsym(handle, "init_dtmf_decoder"));
        decode = reinterpret_cast<char (*)(int8_t)>(dlsym(handle, "decode_dtmf"));
        set_l = reinterpret_cast<void (*)(int32_t)>(dlsym(handle, "set_l"));
        if (!init || !decode || !set_l) die("dlsym", "missing export");
    }
    void unload() {
        if (handle && dlclose(handle) != 0) die("dlclose", dlerror());
        handle = nullptr;
    }
    [[noreturn]] static void die(const char* what, const char* why) {
        std::fprintf(stderr, "op_stream_fuzz: %s: %s\n", what, why ? why : "?");
        std::abort();
    }
};

Library lib;

void fresh(karven::decoder_state_t& s) {
    std::memset(&s, 0, sizeof s);
    karven::compute_coefficients(s);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Every input starts from state that behaves as freshly loaded: completing
    // the open block clears the resonators and the count, and nothing else is
    // observable.  (Reloading for every input would be exact too, but slow.)
    if (!lib.handle) lib.load();
    while (lib.decode(0) == 0) {
    }
    karven::decoder_state_t ref;
    fresh(ref);

    size_t i = 0;
    long call = 0;
    auto byte = [&]() -> uint8_t { return i < size ? data[i++] : 0; };
    while (i < size) {
        const uint8_t op = byte() % 8;
        if (op <= 4) {
            const int8_t x = static_cast<int8_t>(byte());
            const int n = byte() + 1;
            for (int k = 0; k < n; ++k, ++call) {
                const char got = lib.decode(x), want = karven::step_sample(ref, x);
                if (got != want) {
                    std::fprintf(stderr,
                                 "op_stream_fuzz: decode call %ld (sample %d): got %d, expected %d\n",
                                 call, x, got, want);
                    std::abort();
                }
            }
        } else if (op == 5) {
            lib.init();
            karven::compute_coefficients(ref);
            ref.sample_count = 0;
        } else if (op == 6) {
            uint32_t v = 0;
            for (int b = 0; b < 4; ++b) v |= uint32_t(byte()) << (8 * b);
            lib.set_l(static_cast<int32_t>(v));
        } else {
            lib.unload();
            lib.load();
            fresh(ref);
        }
    }
    return 0;
}
