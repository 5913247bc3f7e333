// SPDX-License-Identifier: MIT
// One stream's way into a receiver: interleaved float frames in, the
// channel chosen or the mix of all, samples that are not numbers made
// silence, and a libkarven-rx receiver of its own at the stream's rate
// (it resamples to 8000 Hz inside, with the recipe chosen), whose block
// verdicts and key presses go to the caller's sinks.  Every decoder
// (libsndfile, raw samples, packet captures) pushes its frames through it.
#ifndef KARVEN_TOOLS_SCAN_STREAM_H
#define KARVEN_TOOLS_SCAN_STREAM_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "karven_rx.h"

struct soxr;

namespace karven::scan {

// Accepted sample rates, for files and raw input alike.  The receiver takes
// most (karven_rx_rate_supported); the others, below 8000 Hz and above
// 192000, karven-scan resamples to 8000 Hz itself (Converter::open).
constexpr int kMinRate = 1000;
constexpr int kMaxRate = 768000;

// How an input's sample rate carries the DTMF tones to the receiver's
// 8000 Hz: whole; the highest weakened by the resampler's transition band
// above limit_hz, so that they can be missed; or aliased from limit_hz (half
// the rate) up onto lower frequencies, which can read as false keys.
enum class ToneFit { whole, weakened, aliased };

// The receiver's resampler recipe for inputs not at 8000 Hz
// (karven_rx_config.resampler): live, the default, with little delay, for
// pipes and files alike; hq, libsoxr's high-quality linear-phase recipe,
// which gives the presses karven-scan gave before 1.1 to the sample, and
// hands output on tens of milliseconds later; or min_delay, the receiver's
// own filter, about 1.5 ms, and no libsoxr needed.
enum class Resample { live, hq, min_delay };

// --resample's values (and the Python scan's resample=): "live", "hq",
// "min-delay", and "fast", which is deprecated (libsoxr's quick recipe is
// gone) and means live.  False for any other text.
bool parse_resample(const char* text, Resample& resample, bool& deprecated);
// The name parse_resample takes for it.
const char* resample_name(Resample resample);
// Its karven_rx_config.resampler.
int resample_recipe(Resample resample);

ToneFit tone_fit(int rate, Resample resample, double& limit_hz);

// The receiver's settings for karven-scan: its defaults (the confirmed rule).
karven_rx_config default_receiver_config();

constexpr int kMixChannels = -1;
struct ConvertOptions {
    int channel = kMixChannels;  // 0-based channel to decode, or the mix of all
    double gain_db = 0;
    Resample resample = Resample::live;
    // Rule and knobs; the callbacks and the queue are the stream's own.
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
// count from the stream's start, in samples of the 8 kHz stream whatever the
// input's rate (the receiver's own, in the input's samples, converted).  Returns false to stop decoding.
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

// Frames a decoder hands to push at a time (any count is taken; this is
// the size of the converter's own steps).
constexpr size_t kChunkFrames = 4096;

// One stream's conversion, pushed frame by frame (the flow) and then
// finished (the drain): the channel chosen or the mix, then a receiver of
// its own at the stream's rate.
class Converter {
public:
    Converter() = default;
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
    // Rates the receiver does not take: pushes mono input (nullptr: flush)
    // through karven-scan's own resampler into an 8 kHz receiver.
    bool resample(const float* x, size_t n);
    // Scales and feeds converted samples to the receiver; false once a sink
    // has asked to stop.
    bool feed(const float* x, size_t n);
    static void on_block(void* self, uint64_t block, char verdict);
    static void on_event(void* self, const karven_rx_event* e);

    int channels_ = 1, channel_ = kMixChannels;
    int receiver_rate_ = KARVEN_RX_SAMPLE_RATE;  // the rate the receiver is fed at
    double gain_ = 1;
    const Sinks* sinks_ = nullptr;
    StreamResult* result_ = nullptr;
    karven_rx* rx_ = nullptr;
    soxr* soxr_ = nullptr;  // only for rates the receiver does not take
    bool stopped_ = false;
    std::vector<float> mono_, out_;
    std::array<double, 1024> scaled_;
};

}  // namespace karven::scan

#endif  // KARVEN_TOOLS_SCAN_STREAM_H
