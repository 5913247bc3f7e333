// SPDX-License-Identifier: MIT
// karven-scan's input path: audio from libsndfile (a file, or bytes through
// its virtual I/O, or raw samples read as they arrive), converted to what
// the receiver takes -- one channel or the mix, 8000 Hz by libsoxr -- and fed
// to a libkarven-rx receiver of its own for each stream.  The block verdicts
// and the key presses go to a caller's sinks.
#ifndef KARVEN_TOOLS_SCAN_CORE_H
#define KARVEN_TOOLS_SCAN_CORE_H

#include <sndfile.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "karven_rx.h"

#include "container.h"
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

// How an input's sample rate carries the DTMF tones to the receiver's
// 8000 Hz: whole; the highest weakened by the resampler's transition band
// above limit_hz, so that they can be missed; or aliased from limit_hz (half
// the rate) up onto lower frequencies, which can read as false keys.
enum class ToneFit { whole, weakened, aliased };

// The resampler's recipe for inputs not at 8000 Hz: libsoxr's high quality
// (the default), or its quick one, which costs less and can move where a
// press starts or ends by a block.
enum class Resample { hq, fast };

ToneFit tone_fit(int rate, Resample resample, double& limit_hz);

// The receiver's settings for karven-scan: its defaults (the confirmed rule).
karven_rx_config default_receiver_config();

constexpr int kMixChannels = -1;
struct ConvertOptions {
    int channel = kMixChannels;  // 0-based channel to decode, or the mix of all
    double gain_db = 0;
    Resample resample = Resample::hq;
    // Rule and knobs; the callbacks and the queue are the scan core's own.
    karven_rx_config receiver = default_receiver_config();
};

struct StreamResult {
    uint64_t frames = 0;    // input frames read
    uint64_t clipped = 0;   // samples clipped to the 8-bit range
    uint64_t not_a_number = 0;  // input samples that were NaN, and infinite: taken as 0
    uint64_t infinite = 0;
    int rate = 0;           // the input's sample rate
    uint64_t blocks = 0;    // verdicts delivered
    bool truncated = false;  // the data ended before its header (or frame size) said
    bool interrupted = false;  // a stop was requested (a signal) before the end
    std::string error;      // set on failure; what was read before it was decoded
};

// The warnings a decoded stream deserves, worded as karven-scan words them
// (without the input's name), or "" when there is nothing to say: a sample
// rate that aliases or weakens the highest tones (tone_fit), samples taken
// as silence (NaN, infinite), samples clipped to 8 bits (the caller says how
// to lower the gain).
std::string rate_warning(int rate, Resample resample);
std::string silenced_samples_warning(const StreamResult& result);
std::string clipping_warning(const StreamResult& result);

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

// Asks every decoding loop and read to stop as soon as it can (from a
// signal handler: it only sets a flag).  The reads then end as if the input
// had, and the results say interrupted.
void request_stop(int signal_number);
// The signal number of the request, or 0.
int stop_requested();

// One stream's conversion, pushed frame by frame: the channel chosen or the
// mix, libsoxr to 8000 Hz, then a receiver of its own.
class Converter {
public:
    Converter();
    ~Converter();
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // False with result.error set for a rate, channel count or channel
    // choice it cannot take.  sinks and result must outlive the converter.
    bool open(int rate, int channels, const ConvertOptions& options, const Sinks& sinks,
              StreamResult& result);
    // Interleaved frames of full scale +-1.0 (NaN and infinities are made
    // silence in place, and counted).  False when the sink stopped or
    // resampling failed (see status_after).
    bool push(float* frames, size_t n);
    // The end of the stream: the resampler's tail, the last block completed
    // with silence.  False as push.
    bool finish();
    // Status::stopped or Status::failed after push or finish returned false.
    Status status_after(bool went_on) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Decodes an open SNDFILE from its current position to its end, as one
// stream: the last block is completed with silence and reported, and no
// sample of this stream reaches the verdicts of the next one.
// With the file's source given, a decoder error once all of its bytes are
// read counts as truncation.
class ByteSource;
Status decode_sndfile(SNDFILE* file, const SF_INFO& info, const ConvertOptions& options,
                      const Sinks& sinks, StreamResult& result, const ByteSource* source = nullptr);

// A byte source for libsndfile's virtual I/O and for raw samples: a file
// descriptor (stdin, a pipe or a regular file) or a block of memory.
// Sequential sources (pipes) are read once, as the bytes arrive; what is
// peeked at is kept until it is read.  Seekable ones support --channel each.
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
    // Whether a stop request ended the reading.
    bool interrupted() const { return interrupted_; }

