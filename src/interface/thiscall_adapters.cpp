// SPDX-License-Identifier: MIT
// Entry points for the constructor and operator= under the native 32-bit
// Windows C++ ABI: thiscall (this in ECX, the callee pops the arguments),
// returning this in EAX.  GCC's constructor returns nothing, so the export
// table names these adapters instead of the members themselves.
#include <new>

#include "karven.h"

extern "C" {

__attribute__((thiscall)) CKARVEN* karven_construct(CKARVEN* self) {
    return new (self) CKARVEN();
}

__attribute__((thiscall)) CKARVEN* karven_assign(CKARVEN* self, const CKARVEN* other) {
    return &(*self = *other);
}

}  // extern "C"
