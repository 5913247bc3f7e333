// SPDX-License-Identifier: MIT
// The eight resonators run over a batch of buffered samples at once.
//
// Each kernel computes exactly what the per-sample recurrence computes
// (resonator_step in fixed_point.h), sample after sample.  A kernel has
// these entries:
//   - its batch function, which the filter bank calls through the dispatch
//     pointer (kernel_dispatch.h) once every kBatchSamples samples: it runs
//     the batch and, when the batch completes the block, takes the energies
//     and classifies the block;
//   - its checked run over any number of samples, which the batch function
//     uses while the range bound is not proven (decoder_state_t::carried);
//   - its blocks run, for a receiver's buffers (below).
// The SIMD kernels' fast route is exact while every resonator value they
// multiply fits 16 bits: always so from cleared resonators (filter_bank.h).
// Their checked run reports a value outside it, changes nothing, and the
// caller runs the portable kernel's checked run, which follows the
// wrap-around arithmetic everywhere.  The portable kernel's batch function
// likewise runs 16-bit lanes while the bound is proven, and the wrap-around
// steps while it is not (carried).
//
// One file per instruction set: the portable kernel in resonator_kernels.cpp,
// the SSE2 and AVX2 ones in x86/, each compiled with its own flags.  Which
// kernel runs is kernel_dispatch.h's business, and its table of them the
// one place that names them all.
#ifndef KARVEN_RESONATOR_KERNELS_H
#define KARVEN_RESONATOR_KERNELS_H

#include <cstdint>

#include "cpu.h"
#include "decoder_state.h"
#include "tone_table.h"

namespace karven {

enum class kernel_kind : uint8_t {
    portable,  // plain C++: every platform, every value
    sse2,      // any build with SSE2: x86-64, and the i686 DLL
    avx2,      // x86-64 with AVX2, checked at run time
};
constexpr int kKernelCount = 3;

// Runs the batch that sample_count has just completed; returns 0, or the
// block's verdict when it completes the block.
using batch_fn = char (*)(decoder_state_t& s);

// Runs n samples x[0..n) (each -128..127) through the resonators.  Returns
// false, with q1/q2 untouched, when the fast route does not apply; the
// portable kernel never fails.
using resonator_kernel = bool (*)(const int32_t coeff[kToneCount], int32_t q1[kToneCount],
                                  int32_t q2[kToneCount], const int32_t* x, int n);

// Runs `blocks` (1..kMaxChains) whole blocks side by side, block i through
// its kBlockSamples samples x[i] from cleared resonators, and writes the
// energies each leaves (what finish_block() takes) to energy[i]: the blocks
// run as independent chains, hiding each other's latency, under the range
// bound (no range checks), with the energies taken from the registers.
constexpr int kMaxChains = 4;
using blocks_kernel = void (*)(const int32_t coeff[kToneCount], int blocks, const int32_t* const x[],
                               int32_t energy[][kToneCount]);

// Each kernel's entries.  The portable ones exist in every build.
char batch_portable(decoder_state_t& s);
bool run_portable(const int32_t coeff[kToneCount], int32_t q1[kToneCount],
                  int32_t q2[kToneCount], const int32_t* x, int n);
void run_blocks_portable(const int32_t coeff[kToneCount], int blocks, const int32_t* const x[],
                         int32_t energy[][kToneCount]);
#if defined(KARVEN_HAVE_SSE2_KERNEL)
char batch_sse2(decoder_state_t& s);
bool run_sse2(const int32_t coeff[kToneCount], int32_t q1[kToneCount], int32_t q2[kToneCount],
              const int32_t* x, int n);
void run_blocks_sse2(const int32_t coeff[kToneCount], int blocks, const int32_t* const x[],
                     int32_t energy[][kToneCount]);
#endif
#if defined(KARVEN_HAVE_AVX2_KERNEL)
char batch_avx2(decoder_state_t& s);
bool run_avx2(const int32_t coeff[kToneCount], int32_t q1[kToneCount], int32_t q2[kToneCount],
              const int32_t* x, int n);
void run_blocks_avx2(const int32_t coeff[kToneCount], int blocks, const int32_t* const x[],
                     int32_t energy[][kToneCount]);
#endif

#if defined(KARVEN_HAVE_SSE2_KERNEL) || defined(KARVEN_HAVE_AVX2_KERNEL)
// A SIMD kernel's batch while the range bound is not proven: its checked
// run, or the portable kernel where that does not apply.  Rare, so out of
// line, and shared.
char batch_checked(decoder_state_t& s, resonator_kernel run);
#endif

namespace {

// The batch that sample_count has just completed.  Internal to each file
// that uses it: a file compiled for an instruction set must define no
// function that another file's copy could stand in for (src/CMakeLists.txt).
inline const int32_t* batch_samples(const decoder_state_t& s) {
    return s.samples + s.sample_count - kBatchSamples;
}

}  // namespace

// Every kernel, indexed by kernel_kind.  A kernel this build lacks has the
// portable one's functions and an available() that says no.
struct kernel_entry {
    kernel_kind kind;
    const char* name;
    batch_fn batch;
    blocks_kernel run_blocks;
    bool (*available)();  // this build and this processor can run it
};
extern const kernel_entry kernel_table[kKernelCount];

}  // namespace karven

#endif  // KARVEN_RESONATOR_KERNELS_H
