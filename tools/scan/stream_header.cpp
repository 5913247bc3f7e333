// SPDX-License-Identifier: MIT
#include "stream_header.h"

#include <algorithm>
#include <vector>

#include "bytes.h"
#include "sndfile_source.h"
#include "stream.h"

namespace karven::scan {

namespace {

// The raw encoding of a WAV family file's samples, from libsndfile's subtype.
bool wav_encoding(int format, RawEncoding& e) {
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_U8: e = RawEncoding::u8; return true;
    case SF_FORMAT_PCM_16: e = RawEncoding::s16le; return true;
    case SF_FORMAT_PCM_24: e = RawEncoding::s24le; return true;
    case SF_FORMAT_PCM_32: e = RawEncoding::s32le; return true;
    case SF_FORMAT_FLOAT: e = RawEncoding::f32le; return true;
    case SF_FORMAT_DOUBLE: e = RawEncoding::f64le; return true;
    case SF_FORMAT_ULAW: e = RawEncoding::ulaw; return true;
    case SF_FORMAT_ALAW: e = RawEncoding::alaw; return true;
    default: return false;
    }
}

}  // namespace

Container sniff_source(ByteSource& source) {
    uint8_t head[kSniffBytes];
    size_t want = 16;
    for (;;) {
        const size_t got = source.peek(0, head, want);
        const Sniffed s = sniff_container(head, got, got < want);
        if (!s.need_more) return s.container;
        want = std::min(want * 4, kSniffBytes);
    }
}

bool streamable_header(ByteSource& source, Container container, StreamHeader& out, std::string& error) {
    out = StreamHeader{};
    if (container == Container::au) {
        // .snd: offset, size (0xFFFFFFFF: unknown), encoding, rate, channels;
        // big-endian, or all little-endian with the magic "dns.".
        uint8_t h[24];
        if (source.peek(0, h, 24) != 24) return false;
        const bool le = h[0] == 'd';
        const auto word = [&](int at) { return le ? le32(h + at) : be32(h + at); };
        const uint32_t offset = word(4), size = word(8), enc = word(12), rate = word(16), channels = word(20);
        static const struct { uint32_t code; RawEncoding be, le; } codes[] = {
            {1, RawEncoding::ulaw, RawEncoding::ulaw}, {2, RawEncoding::s8, RawEncoding::s8},
            {3, RawEncoding::s16be, RawEncoding::s16le}, {27, RawEncoding::alaw, RawEncoding::alaw}};
        bool known = false;
        for (const auto& c : codes)
            if (c.code == enc) {
                out.format.encoding = le ? c.le : c.be;
                known = true;
            }
        uint8_t last;
        if (!known || offset < 24 || offset > (1u << 20) || channels < 1 || channels > 1024 ||
            static_cast<int>(rate) < kMinRate || rate > static_cast<uint32_t>(kMaxRate) ||
            source.peek(offset - 1, &last, 1) != 1)  // the header is all there
            return false;
        out.format.rate = static_cast<int>(rate);
        out.format.channels = static_cast<int>(channels);
        out.data_offset = offset;
        out.data_bytes = size == 0xFFFFFFFFu || is_placeholder_size(size, false) ? kToTheEnd : size;
        return true;
    }
    if (container != Container::wav && container != Container::rf64 && container != Container::w64) return false;
    DataClaim claim;
    const ReadAt read_at = [&](uint64_t off, void* buf, size_t n) { return source.peek(off, buf, n); };
    if (!find_data_claim(container, read_at, claim)) return false;
    // libsndfile reads the format from the header alone.
    std::vector<uint8_t> head(static_cast<size_t>(claim.offset));
    if (source.peek(0, head.data(), head.size()) != head.size()) return false;
    ByteSource mem = ByteSource::from_memory(head.data(), head.size());
    SF_INFO info{};
    SNDFILE* f = sf_open_virtual(sndfile_io(), SFM_READ, &info, &mem);
    if (!f) {
        error = sf_reason(nullptr);
        return false;
    }
    sf_close(f);
    if (!wav_encoding(info.format, out.format.encoding)) return false;
    out.format.rate = info.samplerate;
    out.format.channels = info.channels;
    out.data_offset = claim.offset;
    out.data_bytes = claim.placeholder ? kToTheEnd : claim.size;
    return true;
}

}  // namespace karven::scan
