// SPDX-License-Identifier: MIT
#include "metadata.h"

#include "mask_core.h"

#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace karven::mask {

namespace {

// libsndfile's view of the file through pread, noting where the first
// read after `watch` is set starts.
struct Watched {
    int fd;
    sf_count_t pos = 0;
    bool watch = false;
    sf_count_t first_read = -1;
};

sf_count_t w_length(void* user) {
    struct stat st {};
    return fstat(static_cast<Watched*>(user)->fd, &st) == 0 ? st.st_size : -1;
}
sf_count_t w_seek(sf_count_t offset, int whence, void* user) {
    Watched* w = static_cast<Watched*>(user);
    if (whence == SEEK_SET) w->pos = offset;
    else if (whence == SEEK_CUR) w->pos += offset;
    else w->pos = w_length(user) + offset;
    return w->pos;
}
sf_count_t w_read(void* ptr, sf_count_t count, void* user) {
    Watched* w = static_cast<Watched*>(user);
    if (w->watch && w->first_read < 0) w->first_read = w->pos;
    const ssize_t n = pread(w->fd, ptr, static_cast<size_t>(count), w->pos);
    if (n <= 0) return 0;
    w->pos += n;
    return n;
}
sf_count_t w_write(const void*, sf_count_t, void*) { return 0; }
sf_count_t w_tell(void* user) { return static_cast<Watched*>(user)->pos; }

bool read_exact(int fd, int64_t at, void* buf, size_t n) {
    return pread(fd, buf, n, at) == static_cast<ssize_t>(n);
}

uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
int le16(const uint8_t* p) { return p[0] | p[1] << 8; }
uint32_t be24(const uint8_t* p) { return static_cast<uint32_t>(p[0] << 16 | p[1] << 8 | p[2]); }

bool write_all(int fd, const void* data, size_t n) {
    const char* p = static_cast<const char*>(data);
    while (n) {
        const ssize_t w = write(fd, p, n);
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// A FLAC file's metadata blocks, each with its 4-byte header, and where
// its frames start.
struct FlacBlock {
    int type;
    std::vector<uint8_t> bytes;  // header and body
};
bool read_flac_blocks(int fd, std::vector<FlacBlock>& blocks, int64_t& frames_at, std::string& error) {
    uint8_t head[4];
    if (!read_exact(fd, 0, head, 4) || std::memcmp(head, "fLaC", 4) != 0) {
        error = "not a FLAC stream (no 'fLaC' marker at the start)";
        return false;
    }
    int64_t at = 4;
    for (bool last = false; !last;) {
        if (!read_exact(fd, at, head, 4)) {
            error = "a metadata block's header is cut off";
            return false;
        }
        last = head[0] & 0x80;
        const uint32_t size = be24(head + 1);
        FlacBlock b{head[0] & 0x7F, std::vector<uint8_t>(4 + size)};
        if (!read_exact(fd, at, b.bytes.data(), b.bytes.size())) {
            error = "a metadata block is cut off";
            return false;
        }
        blocks.push_back(std::move(b));
        at += 4 + size;
    }
    frames_at = at;
    return true;
}

constexpr int kStreamInfo = 0, kSeekTable = 3;

}  // namespace

struct Reopened::Io {
    Watched w;
    SF_VIRTUAL_IO io{w_length, w_seek, w_read, w_write, w_tell};
};

Reopened::Reopened(int fd) : io_(new Io{Watched{fd}}) {
    file_ = sf_open_virtual(&io_->io, SFM_READ, &info_, &io_->w);
}

Reopened::~Reopened() {
    if (file_) sf_close(file_);
    delete io_;
}

bool find_data_offset(int fd, int64_t& offset, std::string& error) {
    Watched w{fd};
    SF_VIRTUAL_IO io{w_length, w_seek, w_read, w_write, w_tell};
    SF_INFO info{};
    SNDFILE* f = sf_open_virtual(&io, SFM_READ, &info, &w);
    if (!f) {
        error = std::string("cannot open it again: ") + sf_strerror(nullptr);
        return false;
    }
    // A few whole frames (raw reads take whole frames only).
    const sf_count_t want = static_cast<sf_count_t>(plain_bytes(info.format)) * info.channels * 4;
    std::vector<uint8_t> got(static_cast<size_t>(want)), file(got.size());
    sf_count_t n = 0;
    if (want > 0 && sf_seek(f, 0, SEEK_SET) == 0) {
        w.watch = true;
        n = sf_read_raw(f, got.data(), want);
    }
    sf_close(f);
    if (n <= 0 || w.first_read < 0 || !read_exact(fd, w.first_read, file.data(), static_cast<size_t>(n)) ||
        std::memcmp(got.data(), file.data(), static_cast<size_t>(n)) != 0) {
        error = "cannot tell where its samples start";
        return false;
    }
    offset = w.first_read;
    return true;
}

bool read_wav_layout(int fd, WavLayout& layout, std::string& error) {
    uint8_t h[12];
    if (!read_exact(fd, 0, h, 12) || std::memcmp(h, "RIFF", 4) != 0 || std::memcmp(h + 8, "WAVE", 4) != 0) {
        error = "not a RIFF WAVE file";
        return false;
    }
    struct stat st {};
    fstat(fd, &st);
    bool have_fmt = false;
    for (int64_t at = 12; at + 8 <= st.st_size;) {
        uint8_t c[8];
        read_exact(fd, at, c, 8);
        const int64_t size = le32(c + 4);
        if (std::memcmp(c, "fmt ", 4) == 0 && size >= 16) {
            std::vector<uint8_t> f(static_cast<size_t>(size));
            if (!read_exact(fd, at + 8, f.data(), f.size())) break;
            layout.format_tag = le16(&f[0]);
            layout.channels = le16(&f[2]);
            layout.block_align = le16(&f[12]);
            if (size >= 20) layout.samples_per_block = le16(&f[18]);
            if (layout.format_tag == 2 && size >= 22) {
                const int n = le16(&f[20]);
                for (int i = 0; i < 2 * n && 22 + 2 * i + 1 < size; ++i)
                    layout.coefs.push_back(static_cast<int16_t>(le16(&f[static_cast<size_t>(22 + 2 * i)])));
            }
            have_fmt = true;
        } else if (std::memcmp(c, "data", 4) == 0) {
            if (!have_fmt) break;
            layout.data_offset = at + 8;
            layout.data_size = std::min<int64_t>(size, st.st_size - layout.data_offset);
            return true;
        }
        at += 8 + size + (size & 1);
    }
    error = "no format chunk before the data chunk";
    return false;
}

bool splice_flac_metadata(int in_fd, int fresh_fd, int out_fd, bool& seek_table_dropped, std::string& error) {
    std::vector<FlacBlock> in_blocks, fresh_blocks;
    int64_t in_frames = 0, fresh_frames = 0;
    if (!read_flac_blocks(in_fd, in_blocks, in_frames, error)) return false;
    if (!read_flac_blocks(fresh_fd, fresh_blocks, fresh_frames, error) || fresh_blocks[0].type != kStreamInfo) {
        error = "the FLAC stream written: " + error;
        return false;
    }
    std::vector<FlacBlock> blocks{fresh_blocks[0]};
    seek_table_dropped = false;
    for (const FlacBlock& b : in_blocks) {
        if (b.type == kStreamInfo) continue;
        if (b.type == kSeekTable) {
            seek_table_dropped = true;
            continue;
        }
        blocks.push_back(b);
    }
    std::vector<uint8_t> out{'f', 'L', 'a', 'C'};
    for (size_t i = 0; i < blocks.size(); ++i) {
        blocks[i].bytes[0] = static_cast<uint8_t>(blocks[i].type | (i + 1 == blocks.size() ? 0x80 : 0));
        out.insert(out.end(), blocks[i].bytes.begin(), blocks[i].bytes.end());
    }
    if (!write_all(out_fd, out.data(), out.size())) {
        error = std::string("write error: ") + std::strerror(errno);
        return false;
    }
    std::vector<char> buf(1 << 16);
    for (int64_t at = fresh_frames;;) {
        const ssize_t n = pread(fresh_fd, buf.data(), buf.size(), at);
        if (n < 0) {
            error = std::string("cannot read the FLAC stream written: ") + std::strerror(errno);
            return false;
        }
        if (n == 0) return true;
        if (!write_all(out_fd, buf.data(), static_cast<size_t>(n))) {
            error = std::string("write error: ") + std::strerror(errno);
            return false;
        }
        at += n;
    }
}

}  // namespace karven::mask
