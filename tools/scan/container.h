// SPDX-License-Identifier: MIT
// What an input's first bytes say it holds, and what the header of a WAV,
// RF64 or W64 file claims about the length of its data.
#ifndef KARVEN_TOOLS_SCAN_CONTAINER_H
#define KARVEN_TOOLS_SCAN_CONTAINER_H

#include <cstddef>
#include <cstdint>
#include <functional>

namespace karven::scan {

// The containers libsndfile reads, a packet capture, and those only FFmpeg's
// libraries read (ffmpeg_reader.h): AAC in ADTS, MP4/MOV/3GP (an "ftyp"
// box), ASF (WMA), Matroska/WebM (EBML) and AMR.
enum class Container { none, wav, rf64, w64, aiff, au, caf, flac, ogg, mpeg, capture, adts, mp4, asf, matroska, amr };

// The name of a container for messages ("WAV", "FLAC", "a packet capture").
const char* container_name(Container c);
// "an" or "a", for "begins like an AIFF file".
const char* container_article(Container c);
// The error for a pipe (or device) whose first bytes match no container.
const char* unrecognised_on_a_pipe();
// Whether only FFmpeg's libraries read it.
bool is_ffmpeg_container(Container c);
// Whether FFmpeg reads it as it arrives, without seeking (ADTS, Matroska,
// AMR); MP4 and ASF may keep their index at the end.
bool ffmpeg_streams(Container c);

// Bytes enough to tell every container apart; an MPEG or ADTS frame sync is
// only believed when a second frame header follows the first one.
constexpr size_t kSniffBytes = 4096;

struct Sniffed {
    Container container = Container::none;
    bool need_more = false;  // the bytes so far do not decide: give more (up to kSniffBytes)
};

// Looks at the first n bytes of an input.  at_end: there are no more.
Sniffed sniff_container(const uint8_t* data, size_t n, bool at_end);

// Whether bytes begin like a capture file: the pcap magic in either byte
// order (microsecond or nanosecond times), or a pcapng section header.
bool is_capture_magic(const uint8_t* data, size_t size);

// Whether a chunk size is a placeholder that a writer leaves when it cannot
// seek back to fill in the true size (its output was a pipe): 0, or within
// 64 KiB below 2^31 or 2^32 (and, for 64-bit sizes, below 2^63 or 2^64).
// sox writes 0x7FFFF000, ffmpeg and arecord 0xFFFFFFFF or 0x7FFFFFFF.
bool is_placeholder_size(uint64_t size, bool wide);

// The data chunk of a WAV, RF64 or W64 file, as its header states it.
struct DataClaim {
    uint64_t offset = 0;   // of the first sample byte
    uint64_t size = 0;     // bytes of samples the header claims
    bool placeholder = false;
};

// Reads up to n bytes at offset; returns how many it could.
using ReadAt = std::function<size_t(uint64_t offset, void* buf, size_t n)>;

// Walks the chunks of a WAV, RF64 or W64 file to its data chunk, or reads
// an AU header's data offset and size (0xFFFFFFFF, unknown, is a
// placeholder).  False if the file is none of those or has no data chunk
// within its first MiB.
bool find_data_claim(Container c, const ReadAt& read_at, DataClaim& out);

}  // namespace karven::scan

#endif  // KARVEN_TOOLS_SCAN_CONTAINER_H
