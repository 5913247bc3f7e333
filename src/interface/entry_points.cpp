// SPDX-License-Identifier: MIT
// The decoding entry points: thin forwards to the filter bank.
#include "karven.h"

#include "../analysis/decoder_state.h"
#include "../analysis/filter_bank.h"

extern "C" {

KARVEN_API void KARVEN_CALL init_dtmf_decoder(void) {
    // q1 and q2 are kept: a partial block carries over into the new one.
    karven::restart_block(karven::decoder_state);
}

KARVEN_API char KARVEN_CALL decode_dtmf(int8_t sample) {
    return karven::take_sample(karven::decoder_state, sample);
}

KARVEN_API void KARVEN_CALL set_l(int32_t value) {
    (void)value;
}

}  // extern "C"
