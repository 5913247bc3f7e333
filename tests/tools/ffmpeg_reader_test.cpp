// SPDX-License-Identifier: MIT
// The FFmpeg reader on media the ffmpeg program makes at test time: the
// containers users record in, through a file and through a pipe's one-way
// reads, the stream a caller picks, and the inputs it must refuse.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ffmpeg_reader.h"

namespace {

using namespace karven::scan;
using Bytes = std::vector<uint8_t>;

class FfmpegReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!ffmpeg_available(why)) GTEST_SKIP() << why;
        if (std::system("ffmpeg -version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no ffmpeg program";
        char tmpl[] = "/tmp/karven-ffmpeg-test.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        if (!dir_.empty()) std::system(("rm -rf '" + dir_ + "'").c_str());
    }

    // Runs ffmpeg with these arguments (inputs, codec options) writing name
    // in the scratch folder; returns its path.
    std::string make(const std::string& args, const std::string& name) {
        const std::string path = dir_ + "/" + name;
        const std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y " + args + " '" + path + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
        return path;
    }

    // An AMR-NB file (12.2 kbit/s) by sox: Debian's ffmpeg has no AMR encoder.
    std::string make_amr(const std::string& name) {
        const std::string path = dir_ + "/" + name;
        const std::string cmd = "sox -n -r 8000 -c 1 -t amr-nb -C 7 '" + path + "' synth 1 sine 1000 vol 0.5";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
        return path;
    }

    std::string dir_;
};

// A 1 kHz tone at half scale (-6 dBFS) for ffmpeg's lavfi input.
std::string tone(int rate, double seconds, double level = 0.5) {
    return "-f lavfi -i 'aevalsrc=" + std::to_string(level) + "*sin(2*PI*1000*t):s=" + std::to_string(rate) +
           ":d=" + std::to_string(seconds) + "' ";
}

Bytes file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// An I/O that hands out the bytes in small pieces and cannot seek, as a pipe.
FfmpegIo pipe_of(const Bytes& b, size_t piece = 1000) {
    FfmpegIo io;
    auto at = std::make_shared<size_t>(0);
    io.read = [&b, at, piece](uint8_t* buf, size_t n) {
        const size_t k = std::min({n, piece, b.size() - *at});
        std::copy(b.begin() + static_cast<std::ptrdiff_t>(*at), b.begin() + static_cast<std::ptrdiff_t>(*at + k), buf);
        *at += k;
        return k;
    };
    return io;
}

struct Decoded {
    std::vector<float> samples;  // interleaved
    size_t frames = 0;
};

Decoded read_all(FfmpegReader& r) {
    Decoded d;
    std::vector<float> buf(1000 * static_cast<size_t>(r.info().channels));
    for (;;) {
        const size_t n = r.read(buf.data(), 1000);
        if (n == 0) break;
        d.samples.insert(d.samples.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n * r.info().channels));
        d.frames += n;
    }
    return d;
}

// The amplitude of a channel's middle half (past the codec's ramp-up).
double peak(const Decoded& d, int channels, int channel) {
    double p = 0;
    for (size_t f = d.frames / 4; f < d.frames * 3 / 4; ++f)
        p = std::max(p, std::fabs(static_cast<double>(d.samples[f * static_cast<size_t>(channels) + static_cast<size_t>(channel)])));
    return p;
}

// A second of a 1 kHz tone at half scale (-6 dBFS) in each container: the
// rate, the channels, about a second of frames and the tone's level come
// back, from a file and, where the container can stream, from a pipe.
TEST_F(FfmpegReaderTest, ReadsTheContainersUsersRecordIn) {
    const struct {
        const char* name;
        const char* codec;  // ffmpeg's options; "copy" remuxes the AMR file sox makes
        int rate;
        const char* container;  // the start of libavformat's name
        bool streams;           // readable through a pipe
    } cases[] = {
        {"tone.m4a", "-c:a aac -b:a 96k", 44100, "mov", false},
        {"tone.amr", nullptr, 8000, "amr", true},
        {"tone.3gp", "copy", 8000, "mov", false},
        {"tone.wma", "-c:a wmav2 -b:a 64k", 16000, "asf", false},
        {"tone.mka", "-c:a libopus -b:a 64k", 48000, "matroska", true},
        {"tone.webm", "-c:a libopus -b:a 64k", 48000, "matroska", true},
        {"tone.aac", "-c:a aac -b:a 96k -f adts", 16000, "aac", true},
    };
    for (const auto& c : cases) {
        const std::string path = !c.codec ? make_amr(c.name)
                               : std::string(c.codec) == "copy" ? make("-i '" + make_amr("for3gp.amr") + "' -c:a copy", c.name)
                                                                : make(tone(c.rate, 1) + c.codec, c.name);
        for (const bool through_pipe : {false, true}) {
            if (through_pipe && !c.streams) continue;
            SCOPED_TRACE(std::string(c.name) + (through_pipe ? " through a pipe" : " as a file"));
            const Bytes bytes = file_bytes(path);
            const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            FfmpegReader r;
            ASSERT_TRUE(r.open(through_pipe ? pipe_of(bytes) : FfmpegIo::from_fd(fd))) << r.error();
            EXPECT_EQ(r.info().container.rfind(c.container, 0), 0u) << "got " << r.info().container;
            EXPECT_EQ(r.info().rate, c.rate);
            EXPECT_EQ(r.info().channels, 1);
            const Decoded d = read_all(r);
            close(fd);
            EXPECT_EQ(r.error(), "");
            EXPECT_FALSE(r.truncated());
            EXPECT_EQ(r.damaged_packets(), 0u);
            EXPECT_NEAR(static_cast<double>(d.frames) / c.rate, 1.0, 0.1) << d.frames << " frames";
            EXPECT_NEAR(peak(d, 1, 0), 0.5, 0.1);
        }
    }
}

