// SPDX-License-Identifier: MIT
// The eight Goertzel resonators and their block accounting.
#ifndef KARVEN_FILTER_BANK_H
#define KARVEN_FILTER_BANK_H

#include <cstdint>

#include "decoder_state.h"

namespace karven {

// Coefficient scale: 16383, although the recurrence divides by 16384.
constexpr double kCoeffScale = 16383.0;
// 2*pi as the decoder has always written it.
constexpr double kTwoPi = 6.283185308;

// Fills s.coeff from tone_freq; touches no other field.  Always yields the
// same eight values, so calling it again changes nothing.
void compute_coefficients(decoder_state_t& s = decoder_state);

// Takes one sample into the resonators; on the 92nd sample of a block
// computes the energies, clears the resonators, classifies the block and
// restarts the count.  Returns the new verdict: 0, 1 or a key character.
char step_sample(decoder_state_t& s, int8_t sample);

// Completes the block whose last sample the resonators have just taken:
// computes the energies, clears the resonators, classifies the block into
// verdict and restarts the count.
void finish_block(decoder_state_t& s);

// Energy of one tone from its last two resonator outputs.
int32_t tone_energy(int32_t coeff, int32_t q1, int32_t q2);

}  // namespace karven

#endif  // KARVEN_FILTER_BANK_H
