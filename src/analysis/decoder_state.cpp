// SPDX-License-Identifier: MIT
#include "decoder_state.h"

namespace karven {

decoder_state_t decoder_state;

}  // namespace karven
