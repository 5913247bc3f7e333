// SPDX-License-Identifier: MIT
// Container sniffing on an input's first bytes, and the data length a WAV,
// RF64 or W64 header claims, placeholders of pipe writers told apart.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "container.h"

namespace {

using namespace karven::scan;
using Bytes = std::vector<uint8_t>;

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

Sniffed sniff(const Bytes& b, bool at_end = true) { return sniff_container(b.data(), b.size(), at_end); }

// An MPEG-1 layer III frame header, 128 kbit/s at 44.1 kHz: 417 bytes a frame.
const Bytes kFrameHeader = {0xFF, 0xFB, 0x90, 0x00};
Bytes mpeg_frames(int frames) {
    Bytes b;
    for (int i = 0; i < frames; ++i) {
        b.insert(b.end(), kFrameHeader.begin(), kFrameHeader.end());
        b.resize(b.size() + 413, 0x55);
    }
    return b;
}

// AAC ADTS frames of 100 bytes: sync, MPEG-4, layer 0, no CRC; 16 kHz mono.
Bytes adts_frames(int frames) {
    Bytes b;
    for (int i = 0; i < frames; ++i) {
        const size_t len = 100;
        b.insert(b.end(), {0xFF, 0xF1, 0x60, static_cast<uint8_t>(0x40 | (len >> 11)),
                           static_cast<uint8_t>((len >> 3) & 0xFF), static_cast<uint8_t>(((len & 7) << 5) | 0x1F), 0xFC});
        b.resize(b.size() + len - 7, 0x21);
    }
    return b;
}

// An MP4 file's first box: its size, "ftyp", the brand.
Bytes ftyp(const char* brand) {
    Bytes b = {0, 0, 0, 0x20};
    const Bytes rest = text(std::string("ftyp") + brand + "....");
    b.insert(b.end(), rest.begin(), rest.end());
    return b;
}

TEST(Container, SniffsEachMagic) {
    const Bytes w64 = {'r', 'i', 'f', 'f', 0x2E, 0x91, 0xCF, 0x11, 0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0, 0, 1, 2};
    const struct { Bytes b; Container c; } cases[] = {
        {text("RIFF\x24\0\0\0WAVE"), Container::wav},  {text("RF64...."), Container::rf64},
        {text("BW64...."), Container::rf64},           {w64, Container::w64},
        {text("FORM\0\0\0\0AIFF"), Container::aiff},   {text(".snd\0\0\0\x18"), Container::au},
        {text("fLaC\0\0\0\x22"), Container::flac},     {text("OggS\0\x02"), Container::ogg},
        {text("ID3\x04\0\0"), Container::mpeg},        {mpeg_frames(2), Container::mpeg},
        {text("caff\0\x01"), Container::caf},          {Bytes{0xD4, 0xC3, 0xB2, 0xA1, 2, 0}, Container::capture},
        {Bytes{0x0A, 0x0D, 0x0D, 0x0A, 0, 0}, Container::capture},
        // What FFmpeg's libraries read.
        {adts_frames(2), Container::adts},             {ftyp("M4A "), Container::mp4},
        {ftyp("3gp4"), Container::mp4}, {text("\x1A\x45\xDF\xA3\x9F"), Container::matroska},
        {Bytes{0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11, 0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C, 1},
         Container::asf},
        {text("#!AMR\n<"), Container::amr},           {text("#!AMR-WB\n"), Container::amr},
        // One ADTS header alone, and an ASF look-alike: raw samples.
        {[] { Bytes b = adts_frames(1); b.resize(b.size() + 20, 0x11); return b; }(), Container::none},
        {text("0&\xB2u and then some text"), Container::none},
        // Raw samples: silence, a tone, text, a W64 look-alike.
        {Bytes(64, 0), Container::none},              {text("riff raff and more"), Container::none},
        {text("hello, world"), Container::none},
    };
    for (const auto& c : cases) {
        const Sniffed s = sniff(c.b, false);
        EXPECT_EQ(s.container, c.c) << container_name(c.c) << ": " << std::string(c.b.begin(), c.b.end());
        EXPECT_FALSE(s.need_more) << container_name(c.c);
    }
}

// A frame sync alone is two bytes that raw samples hold often (-1, -5):
// only a second frame header where the first frame ends makes it MPEG.
TEST(Container, MpegSyncNeedsASecondFrame) {
    Bytes one = mpeg_frames(1);
    one.insert(one.end(), 8, 0x55);
    EXPECT_EQ(sniff(one).container, Container::none);
    const Bytes two = mpeg_frames(2);
    const Bytes head(two.begin(), two.begin() + 100);
    EXPECT_TRUE(sniff(head, false).need_more) << "more bytes decide it";
    EXPECT_FALSE(sniff(head, true).need_more) << "at the end, what there is decides";
    EXPECT_EQ(sniff(head, true).container, Container::none);
    // A reserved sample-rate index is no frame header.
    Bytes bad = two;
    bad[2] = 0x9C;
    EXPECT_EQ(sniff(bad).container, Container::none);
    // Too few bytes to tell, and the input may go on.
    EXPECT_TRUE(sniff(text("RI"), false).need_more);
    EXPECT_FALSE(sniff(text("RI"), true).need_more);
    EXPECT_TRUE(sniff(text("riff"), false).need_more);
}

TEST(Container, PlaceholderSizes) {
    const struct { uint64_t size; bool wide, placeholder; } cases[] = {
        {0, false, true},           {0x7FFFF000, false, true},   {0x7FFFFFFF, false, true},
        {0xFFFFFFFF, false, true},  {0xFFFFFFFF - 36, false, true}, {6700, false, false},
        {0x40000000, false, false}, {0x80000000, false, false},  {0xC0000000, false, false},
        {0xFFFEFFFF, false, false}, {uint64_t{1} << 40, true, false}, {~uint64_t{0}, true, true},
        {~uint64_t{0}, false, false}, {(uint64_t{1} << 63) - 1, true, true}, {0xFFFFFFFF, true, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_placeholder_size(c.size, c.wide), c.placeholder) << std::hex << c.size << (c.wide ? " wide" : "");
}

void le(Bytes& b, uint64_t v, int n) {
    for (int i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A WAV header: RIFF, a LIST chunk of odd length (padded), fmt, data.
Bytes wav(uint32_t data_size) {
    Bytes b = text("RIFF");
    le(b, 4 + 12 + 24 + 8 + static_cast<uint64_t>(data_size), 4);
    const Bytes list = text("WAVELIST");
    b.insert(b.end(), list.begin(), list.end());
    le(b, 3, 4);
    b.insert(b.end(), {'a', 'b', 'c', 0});
    const Bytes fmt = text("fmt ");
    b.insert(b.end(), fmt.begin(), fmt.end());
    le(b, 16, 4);
    le(b, 1, 2);
    le(b, 1, 2);
    le(b, 8000, 4);
    le(b, 16000, 4);
    le(b, 2, 2);
    le(b, 16, 2);
    const Bytes data = text("data");
    b.insert(b.end(), data.begin(), data.end());
    le(b, data_size, 4);
    b.resize(b.size() + 200, 0);
    return b;
}

Bytes rf64(uint64_t data_size) {
    Bytes b = text("RF64");
    le(b, 0xFFFFFFFF, 4);
    const Bytes ds = text("WAVEds64");
    b.insert(b.end(), ds.begin(), ds.end());
    le(b, 28, 4);
    le(b, 100, 8);
    le(b, data_size, 8);
    le(b, 100, 8);
    le(b, 0, 4);
    const Bytes data = text("data");
    b.insert(b.end(), data.begin(), data.end());
    le(b, 0xFFFFFFFF, 4);
    b.resize(b.size() + 200, 0);
    return b;
}

Bytes w64(uint64_t data_chunk_size, uint64_t fmt_chunk_size = 24 + 18) {
    Bytes b = {'r', 'i', 'f', 'f', 0x2E, 0x91, 0xCF, 0x11, 0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0, 0};
    le(b, 1000, 8);
    const Bytes wave = {'w', 'a', 'v', 'e', 0xF3, 0xAC, 0xD3, 0x11, 0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
    const Bytes fmt = {'f', 'm', 't', ' ', 0xF3, 0xAC, 0xD3, 0x11, 0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
    const Bytes data = {'d', 'a', 't', 'a', 0xF3, 0xAC, 0xD3, 0x11, 0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
    b.insert(b.end(), wave.begin(), wave.end());
    b.insert(b.end(), fmt.begin(), fmt.end());
    le(b, fmt_chunk_size, 8);  // 42, padded to 48
    b.resize(b.size() + 18 + 6, 0);
    b.insert(b.end(), data.begin(), data.end());
    le(b, data_chunk_size, 8);
    b.resize(b.size() + 200, 0);
    return b;
}

TEST(Container, DataClaims) {
    const struct { const char* what; Container c; Bytes file; uint64_t offset, size; bool placeholder; } cases[] = {
        {"wav, true size", Container::wav, wav(200), 56, 200, false},
        {"wav claims 3 GiB", Container::wav, wav(0xC0000000u), 56, 0xC0000000u, false},
        {"wav claims 2 GiB", Container::wav, wav(0x80000000u), 56, 0x80000000u, false},
        {"wav, sox's pipe size", Container::wav, wav(0x7FFFF000u), 56, 0x7FFFF000u, true},
        {"wav, 0xFFFFFFFF", Container::wav, wav(0xFFFFFFFFu), 56, 0xFFFFFFFFu, true},
        {"rf64, true size", Container::rf64, rf64(200), 56, 200, false},
        {"rf64 claims 2^40", Container::rf64, rf64(uint64_t{1} << 40), 56, uint64_t{1} << 40, false},
        {"rf64, all ones", Container::rf64, rf64(~uint64_t{0}), 56, ~uint64_t{0}, true},
        {"w64, true size", Container::w64, w64(224), 112, 200, false},
        {"w64 claims 2^40", Container::w64, w64((uint64_t{1} << 40) + 24), 112, uint64_t{1} << 40, false},
        {"w64, sox's pipe size", Container::w64, w64(0), 112, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes& f = c.file;
        const ReadAt read_at = [&](uint64_t off, void* buf, size_t n) -> size_t {
            if (off >= f.size()) return 0;
            n = std::min<size_t>(n, f.size() - off);
            std::memcpy(buf, f.data() + off, n);
            return n;
        };
        DataClaim claim;
        ASSERT_TRUE(find_data_claim(c.c, read_at, claim));
        EXPECT_EQ(claim.offset, c.offset);
        EXPECT_EQ(claim.size, c.size);
        EXPECT_EQ(claim.placeholder, c.placeholder);
    }
    // No data chunk: a header cut short, and a chunk walk into nothing.
    const Bytes whole = wav(10);
    const Bytes cut(whole.begin(), whole.begin() + 40);
    DataClaim claim;
    EXPECT_FALSE(find_data_claim(Container::wav, [&](uint64_t off, void* buf, size_t n) -> size_t {
        if (off >= cut.size()) return 0;
        n = std::min<size_t>(n, cut.size() - off);
        std::memcpy(buf, cut.data() + off, n);
        return n;
    }, claim));
    EXPECT_FALSE(find_data_claim(Container::flac, [](uint64_t, void*, size_t) { return size_t{0}; }, claim));
}

// Chunk sizes whose sum with the offset, or whose rounding up to the next
// multiple of 8 (W64) or 2 (WAV), passes 2^64: the walk once went round to
// the same chunk or to the file's start, for ever (a W64 stream on a pipe
// hung karven-scan at 100 % CPU).  Each ends after a few reads, with no claim.
TEST(Container, ChunkSizesThatWrapEndTheWalk) {
    const struct { const char* what; Container c; Bytes file; } cases[] = {
        {"w64, 2^64 - 1 rounds up to 0", Container::w64, w64(224, ~uint64_t{0})},
        {"w64, 2^64 - 7 rounds up to 0", Container::w64, w64(224, ~uint64_t{0} - 6)},
        {"w64, 2^64 - 40 leads back to the start", Container::w64, w64(224, ~uint64_t{0} - 39)},
        {"w64, 2^64 - 16 leads back into the riff header", Container::w64, w64(224, ~uint64_t{0} - 15)},
        {"w64, 2^63", Container::w64, w64(224, uint64_t{1} << 63)},
        {"wav, a chunk of 2^32 - 1", Container::wav, [] {
             Bytes b = wav(200);
             b[16] = b[17] = b[18] = b[19] = 0xFF;  // the LIST chunk's size
             return b;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes& f = c.file;
        int reads = 0;
        DataClaim claim;
        const bool found = find_data_claim(c.c, [&](uint64_t off, void* buf, size_t n) -> size_t {
            if (++reads > 1000) return 0;  // the walk is not ending: cut it off and fail below
            if (off >= f.size()) return 0;
            n = std::min<size_t>(n, f.size() - off);
            std::memcpy(buf, f.data() + off, n);
            return n;
        }, claim);
        EXPECT_FALSE(found);
        EXPECT_LE(reads, 4);
    }
}

}  // namespace
