// SPDX-License-Identifier: MIT
/*
 * karven.h -- public interface of the karven DTMF decoder library.
 *
 * The host calls decode_dtmf() once for every audio sample: signed 8-bit
 * linear PCM at 8000 samples per second.  Every 92nd call (one block of
 * 11.5 ms) returns the block's verdict; every other call returns 0.
 *
 *   verdict 0                    block still open, nothing to report
 *   verdict 1                    block complete, no valid key in it
 *   '0'-'9' '*' '#' 'A'-'D'      block complete, holds that key
 *
 * There is one decoder per process.  The library reports the key in every
 * block that holds it; debouncing key presses is the host's job.
 *
 * This header serves C and C++ hosts alike.  The decoding entry points have
 * C linkage; the template class, function and variable are C++ only.
 */
#ifndef KARVEN_H
#define KARVEN_H

#include <stdint.h>

/* The library version, defined here and nowhere else. */
#define KARVEN_VERSION_MAJOR 1
#define KARVEN_VERSION_MINOR 0
#define KARVEN_VERSION_PATCH 0
#define KARVEN_VERSION "1.0.0"

#if defined(_WIN32)
   /* 32-bit Windows: hosts built for the native C++ ABI link karven.lib,
    * mingw hosts libkarven.dll.a; both import the same seven exports. */
#  if defined(KARVEN_BUILDING)
     /* The DLL's export table comes from karven.def. */
#    define KARVEN_API
#  else
#    define KARVEN_API __declspec(dllimport)
#  endif
#  define KARVEN_CALL __cdecl
#else
#  if defined(KARVEN_BUILDING)
#    define KARVEN_API __attribute__((visibility("default")))
#  else
#    define KARVEN_API
#  endif
#  define KARVEN_CALL
#endif

/* Verdicts that are not key characters. */
#define KARVEN_BLOCK_OPEN 0
#define KARVEN_NO_KEY 1

/* Samples per block: one verdict every KARVEN_BLOCK_SAMPLES calls. */
#define KARVEN_BLOCK_SAMPLES 92
#define KARVEN_SAMPLE_RATE 8000

#ifdef __cplusplus
extern "C" {
#endif

/* Restarts the block count.  The resonators are NOT cleared: samples already
 * taken into the open block carry over into the block that starts now. */
KARVEN_API void KARVEN_CALL init_dtmf_decoder(void);

/* Takes one sample; returns 0, 1 or a key character (see above). */
KARVEN_API char KARVEN_CALL decode_dtmf(int8_t sample);

/* Accepted for compatibility; does nothing with its argument. */
KARVEN_API void KARVEN_CALL set_l(int32_t value);

#ifdef __cplusplus
} /* extern "C" */

/* Template exports.  They play no part in decoding. */
class KARVEN_API CKARVEN {
public:
    CKARVEN();
#if __cplusplus >= 201103L || (defined(_MSVC_LANG) && _MSVC_LANG >= 201103L)
    /* The implicit copy, said out loud: since C++11 a user-declared operator=
     * makes relying on it deprecated.  C++98/03 hosts get the same trivial
     * copy implicitly, so the header compiles for them too. */
    CKARVEN(const CKARVEN&) = default;
#endif
    CKARVEN& operator=(const CKARVEN&);
};

/* Returns 42. */
KARVEN_API int32_t fnKARVEN();

/* A process-wide variable for hosts; 0 at load, never touched by the library. */
extern KARVEN_API int32_t nKARVEN;
#endif /* __cplusplus */

#endif /* KARVEN_H */
