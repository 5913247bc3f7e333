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
};

// An audio file libsndfile decodes, from a seekable source, read once for
// each channel asked for (or once for the mix).
class AudioFile {
public:
    AudioFile() = default;
    ~AudioFile();
    AudioFile(const AudioFile&) = delete;
    AudioFile& operator=(const AudioFile&) = delete;

    // Opens the file that source reads (fd is its descriptor, read again for
    // what the header claims).  False with error set if libsndfile cannot.
    // (libsndfile's MPEG decoder may print notes on stderr meanwhile.)
    bool open(ByteSource& source, int fd, Container container, std::string& error);
    const SF_INFO& info() const { return info_; }
    // The file itself, for a caller that reads it again (karven-mask's copy).
    SNDFILE* sndfile() const { return file_; }

    // One stream of the file from its first frame: options.channel, or the
    // mix.  The sinks see every block and press of it.
    ChannelPass decode(const ConvertOptions& options, const Sinks& sinks);

private:
    SNDFILE* file_ = nullptr;
    SF_INFO info_{};
    ByteSource* source_ = nullptr;
    Container container_ = Container::none;
    bool claims_more_ = false;  // the header claims more data than the file holds
    int passes_ = 0;
};

}  // namespace karven::scan

#endif  // KARVEN_TOOLS_SCAN_CORE_H
