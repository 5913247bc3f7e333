// SPDX-License-Identifier: MIT
#include "sndfile_source.h"

#include <cstdio>

namespace karven::scan {

namespace {

ByteSource& source_of(void* p) { return *static_cast<ByteSource*>(p); }

sf_count_t get_filelen(void* p) {
    const ByteSource& s = source_of(p);
    // A pipe's length is unknown: as long as it keeps delivering.
    return s.seekable() ? static_cast<sf_count_t>(s.size()) : SF_COUNT_MAX;
}

sf_count_t seek(sf_count_t offset, int whence, void* p) {
    ByteSource& s = source_of(p);
    const sf_count_t pos = static_cast<sf_count_t>(s.position());
    const sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? pos : static_cast<sf_count_t>(s.size());
    if (!s.seekable()) {
        // Only "where am I" and moves to where we already are.
        if (whence == SEEK_END || base + offset != pos) return -1;
        return pos;
    }
    const sf_count_t to = base + offset;
    if (to < 0 || !s.seek(static_cast<uint64_t>(to))) return -1;
    return to;
}

sf_count_t read(void* ptr, sf_count_t count, void* p) {
    ByteSource& s = source_of(p);
    // Fill the request fully unless the input ends: pipes deliver in pieces.
    uint64_t done = 0;
    const uint64_t n = count > 0 ? static_cast<uint64_t>(count) : 0;
    while (done < n) {
        const size_t r = s.read_some(static_cast<char*>(ptr) + done, static_cast<size_t>(n - done));
        if (r == 0) break;
        done += r;
    }
    return static_cast<sf_count_t>(done);
}

sf_count_t write(const void*, sf_count_t, void*) { return 0; }

sf_count_t tell(void* p) { return static_cast<sf_count_t>(source_of(p).position()); }

}  // namespace

SF_VIRTUAL_IO* sndfile_io() {
    static SF_VIRTUAL_IO io = {get_filelen, seek, read, write, tell};
    return &io;
}

const char* sf_reason(SNDFILE* f) {
    const char* e = sf_strerror(f);
    return e && *e ? e : "unknown error";
}

SNDFILE* open_audio(ByteSource& source, SF_INFO& info, std::string& error) {
    info = SF_INFO{};
    SNDFILE* f = sf_open_virtual(sndfile_io(), SFM_READ, &info, &source);
    if (!f) {
        error = sf_reason(nullptr);
        // Some parsers (MPEG) that give up on the bytes blame the file for
        // not being a regular one; the virtual I/O source here always is.
        if (error.find("possibly a pipe") != std::string::npos) error = "Format not recognised.";
    }
    return f;
}

}  // namespace karven::scan