    // Up to n bytes, as many as one read delivers: what has arrived on a
    // pipe, without waiting for more.  0 at the end (or on an error, or a
    // stop request).
    size_t read_some(void* buf, size_t n);
    // Up to n bytes from offset bytes ahead, without reading them: on a
    // pipe this waits for them (or the end) and keeps them.
    size_t peek(uint64_t offset, void* buf, size_t n);
    // Reads and drops n bytes; returns how many there were.
    uint64_t skip(uint64_t n);

    // libsndfile callbacks.
    static SF_VIRTUAL_IO* callbacks();

private:
    size_t read_fd(void* buf, size_t n);

    int fd_ = -1;
    const uint8_t* data_ = nullptr;
    uint64_t size_ = 0;  // memory: its size; fd: regular file size (seekable only)
    uint64_t pos_ = 0;
    uint64_t consumed_ = 0;
    bool seekable_ = false;
    bool at_eof_ = false;  // a pipe has ended (seen while peeking)
    bool fifo_ = false;
    bool interrupted_ = false;
    std::vector<uint8_t> pending_;  // a pipe's bytes from pos_ on, peeked at but not read
    std::string io_error_;

    friend struct ByteSourceIo;
};

// Temporary files for pipes hold at most this much.
constexpr uint64_t kSpoolCap = uint64_t{1} << 30;

// Copies what remains of a source to an unlinked temporary file (in
// $TMPDIR, else /tmp) and returns a descriptor of that file at offset 0, or
// -1 with error set: for input that must be read more than once, or that
// libsndfile must seek in.  More than cap bytes is an error, so an endless
// pipe cannot fill the disk.
int spool_to_temp(ByteSource& source, uint64_t cap, std::string& error);

// Opens a named input for reading: false, with error set and os_error the
// errno when the system refused it (EISDIR for a directory, else 0), for a
// file that cannot be opened, a directory or an empty file.
bool open_checked(const char* name, int& fd, std::string& error, int& os_error);

// A named input, opened as a libsndfile file: open_checked, and a pipe or
// device first read to its end into a temporary file (spool_to_temp, at
// most kSpoolCap), so that it is decoded as a regular file is and can be
// read once per channel.
struct NamedInput {
    int fd = -1;        // what source reads; the caller closes it
    ByteSource source;  // seekable
};
// Returns true with in filled, or false with error set, and os_error as
// open_checked sets it.
bool open_named(const char* name, NamedInput& in, std::string& error, int& os_error);

// Opens any audio file libsndfile recognizes.  (libsndfile's MPEG decoder
// may print notes on stderr while it probes the bytes.)
SNDFILE* open_audio(ByteSource& source, SF_INFO& info, std::string& error);

constexpr uint64_t kToTheEnd = ~uint64_t{0};

// Raw samples from the source's position, as they arrive, to its end or
// for max_bytes.  A partial last frame, or an end before max_bytes, is
// truncation.
Status decode_raw(ByteSource& source, const RawFormat& format, const ConvertOptions& options,
                  const Sinks& sinks, StreamResult& result, uint64_t max_bytes = kToTheEnd);

// What the source's first bytes say it holds (peeked at, not read).
Container sniff_source(ByteSource& source);

// Checks of a libsndfile file that was decoded "ok" but not whole.
// Whether its header claims more data than the file at fd holds (a pipe
// writer's placeholder size does not count): it was cut short.
bool claims_more_data(Container container, int fd, const ByteSource& source);
// Whether the decoder gave too few frames for the file's size, in formats
// whose size does not follow from their length (MPEG, FLAC, Ogg): it stopped
// early, and why says so.
bool decoder_stopped_early(Container container, const SF_INFO& info, uint64_t frames, uint64_t bytes,
                           std::string& why);

// The samples of a container on a pipe, read as they arrive: where they
// start, their format, and how many bytes the header says (kToTheEnd for a
// pipe placeholder).
struct StreamHeader {
    RawFormat format;
    uint64_t data_offset = 0;
    uint64_t data_bytes = kToTheEnd;
};
// Reads (peeks at) the header of a WAV, RF64, W64 or AU stream whose
// samples are raw PCM, float or G.711.  False if the container or its
// encoding is not one of those (the caller decodes it another way); error
// is set only when libsndfile refused the header.  Nothing is consumed.
bool streamable_header(ByteSource& source, Container container, StreamHeader& out, std::string& error);

// Bytes in memory, as raw samples (raw != nullptr) or as an audio file: the
// entry point for fuzzing the whole input path.
Status decode_bytes(const uint8_t* data, size_t size, const RawFormat* raw,
                    const ConvertOptions& options, const Sinks& sinks, StreamResult& result);

// Whether libsndfile's log for this file reports a data length beyond the
// end of the file.
bool log_reports_truncation(SNDFILE* file);

}  // namespace karven::scan

#endif  // KARVEN_TOOLS_SCAN_CORE_H
