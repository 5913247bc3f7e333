// SPDX-License-Identifier: MIT
// karven-scan's decoders: an audio file through libsndfile, or raw samples
// as they arrive, pushed through a stream (stream.h) to a receiver of its
// own, with the block verdicts and key presses going to a caller's sinks.
// AudioFile is the one way through a file channel by channel, with the
// checks every tool makes alike: karven-scan, karven-mask and the Python
// package all decode files through it.
#ifndef KARVEN_TOOLS_SCAN_CORE_H
#define KARVEN_TOOLS_SCAN_CORE_H

#include <sndfile.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "byte_source.h"
#include "container.h"
#include "ffmpeg_reader.h"
#include "raw_samples.h"
#include "sndfile_source.h"
#include "stream.h"

namespace karven::scan {

// Decodes an open SNDFILE from its current position to its end, as one
// stream: the last block is completed with silence and reported, and no
// sample of this stream reaches the verdicts of the next one.
// With the file's source given, a decoder error once all of its bytes are
// read counts as truncation.
Status decode_sndfile(SNDFILE* file, const SF_INFO& info, const ConvertOptions& options,
                      const Sinks& sinks, StreamResult& result, const ByteSource* source = nullptr);

// Raw samples from the source's position, as they arrive, to its end or
// for max_bytes.  A partial last frame, or an end before max_bytes, is
// truncation.
Status decode_raw(ByteSource& source, const RawFormat& format, const ConvertOptions& options,
                  const Sinks& sinks, StreamResult& result, uint64_t max_bytes = kToTheEnd);

// Bytes in memory, as raw samples (raw != nullptr) or as an audio file: the
// entry point for fuzzing the whole input path.
Status decode_bytes(const uint8_t* data, size_t size, const RawFormat* raw,
                    const ConvertOptions& options, const Sinks& sinks, StreamResult& result);

// An audio stream FFmpeg's libraries read, from its current position to its
// end, as decode_sndfile decodes a file's.  The reader's truncation counts
// as the stream's; its damaged packets are the caller's to report.
Status decode_ffmpeg(FfmpegReader& reader, const ConvertOptions& options, const Sinks& sinks,
                     StreamResult& result);

// FFmpeg's I/O over a source read as it arrives (a pipe): its sniffed
// bytes first, and the stop flag.
FfmpegIo ffmpeg_io(ByteSource& source);

// Why FFmpeg's packets were not all decoded ("" if they were): damaged ones
// (the stream was not decoded whole), and ones of a kind the decoder lacks,
// taken as silence (a warning only).
std::string damaged_packets_warning(const FfmpegReader& reader);
std::string unsupported_packets_warning(const FfmpegReader& reader);

// The channels to decode, in turn: every one (0-based) when each, else
// just channel (kMixChannels: the mix).
std::vector<int> channel_list(int channels, bool each, int channel);

// What one pass over an AudioFile gave.
struct ChannelPass {
    // As decode_sndfile's: ok when the whole stream reached the sinks.
    Status status = Status::ok;
    // result.truncated: the file ended before libsndfile or the header's
    // own claim said it would.
    StreamResult result;
    // Set when the input failed (status failed, a read error, a file that
    // cannot be read again for the next channel): no further pass.
    std::string error;
    // First pass only, and only when the file was not found truncated: why
    // the decoder stopped before the file's end ("" when it did not).
    std::string stopped_early;
    // First pass only: what else deserves a warning ("" for nothing).
    std::string warning;
};

// Which library reads an AudioFile.
enum class Reader { sndfile, ffmpeg };

// How an AudioFile may be read.
struct OpenOptions {
    // Whether a file libsndfile does not read goes to FFmpeg's libraries
    // (karven-scan and the Python package; karven-mask, which writes a copy
    // sample for sample, takes only what libsndfile reads).
    bool ffmpeg = false;
    int stream = kFirstAudioStream;  // FFmpeg: the container's stream to decode
};

// An audio file from a seekable source, read once for each channel asked
// for (or once for the mix): by libsndfile when it reads the file (their
// verdicts never depend on FFmpeg being installed), else, if allowed, by
// FFmpeg's libraries.
class AudioFile {
public:
    AudioFile() = default;
    ~AudioFile();
    AudioFile(const AudioFile&) = delete;
    AudioFile& operator=(const AudioFile&) = delete;

    // Opens the file that source reads (fd is its descriptor, read again for
    // what the header claims).  False with error set if no reader can.
    // (libsndfile's MPEG decoder may print notes on stderr meanwhile.)
    bool open(ByteSource& source, int fd, Container container, std::string& error,
              const OpenOptions& how = OpenOptions{});
    // The rate and channels (and for libsndfile the rest of its header).
    const SF_INFO& info() const { return info_; }
    Reader reader() const { return reader_; }
    // The file itself when libsndfile reads it, for a caller that reads it
    // again (karven-mask's copy); nullptr when FFmpeg does.
    SNDFILE* sndfile() const { return file_; }
    // Its format as the reader names it: "WAV (Microsoft), Signed 16 bit PCM",
    // "mov,mp4,m4a,3gp,3g2,mj2, aac".
    std::string format_name() const;

    // One stream of the file from its first frame: options.channel, or the
    // mix.  The sinks see every block and press of it.
    ChannelPass decode(const ConvertOptions& options, const Sinks& sinks);

private:
    SNDFILE* file_ = nullptr;
    SF_INFO info_{};
    Reader reader_ = Reader::sndfile;
    int fd_ = -1;
    OpenOptions how_;
    FfmpegStreamInfo ffmpeg_info_;
    ByteSource* source_ = nullptr;
    Container container_ = Container::none;
    bool claims_more_ = false;  // the header says the file was cut short (header_says_truncated)
    int passes_ = 0;
};

}  // namespace karven::scan

#endif  // KARVEN_TOOLS_SCAN_CORE_H
