// SPDX-License-Identifier: MIT
// Talk-off: speech, music and noise fed to every receiver; every key they
// report is false.  And degradations: a known key sequence through codecs
// and mixes, every key missed or extra counted.
#ifndef KARVEN_DATASHEET_SPEECH_H
#define KARVEN_DATASHEET_SPEECH_H

#include <cstdint>
#include <string>
#include <vector>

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

// Scales the file to an active level of level_dbm0 and feeds it to every
// receiver.  The result holds the keys each reported.  Exits the process
// with a message if the file cannot be read.
TrialResult run_speech(const std::string& path, double level_dbm0);

// One talk-off input: a file (raw s16le, 8000 Hz) of a named corpus, or
// seeded Gaussian noise (white, or pink at -3 dB an octave) at a level.
struct TalkOffInput {
    std::string corpus;
    std::string path;        // empty for noise
    bool pink = false;
    double noise_dbm0 = 0;   // RMS level of the noise
    double minutes = 0;
    uint32_t seed = 0;
    std::string name() const;
};
TrialResult run_talk_off(const TalkOffInput& in, double level_dbm0);

// A degraded recording of a known key sequence (raw s16le, 8000 Hz, fed as
// it is).  Per receiver the result holds missed * 1000000 + extra keys.
struct DegradedInput {
    std::string name, path;
};
TrialResult run_degraded(const DegradedInput& in, const std::string& keys);

// Keys sent and keys reported, aligned by a longest common subsequence.
void count_missed_extra(const std::string& sent, const std::string& got, int64_t& missed, int64_t& extra);

}  // namespace karven::datasheet

#endif  // KARVEN_DATASHEET_SPEECH_H
