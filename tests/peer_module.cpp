// A second module of the host process that uses the library's variable.
#include "karven.h"

extern "C" __attribute__((visibility("default"))) int32_t peer_read_n() { return nKARVEN; }
extern "C" __attribute__((visibility("default"))) void peer_write_n(int32_t v) { nKARVEN = v; }
extern "C" __attribute__((visibility("default"))) int32_t peer_fn() { return fnKARVEN(); }
