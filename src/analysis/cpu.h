// SPDX-License-Identifier: MIT
// What this build and this processor can run: the one probe that every
// layer with code for an instruction set of its own asks (the resonator
// kernels, the confirmed rule's spectra, the receiver's conversions), and
// the choice of the widest entry of a table of such code.
#ifndef KARVEN_CPU_H
#define KARVEN_CPU_H

// The SSE2 code wherever the compiler may use SSE2: every x86-64 build and
// the i686 DLL (built with -msse2); nothing to ask at run time.  The AVX2
// code on x86-64 with GCC or clang, taken only when avx2_available() says
// so; its files are compiled with -mavx2 (src/CMakeLists.txt).
#if defined(__SSE2__)
#define KARVEN_HAVE_SSE2_KERNEL 1
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#define KARVEN_HAVE_AVX2_KERNEL 1
#endif

namespace karven {

// Whether this build has the AVX2 code and this processor runs it (the
// instructions, and an operating system that saves the YMM registers).
// Probed once per process; cheap from then on.
bool avx2_available();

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

#endif  // KARVEN_CPU_H
