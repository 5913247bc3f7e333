// SPDX-License-Identifier: MIT
// How karven-mask makes OUT from IN, by the kind of file IN is:
//   patch    encodings stored plainly (PCM, float, G.711) in WAV, AIFF, AU,
//            W64, RF64, CAF: OUT is IN byte for byte (header, every chunk
//            before and after the data, trailing tags) but for the bytes of
//            the masked samples;
//   adpcm    IMA and MS ADPCM WAV: the same, and the blocks that hold a
//            masked sample are encoded anew (blocks.h);
//   flac     FLAC: libsndfile encodes the frames (the samples are kept
//            exactly), and IN's metadata blocks are put back (metadata.h);
//   decode   codecs whose frames depend on the ones before (GSM 6.10,
//            G.721/G.723, VOX, NMS ADPCM, DWVW, ...) and lossy ones:
//            re-encoding would change the samples after each span, so IN is
//            decoded once and written as PCM in the format OUT's extension
//            names; every sample outside the spans keeps its decoded value;
//   rewrite  plain encodings in other containers (NIST, IRCAM, PAF, ...):
//            libsndfile writes OUT anew in IN's format, samples kept, with
//            the text tags libsndfile reads; the rest of the header is not
//            kept, and a note says so.
#ifndef KARVEN_TOOLS_MASK_OUTPUT_H
#define KARVEN_TOOLS_MASK_OUTPUT_H

#include <sndfile.h>

#include <cstdint>
#include <string>
#include <vector>

#include "blocks.h"
#include "mask_core.h"
#include "metadata.h"

namespace karven::mask {

enum class Route { patch, adpcm, flac, decode, rewrite };

struct Plan {
    Route route = Route::rewrite;
    int64_t data_offset = 0;  // patch
    Adpcm codec = Adpcm::ima;  // adpcm
    WavLayout layout;          // adpcm
    std::string note;          // what the route changes, for the user (decode, rewrite)
};

// The route for IN (open as in, on file descriptor fd).
Plan plan_for(int fd, const SF_INFO& info);

// The subtype OUT gets on the decode route: PCM wide enough for every
// decoded sample.
int decoded_subtype(int format);

struct Written {
    int64_t frames = 0;        // frames of IN written
    std::string error;         // set on failure
    bool input_at_fault = false;  // the error is IN's (a read), else OUT's
    std::vector<std::string> notes;
};

// Writes OUT to out_fd (an empty file) from IN (in, read to its end by the
// detection; fd its file) with the spans masked.  out_info is IN's format,
// or for the decode route the one OUT's extension names.  scratch_dir
// takes scratch files that have no name.
bool write_masked(const Plan& plan, int fd, SNDFILE* in, const SF_INFO& info, const SF_INFO& out_info,
                  int out_fd, const std::string& scratch_dir, const std::vector<Span>& spans, Fill fill,
                  uint32_t seed, int64_t frames, Written& written);

}  // namespace karven::mask

#endif  // KARVEN_TOOLS_MASK_OUTPUT_H
