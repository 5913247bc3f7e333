// SPDX-License-Identifier: MIT
#include "container.h"

#include <cstring>

#include "bytes.h"

namespace karven::scan {

namespace {

bool starts(const uint8_t* d, size_t n, const char* magic) {
    const size_t l = std::strlen(magic);
    return n >= l && std::memcmp(d, magic, l) == 0;
}

// Wave64's chunk identifiers are GUIDs; "riff" and "data" begin their own.
const uint8_t kW64Riff[16] = {'r', 'i', 'f', 'f', 0x2E, 0x91, 0xCF, 0x11, 0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
const uint8_t kW64Data[16] = {'d', 'a', 't', 'a', 0xF3, 0xAC, 0xD3, 0x11, 0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};

// The length in bytes of the MPEG audio frame whose header is at d, or 0
// if those four bytes are not a valid frame header.
size_t mpeg_frame_length(const uint8_t* d) {
    if (d[0] != 0xFF || (d[1] & 0xE0) != 0xE0) return 0;
    const int version = (d[1] >> 3) & 3;  // 0: 2.5, 1: reserved, 2: 2, 3: 1
    const int layer = 4 - ((d[1] >> 1) & 3);  // 4: reserved
    const int bitrate_index = d[2] >> 4, rate_index = (d[2] >> 2) & 3, padding = (d[2] >> 1) & 1;
    if (version == 1 || layer == 4 || bitrate_index == 0 || bitrate_index == 15 || rate_index == 3) return 0;
    // kbit/s by [MPEG-1 layer 1, 2, 3, MPEG-2/2.5 layer 1, 2 and 3][index].
    static const int kbps[4][15] = {
        {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256}};
    static const int v2_low[15] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
    static const int rates[3] = {44100, 48000, 32000};
    const bool v1 = version == 3;
    const int rate = rates[rate_index] >> (v1 ? 0 : version == 2 ? 1 : 2);
    const int bitrate = 1000 * (v1 ? kbps[layer - 1][bitrate_index] : layer == 1 ? kbps[3][bitrate_index]
                                                                                 : v2_low[bitrate_index]);
    if (layer == 1) return static_cast<size_t>((12 * bitrate / rate + padding) * 4);
    const int per = layer == 3 && !v1 ? 72 : 144;
    return static_cast<size_t>(per * bitrate / rate + padding);
}

// How far into a file the chunk walks look for the data chunk.  Each step
// moves forward by at least a chunk header, so a walk ends after a bounded
// number of reads, which on a pipe wait for the bytes and end at a stop
// request.
constexpr uint64_t kMaxHeaderWalk = 1 << 20;

// The length of the AAC ADTS frame whose header is at d (7 bytes), or 0 if
// it is not one: a 12-bit sync, layer 0, a known sampling index.
size_t adts_frame_length(const uint8_t* d) {
    if (d[0] != 0xFF || (d[1] & 0xF6) != 0xF0 || ((d[2] >> 2) & 0xF) > 12) return 0;
    const size_t len = static_cast<size_t>(d[3] & 3) << 11 | static_cast<size_t>(d[4]) << 3 | d[5] >> 5;
    return len >= 7 ? len : 0;
}

const uint8_t kAsfHeader[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};

}  // namespace

const char* container_name(Container c) {
    switch (c) {
    case Container::none: return "raw samples";
    case Container::wav: return "WAV";
    case Container::rf64: return "RF64";
    case Container::w64: return "W64";
    case Container::aiff: return "AIFF";
    case Container::au: return "AU";
    case Container::caf: return "CAF";
    case Container::flac: return "FLAC";
    case Container::ogg: return "Ogg";
    case Container::mpeg: return "MPEG audio";
    case Container::capture: return "packet capture";
    case Container::adts: return "AAC (ADTS)";
    case Container::mp4: return "MP4";
    case Container::asf: return "ASF";
    case Container::matroska: return "Matroska";
    case Container::amr: return "AMR";
    }
    return "?";
}

const char* container_article(Container c) {
    switch (c) {
    case Container::aiff:
    case Container::au:
    case Container::mpeg:
    case Container::ogg:
    case Container::rf64:
    case Container::adts:
    case Container::mp4:
    case Container::asf:
    case Container::amr: return "an";
    default: return "a";
    }
}

const char* unrecognised_on_a_pipe() {
    return "Format not recognised (on a pipe: WAV, RF64, W64, AIFF, AU, CAF, FLAC, Ogg, MPEG audio, AAC (ADTS), MP4, "
           "ASF, Matroska, AMR or a packet capture; raw samples need --raw-format)";
}

bool is_ffmpeg_container(Container c) {
    return c == Container::adts || c == Container::mp4 || c == Container::asf || c == Container::matroska ||
           c == Container::amr;
}

bool ffmpeg_streams(Container c) {
    return c == Container::adts || c == Container::matroska || c == Container::amr;
}

Sniffed sniff_container(const uint8_t* d, size_t n, bool at_end) {
    Sniffed s;
    const auto more = [&]() {
        s.need_more = !at_end && n < kSniffBytes;
        return s;
    };
    if (n < 4) return more();
    static const struct { const char* magic; Container c; } magics[] = {
        {"RIFF", Container::wav}, {"RIFX", Container::wav}, {"RF64", Container::rf64}, {"BW64", Container::rf64},
        {"FORM", Container::aiff}, {".snd", Container::au}, {"dns.", Container::au},  {"caff", Container::caf},
        {"fLaC", Container::flac}, {"OggS", Container::ogg}, {"ID3", Container::mpeg},
        {"\x1A\x45\xDF\xA3", Container::matroska}, {"#!AMR", Container::amr}};
    for (const auto& m : magics)
        if (starts(d, n, m.magic)) {
            s.container = m.c;
            return s;
        }
    if (is_capture_magic(d, n)) {
        s.container = Container::capture;
        return s;
    }
    if (d[0] == 'r' || d[0] == kAsfHeader[0]) {
        if (n < 16) return more();
        if (std::memcmp(d, kW64Riff, 16) == 0) s.container = Container::w64;
        if (std::memcmp(d, kAsfHeader, 16) == 0) s.container = Container::asf;
        if (s.container != Container::none || d[0] == 'r') return s;
    }
    if (n < 8) return more();
    if (std::memcmp(d + 4, "ftyp", 4) == 0) {
        s.container = Container::mp4;
        return s;
    }
    if (const size_t len = adts_frame_length(d)) {
        if (n < len + 7) {
            if (at_end || n >= kSniffBytes) return s;
            return more();
        }
        if (adts_frame_length(d + len)) s.container = Container::adts;
        return s;
    }
    // A frame sync is two bytes any raw stream may hold: believe it when
    // the next frame's header follows where the first frame ends.
    if (const size_t len = mpeg_frame_length(d)) {
        if (n < len + 4) {
            if (at_end || n >= kSniffBytes) return s;
            return more();
        }
        if (mpeg_frame_length(d + len)) s.container = Container::mpeg;
    }
    return s;
}

bool is_capture_magic(const uint8_t* d, size_t n) {
    if (n < 4) return false;
    const uint32_t m = be32(d);
    return m == 0xA1B2C3D4 || m == 0xD4C3B2A1 || m == 0xA1B23C4D || m == 0x4D3CB2A1 || m == 0x0A0D0D0A;
}

bool is_placeholder_size(uint64_t size, bool wide) {
    constexpr uint64_t kSlack = 1 << 16;
    const auto near_below = [&](uint64_t limit) { return size <= limit - 1 && size >= limit - kSlack; };
    if (size == 0 || near_below(uint64_t{1} << 31) || near_below(uint64_t{1} << 32)) return true;
    return wide && (near_below(uint64_t{1} << 63) || size >= ~uint64_t{0} - kSlack + 1);
}

bool find_data_claim(Container c, const ReadAt& read_at, DataClaim& out) {
    uint8_t h[40];
    if (c == Container::w64) {
        // GUID, 64-bit size counting the 24-byte chunk header, contents (8-byte aligned).
        uint64_t at = 40;  // riff GUID, size, wave GUID
        while (at < kMaxHeaderWalk) {
            if (read_at(at, h, 24) != 24) return false;
            const uint64_t size = le64(h + 16);
            if (std::memcmp(h, kW64Data, 16) == 0) {
                out.offset = at + 24;
                out.placeholder = is_placeholder_size(size, true) || (size >= 24 && is_placeholder_size(size - 24, true));
                out.size = size >= 24 ? size - 24 : 0;
                return true;
            }
            // A chunk that reaches past the walk's end ends it: the check
            // comes before the rounding, which wraps to 0 near 2^64.
            if (size < 24 || size > kMaxHeaderWalk - at) return false;
            at += (size + 7) & ~uint64_t{7};
        }
        return false;
    }
    if (c == Container::au) {
        // .snd, offset, size; big-endian, or little-endian after "dns.".
        if (read_at(0, h, 12) != 12) return false;
        const bool le = h[0] == 'd';
        out.offset = le ? le32(h + 4) : be32(h + 4);
        const uint32_t size = le ? le32(h + 8) : be32(h + 8);
        out.placeholder = size == 0xFFFFFFFFu;
        out.size = out.placeholder ? 0 : size;
        return true;
    }
    if (c != Container::wav && c != Container::rf64) return false;
    if (read_at(0, h, 12) != 12 || std::memcmp(h + 8, "WAVE", 4) != 0 || std::memcmp(h, "RIFX", 4) == 0)
        return false;
    const bool rf64 = c == Container::rf64;
    uint64_t ds64_data = 0;
    bool have_ds64 = false;
    uint64_t at = 12;
    while (at < kMaxHeaderWalk) {
        if (read_at(at, h, 8) != 8) return false;
        const uint64_t size = le32(h + 4);
        if (rf64 && std::memcmp(h, "ds64", 4) == 0) {
            uint8_t ds[16];
            if (size < 16 || read_at(at + 8, ds, 16) != 16) return false;
            ds64_data = le64(ds + 8);  // after the RIFF size
            have_ds64 = true;
        }
        if (std::memcmp(h, "data", 4) == 0) {
            out.offset = at + 8;
            // RF64 puts 0xFFFFFFFF here and the true size in its ds64 chunk.
            if (rf64 && have_ds64 && size == 0xFFFFFFFF) {
                out.size = ds64_data;
                out.placeholder = is_placeholder_size(ds64_data, true);
            } else {
                out.size = size;
                out.placeholder = is_placeholder_size(size, false);
            }
            return true;
        }
        if (size > kMaxHeaderWalk - at) return false;  // 32-bit sizes: at never wraps, but the walk would end there
        at += 8 + size + (size & 1);
    }
    return false;
}

}  // namespace karven::scan
