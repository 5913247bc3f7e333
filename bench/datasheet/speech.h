// SPDX-License-Identifier: MIT
// Talk-off: speech fed to both receivers; every key they report is false.
#ifndef KARVEN_DATASHEET_SPEECH_H
#define KARVEN_DATASHEET_SPEECH_H

#include <cstdint>
#include <string>

#include "pool.h"

namespace karven::datasheet {

// Checks that path holds raw signed 16-bit little-endian samples (8000 Hz,
// mono): readable, not empty, a whole number of samples.  Returns false
// with a one-line reason naming the file.
bool check_speech_file(const std::string& path, std::string& error);

// Active speech level of 16-bit samples, in dBm0: the mean power of the
// 10 ms frames no more than 15.9 dB below that mean, found by iteration
// (after ITU-T P.56).  -inf for silence.
double active_level_dbm0(const int16_t* x, size_t n);

// Scales the file to an active level of level_dbm0 and feeds it to both
// receivers.  karven and spandsp in the result are the keys each reported.
// Exits the process with a message if the file cannot be read.
TrialResult run_speech(const std::string& path, double level_dbm0);

}  // namespace karven::datasheet

#endif  // KARVEN_DATASHEET_SPEECH_H
