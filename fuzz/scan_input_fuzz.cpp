// SPDX-License-Identifier: MIT
// Fuzz target: karven-scan's input path.  The bytes after a short prefix
// are an audio file, opened through libsndfile's virtual I/O, or raw
// samples; they reach libsndfile from memory, from a seekable file
// descriptor or from a pipe (read directly when raw, spooled to a temporary
// file when a named input), the ways karven-scan gets its input.
//
// Prefix:
//   byte 0   bits 0-1  source: 0 memory, 1 seekable fd (memfd), 2 pipe,
//                      3 pipe read as karven-scan reads '-': sniffed, and a
//                      WAV, RF64, W64 or AU stream read as it arrives
//            bit 2     raw samples (else an audio file)
//            bits 3-5  channel: 0-3 the mix, 4-7 channel 0-3
//            bits 6-7  gain: 0, +20, -20, +100 dB
//   raw only:
//   byte 1   bits 0-1  encoding, low bits: s8, s16le, ulaw, alaw
//            bits 2-4  channels - 1
//            bits 5-6  encoding, high bits: 4-9 are u8, s16be, s24le, s32le,
//                      f32le, f64le (10-15 wrap around to 0-5)
//   byte 2   rate, from kRates
//
// Each input decodes at most kMaxBlocks blocks: a header may claim hours of
// audio, and a few bytes of a compressed format may hold minutes.  What is
// checked besides crashes, hangs and memory: the result is consistent (an
// error exactly when the status is failed, verdicts that are 1 or a key,
// block indices in order, each press started and then ended on whole
// blocks, none left open), and plain s8 at 8000 Hz yields one block per 92
// bytes, the last one completed with silence.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "scan_core.h"
#include "stream_header.h"

namespace {

using namespace karven::scan;

constexpr uint64_t kMaxBlocks = 2000;  // 23 s of audio
constexpr int kRates[] = {8000, 1000, 11025, 16000, 44100, 48000, 768000, 7999};

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "scan_input_fuzz: %s\n", what);
    std::abort();
}

bool is_verdict(char v) { return v == 1 || std::strchr("0123456789*#ABCD", v) != nullptr; }

// Writes the whole input to fd; false if it could not.
bool write_all(int fd, const uint8_t* data, size_t size) {
    while (size) {
        const ssize_t w = write(fd, data, size);
        if (w <= 0) return false;
        data += w;
        size -= static_cast<size_t>(w);
    }
    return true;
}

// An fd holding the bytes, at offset 0: a memfd, or the read end of a pipe
// whose write end is closed.  -1 if the input does not fit (pipe buffer).
int make_fd(bool pipe_source, const uint8_t* data, size_t size) {
    if (!pipe_source) {
        const int fd = memfd_create("scan_input", MFD_CLOEXEC);
        if (fd < 0 || !write_all(fd, data, size) || lseek(fd, 0, SEEK_SET) != 0) fail("memfd");
        return fd;
    }
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) fail("pipe");
    if (size > 65536 && fcntl(p[1], F_SETPIPE_SZ, static_cast<int>(size)) < static_cast<int>(size)) {
        close(p[0]);
        close(p[1]);
        return -1;
    }
    if (!write_all(p[1], data, size)) fail("pipe write");
    close(p[1]);
    return p[0];
}

}  // namespace

