// SPDX-License-Identifier: MIT
// What of IN's file karven-mask keeps besides the samples: where the
// sample data lies in the container (so that everything else, header and
// chunks, is copied as bytes), the layout of a WAV file's blocks, and a
// FLAC file's metadata blocks.
#ifndef KARVEN_TOOLS_MASK_METADATA_H
#define KARVEN_TOOLS_MASK_METADATA_H

#include <sndfile.h>

#include <cstdint>
#include <string>
#include <vector>

namespace karven::mask {

// Where libsndfile finds the first sample's bytes in the file: watched as
// it reads the first frames, then checked against the bytes it returned.
// For encodings stored plainly (plain_bytes(format) > 0).
bool find_data_offset(int fd, int64_t& offset, std::string& error);

// IN opened anew, at its first frame, reading through pread (the file
// descriptor's offset is left alone): for a second pass over an encoding
// that libsndfile cannot seek in.
class Reopened {
public:
    explicit Reopened(int fd);
    ~Reopened();
    Reopened(const Reopened&) = delete;
    Reopened& operator=(const Reopened&) = delete;
    SNDFILE* file() const { return file_; }  // null if it failed
    const SF_INFO& info() const { return info_; }

private:
    struct Io;
    Io* io_;
    SNDFILE* file_ = nullptr;
    SF_INFO info_{};
};

// A RIFF WAVE file's format chunk and data chunk, as far as block codecs
// need them.
struct WavLayout {
    int format_tag = 0;  // 0x11 IMA ADPCM, 2 MS ADPCM, ...
    int channels = 0;
    int block_align = 0;         // bytes per block
    int samples_per_block = 0;   // frames per block, from the format chunk
    std::vector<int16_t> coefs;  // MS ADPCM: coefficient pairs, flattened
    int64_t data_offset = 0;
    int64_t data_size = 0;       // as far as the file holds it
};
bool read_wav_layout(int fd, WavLayout& layout, std::string& error);

// Replaces the metadata of the FLAC file written at `fresh` (by libsndfile,
// its frames the masked ones) with IN's: writes to `out` the marker,
// fresh's STREAMINFO (its MD5 and frame sizes are those of the new frames),
// then every other block of IN in its order (tags, pictures, cue sheets,
// application data, padding) but its SEEKTABLE, whose offsets point into
// frames that are no longer there, then fresh's frames.  seek_table_dropped
// tells whether IN had one.
bool splice_flac_metadata(int in_fd, int fresh_fd, int out_fd, bool& seek_table_dropped, std::string& error);

}  // namespace karven::mask

#endif  // KARVEN_TOOLS_MASK_METADATA_H
