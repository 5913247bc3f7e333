// SPDX-License-Identifier: MIT
// Fixed template exports.  None of them touches the decoder.
#include "karven.h"

CKARVEN::CKARVEN() {}

CKARVEN& CKARVEN::operator=(const CKARVEN&) { return *this; }

KARVEN_API int32_t fnKARVEN() { return 42; }

KARVEN_API int32_t nKARVEN = 0;
