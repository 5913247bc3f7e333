// SPDX-License-Identifier: MIT
// Audio through FFmpeg's libraries, for the containers libsndfile does not
// read: M4A/MP4/MOV, 3GP and AMR, WMA/ASF, Matroska/WebM, AAC in ADTS, and
// the audio of any video.  libavformat opens a file or a byte stream (its
// I/O goes through the caller's callbacks, so a pipe's sniffed bytes are
// read again), libavcodec decodes one audio stream, and libswresample
// interleaves its frames as float or 16-bit samples at the stream's own
// rate and channels; resampling to 8000 Hz stays the scan core's.
//
// The libraries are loaded with dlopen on first use, not linked: they bring
// some 130 shared libraries with them (about 30 ms at every start of a tool
// that mostly reads WAV files) and would make every package of the tools
// depend on them.  Without them, open() fails saying what to install.
#ifndef KARVEN_TOOLS_SCAN_FFMPEG_READER_H
#define KARVEN_TOOLS_SCAN_FFMPEG_READER_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace karven::scan {

// Whether FFmpeg's libraries can be loaded; why not, if they cannot.
bool ffmpeg_available(std::string& why);

// Where the reader's bytes come from.
struct FfmpegIo {
    // Up to n bytes into buf; 0 at the end (or on an error, which the
    // caller keeps to report).
    std::function<size_t(uint8_t* buf, size_t n)> read;
    // Moves to an absolute offset; false if it cannot.  Empty for a stream
    // that can only be read once (a pipe): then the container must not need
    // to seek (ADTS, Matroska, fragmented MP4 do not; MP4 with its index at
    // the end does).
    std::function<bool(uint64_t offset)> seek;
    uint64_t size = 0;  // bytes, when seekable; 0 if unknown
    // Polled while libavformat waits or walks: true stops the reading, which
    // then ends as if the input had.
    std::function<bool()> stopped;

    // A regular file's descriptor, read with pread from its start.
    static FfmpegIo from_fd(int fd);
};

enum class SampleType { f32, s16 };

constexpr int kFirstAudioStream = -1;

// What was opened.
struct FfmpegStreamInfo {
    std::string container;  // libavformat's name for it ("mov,mp4,m4a,3gp,3g2,mj2", "aac", ...)
    std::string codec;      // the decoder's ("aac", "amrnb", "wmav2", ...)
    int stream = 0;         // the stream's index in the container
    int audio_streams = 0;  // how many the container holds
    int rate = 0;
    int channels = 0;
};

class FfmpegReader {
public:
    FfmpegReader();
    ~FfmpegReader();
    FfmpegReader(const FfmpegReader&) = delete;
    FfmpegReader& operator=(const FfmpegReader&) = delete;

    // Opens the container and the audio stream: the first one, or the
    // stream whose container index is `stream` (it must be audio).  False
    // with error() set (without the input's name, which the caller adds).
    bool open(FfmpegIo io, int stream = kFirstAudioStream, SampleType type = SampleType::f32);
    const FfmpegStreamInfo& info() const { return info_; }

    // Up to max_frames interleaved frames into out (floats of full scale
    // +-1.0, or int16_t, as opened).  0 at the end of the stream or on an
    // error (error() says which).
    size_t read(void* out, size_t max_frames);

    const std::string& error() const { return error_; }
    // Packets the decoder refused, and packets the container cut short (its
    // data ended before the packet did): the stream was not decoded whole.
    uint64_t damaged_packets() const { return damaged_; }
    bool truncated() const { return truncated_; }
    // Packets of a kind the decoder does not implement (AMR's comfort-noise
    // frames): taken as silence of their duration, as the packets the
    // decoder refused are.
    uint64_t unsupported_packets() const { return unsupported_; }
    // Whether the reading ended because io.stopped() said so.
    bool interrupted() const { return interrupted_; }

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    FfmpegStreamInfo info_;
    std::string error_;
    uint64_t damaged_ = 0;
    uint64_t unsupported_ = 0;
    bool truncated_ = false;
    bool interrupted_ = false;
};

}  // namespace karven::scan

#endif  // KARVEN_TOOLS_SCAN_FFMPEG_READER_H