// libsndfile leaks its Vorbis decoder state when an Ogg file's headers are
// damaged (vorbis_info_init's allocation is never cleared on that path).
// That is the system library's, a few KiB per such file; anything else
// that leaks is still reported.
extern "C" const char* __lsan_default_suppressions() { return "leak:vorbis_info_init\n"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const int source = data[0] & 3;
    const bool raw_input = data[0] & 4;
    ConvertOptions conv;
    const int ch_sel = (data[0] >> 3) & 7;
    conv.channel = ch_sel < 4 ? kMixChannels : ch_sel - 4;
    static const double gains[] = {0, 20, -20, 100};
    conv.gain_db = gains[data[0] >> 6];

    RawFormat raw;
    size_t skip = 1;
    if (raw_input) {
        if (size < 3) return 0;
        raw.encoding = static_cast<RawEncoding>(((data[1] & 3) | ((data[1] >> 5) & 3) << 2) % kRawEncodings);
        raw.channels = ((data[1] >> 2) & 7) + 1;
        raw.rate = kRates[data[2] % (sizeof kRates / sizeof kRates[0])];
        skip = 3;
    }
    data += skip;
    size -= skip;

    uint64_t blocks = 0;
    bool capped = false;
    const BlockSink block_sink = [&](uint64_t index, char verdict) {
        if (index != blocks) fail("block index out of order");
        if (!is_verdict(verdict)) fail("verdict neither 1 nor a key");
        ++blocks;
        capped = blocks >= kMaxBlocks;
        return !capped;
    };

    // Presses: a start, then its end, within the blocks seen so far; the raw
    // rule's on block boundaries (the confirmed rule's are measured at
    // sample resolution).
    const bool whole_blocks = conv.receiver.rule == KARVEN_RX_RULE_RAW;
    char open_key = 0;
    uint64_t open_start = 0;
    const EventSink events = [&](const karven_rx_event& e) {
        if (whole_blocks && e.start % 92 != 0) fail("press start not on a block boundary");
        if (e.type == KARVEN_RX_PRESS_START) {
            if (open_key) fail("press started while another was open");
            if (!is_verdict(e.key) || e.key == 1) fail("press of a non-key");
            if (e.start >= blocks * 92) fail("press starts after the blocks seen");
            open_key = e.key;
            open_start = e.start;
        } else {
            if (e.type != KARVEN_RX_PRESS_END) fail("event neither start nor end");
            if (!open_key || e.key != open_key || e.start != open_start) fail("end of a press not started");
            if (e.duration == 0 || (whole_blocks && e.duration % 92 != 0) || e.start + e.duration > blocks * 92)
                fail("press duration not within the blocks seen");
            open_key = 0;
        }
        return true;
    };
    const Sinks sink(block_sink, events);

    StreamResult r;
    Status st;
    if (source == 0) {
        st = decode_bytes(data, size, raw_input ? &raw : nullptr, conv, sink, r);
    } else {
        int fd = make_fd(source >= 2, data, size);
        if (fd < 0) return 0;
        ByteSource src = ByteSource::from_fd(fd);
        if (src.seekable() == (source >= 2)) fail("fd source has the wrong seekability");
        const Container c = source == 3 && !raw_input ? sniff_source(src) : Container::none;
        StreamHeader header;
        std::string error;
        if (raw_input) {
            st = decode_raw(src, raw, conv, sink, r);
        } else if (source == 3 && streamable_header(src, c, header, error)) {
            // As karven-scan reads such a stream on '-': as it arrives.
            if (src.skip(header.data_offset) != header.data_offset) fail("header shorter than its peek");
            st = decode_raw(src, header.format, conv, sink, r, header.data_bytes);
        } else if (source == 3 && c == Container::none) {
            RawFormat s8;
            st = decode_raw(src, s8, conv, sink, r);  // '-' without a container: raw s8
        } else {
            // As karven-scan opens a named file: a pipe is spooled to a
            // temporary file first, then all goes through the virtual I/O.
            if (!src.seekable()) {
                const int spool = spool_to_temp(src, kSpoolCap, r.error);
                if (spool < 0) fail(r.error.c_str());
                close(fd);
                fd = spool;
                src = ByteSource::from_fd(fd);
                if (!src.seekable() || src.total_bytes() != size) fail("spool: not all of the pipe");
            }
            // One pass of the per-channel decode the tools share.
            AudioFile file;
            if (file.open(src, fd, sniff_source(src), r.error)) {
                const ChannelPass pass = file.decode(conv, sink);
                st = pass.status;
                r = pass.result;
            } else {
                st = Status::failed;
            }
        }
        close(fd);
    }

    if ((st == Status::failed) != !r.error.empty()) fail("error text and status disagree");
    if (st == Status::stopped && !capped) fail("stopped without the sink asking");
    if (r.blocks != blocks) fail("result counts other blocks than the sink saw");
    if (st == Status::ok && open_key) fail("a press left open at the end of the stream");
    if (raw_input && st == Status::ok && raw.encoding == RawEncoding::s8 && raw.channels == 1 &&
        raw.rate == 8000) {
        if (r.frames != size) fail("s8 raw: frames differ from bytes");
        if (blocks != (size + 91) / 92) fail("s8 raw: not one block per 92 samples");
        if (r.truncated) fail("s8 raw: truncation without a partial frame");
    }
    return 0;
}
