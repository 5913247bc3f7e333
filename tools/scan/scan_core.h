// SPDX-License-Identifier: MIT
// karven-scan's input path: audio from libsndfile (a file, or bytes through
// its virtual I/O), converted to what the receiver takes -- one channel or
// the mix, 8000 Hz by libsoxr -- and fed to a libkarven-rx receiver of its
// own for each stream.  The block verdicts and the key presses go to a
// caller's sinks.
#ifndef KARVEN_TOOLS_SCAN_CORE_H
#define KARVEN_TOOLS_SCAN_CORE_H

#include <sndfile.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>

#include "karven_rx.h"

#include "raw_samples.h"

namespace karven::scan {

struct RawFormat {
    RawEncoding encoding = RawEncoding::s8;
    int rate = 8000;
    int channels = 1;
};

// Accepted sample rates, for files and raw input alike.
constexpr int kMinRate = 1000;
constexpr int kMaxRate = 768000;

// The receiver's settings for karven-scan: the raw rule unless changed.
karven_rx_config default_receiver_config();

constexpr int kMixChannels = -1;
struct ConvertOptions {
    int channel = kMixChannels;  // 0-based channel to decode, or the mix of all
    double gain_db = 0;
    // Rule and knobs; the callbacks and the queue are the scan core's own.
    karven_rx_config receiver = default_receiver_config();
};

struct StreamResult {
    uint64_t frames = 0;    // input frames read
    uint64_t clipped = 0;   // samples clipped to the 8-bit range
    uint64_t blocks = 0;    // verdicts delivered
    bool truncated = false;  // the data ended before its header (or frame size) said
    std::string error;      // set on failure; what was read before it was decoded
};

enum class Status {
    ok,       // the whole stream was decoded
    stopped,  // the sink asked to stop
    failed,   // result.error says why
};

// Takes each block's verdict (1 or a key character); the index counts from
// 0 at the stream's start.  Returns false to stop decoding.
using BlockSink = std::function<bool(uint64_t block, char verdict)>;
// Takes each key press event of the receiver's rule, in order; positions
// count from the stream's start.  Returns false to stop decoding.
using EventSink = std::function<bool(const karven_rx_event& event)>;

// Where a stream's results go; either may be empty.  A block sink alone
// converts to it.
struct Sinks {
    BlockSink block;
    EventSink event;

    Sinks() = default;
    Sinks(BlockSink b, EventSink e) : block(std::move(b)), event(std::move(e)) {}
    template <typename F, typename = std::enable_if_t<std::is_invocable_r_v<bool, F&, uint64_t, char>>>
    Sinks(F f) : block(std::move(f)) {}  // NOLINT: implicit on purpose
};

// Decodes an open SNDFILE from its current position to its end, as one
// stream: the last block is completed with silence and reported, and no
// sample of this stream reaches the verdicts of the next one.
// With the file's source given, a decoder error once all of its bytes are
// read counts as truncation.
class ByteSource;
Status decode_sndfile(SNDFILE* file, const SF_INFO& info, const ConvertOptions& options,
                      const Sinks& sinks, StreamResult& result, const ByteSource* source = nullptr);

// A byte source for libsndfile's virtual I/O: a file descriptor (stdin,
// a pipe or a regular file) or a block of memory.  Sequential sources
// (pipes) are read once; seekable ones support --channel each.
class ByteSource {
public:
    static ByteSource from_fd(int fd);
    static ByteSource from_memory(const uint8_t* data, size_t size);

    bool seekable() const { return seekable_; }
    // Bytes in the source: all of a seekable one, or those a pipe delivered.
    uint64_t total_bytes() const { return seekable_ ? size_ : consumed_; }
    const std::string& io_error() const { return io_error_; }
    // Whether a seekable source has been read to its last byte.
    bool at_end() const { return seekable_ && consumed_ >= size_; }

    // libsndfile callbacks.
    static SF_VIRTUAL_IO* callbacks();

private:
    int fd_ = -1;
    const uint8_t* data_ = nullptr;
    uint64_t size_ = 0;  // memory: its size; fd: regular file size (seekable only)
    uint64_t pos_ = 0;
    uint64_t consumed_ = 0;
    bool seekable_ = false;
    std::string io_error_;

    friend struct ByteSourceIo;
};

// Copies what remains of fd to an unlinked temporary file and returns a
// descriptor of that file at offset 0, or -1 with error set.  For input that
// must be read more than once, or through a seekable source (libsndfile's own
// reading of pipes is not safe on damaged input).
int spool_to_temp(int fd, std::string& error);

// Opens raw samples of the given format.  Returns nullptr and sets error
// if libsndfile refuses them.
SNDFILE* open_raw(ByteSource& source, const RawFormat& format, SF_INFO& info, std::string& error);
// Opens any audio file libsndfile recognizes.  (libsndfile's MPEG decoder
// may print notes on stderr while it probes the bytes.)
SNDFILE* open_audio(ByteSource& source, SF_INFO& info, std::string& error);

// Raw samples in full: opens, decodes and closes, and flags a partial frame
// at the end as truncation.
Status decode_raw(ByteSource& source, const RawFormat& format, const ConvertOptions& options,
                  const Sinks& sinks, StreamResult& result);

// Bytes in memory, as raw samples (raw != nullptr) or as an audio file: the
// entry point for fuzzing the whole input path.
Status decode_bytes(const uint8_t* data, size_t size, const RawFormat* raw,
                    const ConvertOptions& options, const Sinks& sinks, StreamResult& result);

// Whether libsndfile's log for this file reports a data length beyond the
// end of the file.
bool log_reports_truncation(SNDFILE* file);

}  // namespace karven::scan

#endif  // KARVEN_TOOLS_SCAN_CORE_H
