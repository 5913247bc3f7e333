// SPDX-License-Identifier: MIT
// Test-only: the straightforward per-sample step of the filter bank, every
// resonator advanced on every sample, as the algorithm is written.  The
// entry points run the batched filter bank (analysis/filter_bank.h) instead;
// tests, fuzz targets and benchmarks compare the two.  Built into the
// karven_reference library, which the shipped libraries never link.
#ifndef KARVEN_TESTING_REFERENCE_STEP_H
#define KARVEN_TESTING_REFERENCE_STEP_H

#include <cstdint>

#include "analysis/decoder_state.h"

namespace karven {

// Takes one sample into the resonators; on the 92nd sample of a block
// computes the energies, clears the resonators, classifies the block and
// restarts the count.  Returns the new verdict: 0, 1 or a key character.
char step_sample(decoder_state_t& s, int8_t sample);

}  // namespace karven

#endif  // KARVEN_TESTING_REFERENCE_STEP_H
