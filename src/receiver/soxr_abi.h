// SPDX-License-Identifier: MIT
// The part of libsoxr's interface (soxr.h, soname 0) the receiver uses,
// declared here because the library is loaded at run time and the Windows
// and cross builds have no soxr.h.  A test checks these against soxr.h.
#ifndef KARVEN_RECEIVER_SOXR_ABI_H
#define KARVEN_RECEIVER_SOXR_ABI_H

#include <cstddef>

namespace karven {
namespace receiver {
namespace soxr_abi {

struct quality_spec {
    double precision;       // bits
    double phase_response;  // 0 minimum, 50 linear
    double passband_end;    // of Nyquist
    double stopband_begin;
    void* e;
    unsigned long flags;
};

struct runtime_spec {
    unsigned log2_min_dft_size;
    unsigned log2_large_dft_size;
    unsigned coef_size_kbytes;
    unsigned num_threads;
    void* e;
    unsigned long flags;
};

// Recipes and phase responses (soxr_quality_spec's first argument).
constexpr unsigned long kLowQuality = 1;    // SOXR_LQ
constexpr unsigned long kHighQuality = 4;   // SOXR_HQ
constexpr unsigned long kMinimumPhase = 0x30;  // SOXR_MINIMUM_PHASE

// With float32 interleaved input and output, the default io spec.
using create_fn = void* (*)(double input_rate, double output_rate, unsigned channels, const char** error,
                            const void* io_spec, const quality_spec* quality, const runtime_spec* runtime);
using process_fn = const char* (*)(void* soxr, const void* in, size_t ilen, size_t* idone, void* out, size_t olen,
                                   size_t* odone);
using delete_fn = void (*)(void* soxr);
using quality_spec_fn = quality_spec (*)(unsigned long recipe, unsigned long flags);
using runtime_spec_fn = runtime_spec (*)(unsigned num_threads);

}  // namespace soxr_abi
}  // namespace receiver
}  // namespace karven

#endif  // KARVEN_RECEIVER_SOXR_ABI_H
