// SPDX-License-Identifier: MIT
#include "tone_table.h"

namespace karven {

const int32_t tone_freq[kToneCount] = {697, 770, 852, 941, 1209, 1336, 1477, 1633};

const char key_map[kGroupSize][kGroupSize] = {
    {'1', '2', '3', 'A'},
    {'4', '5', '6', 'B'},
    {'7', '8', '9', 'C'},
    {'*', '0', '#', 'D'},
};

}  // namespace karven
