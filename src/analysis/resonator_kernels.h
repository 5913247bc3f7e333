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
//   - its chains and blocks runs, for a receiver's buffers (below).
// The SIMD kernels' fast route is exact while every resonator value they
// multiply fits 16 bits: always so from cleared resonators (filter_bank.h).
// Their checked run reports a value outside it, changes nothing, and the
// caller runs the portable kernel's checked run, which follows the
// wrap-around arithmetic everywhere.  The portable kernel's batch function
// likewise runs 16-bit lanes while the bound is proven, and the wrap-around
// steps while it is not (carried).
//
// Which kernel runs is kernel_dispatch.h's business; this file only has the
// kernels and the table of them.
#ifndef KARVEN_RESONATOR_KERNELS_H
#define KARVEN_RESONATOR_KERNELS_H

#include <cstdint>

#include "decoder_state.h"
#include "tone_table.h"

// The SSE2 kernel wherever the compiler may use SSE2: every x86-64 build and
// the i686 DLL (built with -msse2).  The AVX2 kernel on x86-64 with GCC or
// clang, taken only when the processor has AVX2.
#if defined(__SSE2__)
#define KARVEN_HAVE_SSE2_KERNEL 1
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#define KARVEN_HAVE_AVX2_KERNEL 1
#endif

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

bool run_portable(const int32_t coeff[kToneCount], int32_t q1[kToneCount],
                  int32_t q2[kToneCount], const int32_t* x, int n);

// Runs `chains` (1..kMaxChains) independent sets of resonators side by side,
// set i through its own n samples x[i][0..n): what resonator_kernel does for
// each, the sets hiding each other's latency (a buffer's blocks are
// independent: each starts from cleared resonators).  Checked, it returns a
// bit for each set the fast route took, its q1/q2 updated, and leaves the
// others untouched, for the portable kernel.  Unchecked is for sets under
// the range bound (filter_bank.h: cleared at their block's start, no more
// than a block's samples since): no range checks, every set done.
constexpr int kMaxChains = 4;
enum class range_check : bool { unchecked, checked };
using chains_kernel = unsigned (*)(const int32_t coeff[kToneCount], int chains, int32_t* const q1[],
                                   int32_t* const q2[], const int32_t* const x[], int n, range_check check);

unsigned run_chains_portable(const int32_t coeff[kToneCount], int chains, int32_t* const q1[],
                             int32_t* const q2[], const int32_t* const x[], int n, range_check check);

// Runs `blocks` (1..kMaxChains) whole blocks side by side, block i through
// its kBlockSamples samples x[i] from cleared resonators, and writes the
// energies each leaves (what finish_block() takes) to energy[i]: the chains
// run unchecked, with the energies taken from the registers.
using blocks_kernel = void (*)(const int32_t coeff[kToneCount], int blocks, const int32_t* const x[],
                               int32_t energy[][kToneCount]);

void run_blocks_portable(const int32_t coeff[kToneCount], int blocks, const int32_t* const x[],
                         int32_t energy[][kToneCount]);

// Every kernel, indexed by kernel_kind.  A kernel this build lacks has the
// portable one's functions and an available() that says no.
struct kernel_entry {
    kernel_kind kind;
    const char* name;
    batch_fn batch;
    resonator_kernel run;
    chains_kernel run_chains;
    blocks_kernel run_blocks;
    bool (*available)();  // this build and this processor can run it
};
extern const kernel_entry kernel_table[kKernelCount];

// Whether this build has the AVX2 kernel and this processor runs it: the one
// test for every layer that has AVX2 code of its own.
inline bool avx2_available() { return kernel_table[static_cast<int>(kernel_kind::avx2)].available(); }

// The last entry of `table` (entries with a name and an available(), the
// plainest first, ending with a null name) that this processor runs.
template <typename Entry>
const Entry& widest_available(const Entry* table) {
    const Entry* best = table;
    for (const Entry* e = table; e->name; ++e)
        if (e->available()) best = e;
    return *best;
}

}  // namespace karven

#endif  // KARVEN_RESONATOR_KERNELS_H
