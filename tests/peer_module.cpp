// SPDX-License-Identifier: MIT
// A second module of the host process that uses the library's variable.
#include "karven.h"

#if defined(_WIN32)
#define PEER_API __declspec(dllexport)
#else
#define PEER_API __attribute__((visibility("default")))
#endif

extern "C" PEER_API int32_t peer_read_n() { return nKARVEN; }
extern "C" PEER_API void peer_write_n(int32_t v) { nKARVEN = v; }
extern "C" PEER_API int32_t peer_fn() { return fnKARVEN(); }