// Channels come interleaved, each its own; 16-bit output is the same signal.
TEST_F(FfmpegReaderTest, InterleavesChannelsAsFloatOrShort) {
    const std::string path = make(tone(48000, 1) + tone(48000, 1, 0.125) +
                                  "-filter_complex \"[0][1]join=inputs=2\" -c:a aac -b:a 128k", "stereo.m4a");
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    FfmpegReader r;
    ASSERT_TRUE(r.open(FfmpegIo::from_fd(fd))) << r.error();
    ASSERT_EQ(r.info().channels, 2);
    const Decoded d = read_all(r);
    EXPECT_NEAR(peak(d, 2, 0), 0.5, 0.05);
    EXPECT_NEAR(peak(d, 2, 1), 0.125, 0.02);

    FfmpegReader s;
    ASSERT_TRUE(s.open(FfmpegIo::from_fd(fd), kFirstAudioStream, SampleType::s16)) << s.error();
    std::vector<int16_t> buf(2 * 4096);
    Decoded d16;
    for (size_t n; (n = s.read(buf.data(), 4096)) > 0; d16.frames += n)
        for (size_t k = 0; k < 2 * n; ++k) d16.samples.push_back(buf[k] / 32768.0f);
    close(fd);
    EXPECT_EQ(d16.frames, d.frames);
    EXPECT_NEAR(peak(d16, 2, 0), peak(d, 2, 0), 1.0 / 32768);
    EXPECT_NEAR(peak(d16, 2, 1), peak(d, 2, 1), 1.0 / 32768);
}

// A video's first audio stream, or the one asked for by its index; a
// stream that is not audio, or is not there, is refused by name.
TEST_F(FfmpegReaderTest, PicksTheAudioStreamOfAVideo) {
    const std::string path = make("-f lavfi -i color=black:s=64x64:d=1 " + tone(8000, 1) + tone(22050, 1, 0.25) +
                                  "-map 0 -map 1 -map 2 -c:v mpeg4 -c:a aac -shortest", "video.mp4");
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const struct {
        int stream;
        int rate;        // 0: refused
        const char* error;
    } cases[] = {
        {kFirstAudioStream, 8000, ""}, {1, 8000, ""}, {2, 22050, ""},
        {0, 0, "stream 0 is not audio"}, {3, 0, "has 3 streams (0 to 2), no stream 3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("stream " + std::to_string(c.stream));
        FfmpegReader r;
        const bool opened = r.open(FfmpegIo::from_fd(fd), c.stream);
        EXPECT_EQ(opened, c.rate != 0);
        EXPECT_EQ(r.error(), c.error);
        if (!opened) continue;
        EXPECT_EQ(r.info().rate, c.rate);
        EXPECT_EQ(r.info().audio_streams, 2);
        EXPECT_NEAR(peak(read_all(r), 1, 0), c.rate == 8000 ? 0.5 : 0.25, 0.06);
    }
    close(fd);
}

// What it must refuse: bytes that are no media, a video without sound; a
// file cut short is decoded up to the cut and said to be truncated.
TEST_F(FfmpegReaderTest, RefusesOrFlagsWhatIsNotWhole) {
    const Bytes text(5000, 'x');
    FfmpegReader junk;
    EXPECT_FALSE(junk.open(pipe_of(text)));
    EXPECT_NE(junk.error().find("not a format FFmpeg reads"), std::string::npos) << junk.error();

    const std::string silent = make("-f lavfi -i color=black:s=64x64:d=1 -c:v mpeg4", "silent.mp4");
    const int sfd = open(silent.c_str(), O_RDONLY | O_CLOEXEC);
    FfmpegReader video;
    EXPECT_FALSE(video.open(FfmpegIo::from_fd(sfd)));
    EXPECT_NE(video.error().find("no audio stream"), std::string::npos) << video.error();
    close(sfd);

    // ADTS cut in the middle of a frame, and an MP4 whose media data ends
    // early (its index, written first, says more).
    const std::string adts = make(tone(8000, 1) + "-c:a aac -f adts",
                                  "cut.aac");
    const std::string mp4 = make(tone(8000, 2) + "-c:a aac -movflags +faststart", "cut.m4a");
    for (const std::string& path : {adts, mp4}) {
        SCOPED_TRACE(path);
        Bytes b = file_bytes(path);
        b.resize(b.size() * 2 / 3 + 1);
        FfmpegReader r;
        ASSERT_TRUE(r.open(pipe_of(b))) << r.error();
        const Decoded d = read_all(r);
        EXPECT_GT(d.frames, 0u);
        EXPECT_TRUE(r.truncated() || r.damaged_packets() > 0) << d.frames << " frames, error " << r.error();
    }
}

// The stop flag ends the reading as the input's end would, mid-stream.
TEST_F(FfmpegReaderTest, StopsWhenAsked) {
    const Bytes b = file_bytes(make(tone(8000, 5) + "-c:a aac -f adts", "long.aac"));
    FfmpegIo io = pipe_of(b);
    auto frames = std::make_shared<size_t>(0);
    io.stopped = [frames] { return *frames >= 8000; };
    FfmpegReader r;
    ASSERT_TRUE(r.open(io)) << r.error();
    std::vector<float> buf(1000);
    for (size_t n; (n = r.read(buf.data(), 1000)) > 0;) *frames += n;
    EXPECT_TRUE(r.interrupted());
    EXPECT_LT(*frames, 20000u);
}

}  // namespace
