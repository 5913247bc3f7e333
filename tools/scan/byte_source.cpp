// SPDX-License-Identifier: MIT
#include "byte_source.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "stream_header.h"  // sniff_source, for open_named

namespace karven::scan {

namespace {
std::atomic<int> g_stop{0};
}

void request_stop(int signal_number) { g_stop.store(signal_number, std::memory_order_relaxed); }
int stop_requested() { return g_stop.load(std::memory_order_relaxed); }

ByteSource ByteSource::from_fd(int fd) {
    ByteSource s;
    s.fd_ = fd;
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode)) s.fifo_ = true;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        const off_t here = lseek(fd, 0, SEEK_CUR);
        if (here >= 0) {
            s.seekable_ = true;
            s.size_ = static_cast<uint64_t>(st.st_size);
            s.pos_ = static_cast<uint64_t>(here);
        }
    }
    return s;
}

ByteSource ByteSource::from_memory(const uint8_t* data, size_t size) {
    ByteSource s;
    s.data_ = data;
    s.size_ = size;
    s.seekable_ = true;
    return s;
}

size_t ByteSource::read_fd(void* buf, size_t n) {
    for (;;) {
        if (stop_requested()) {
            // What a pipe already holds was sent before the stop: take it,
            // without waiting for more.
            pollfd p{fd_, POLLIN, 0};
            if (fifo_ && poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
                const ssize_t r = ::read(fd_, buf, n);
                if (r > 0) return static_cast<size_t>(r);
            }
            interrupted_ = true;
            return 0;
        }
        const ssize_t r = ::read(fd_, buf, n);
        if (r >= 0) return static_cast<size_t>(r);
        if (errno == EINTR) continue;  // a stop request is seen at the top
        io_error_ = std::strerror(errno);
        return 0;
    }
}

size_t ByteSource::read_some(void* buf, size_t n) {
    if (n == 0) return 0;
    size_t got;
    if (!pending_.empty()) {
        got = std::min(n, pending_.size());
        std::memcpy(buf, pending_.data(), got);
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(got));
    } else if (data_) {
        got = pos_ >= size_ ? 0 : static_cast<size_t>(std::min<uint64_t>(n, size_ - pos_));
        if (got) std::memcpy(buf, data_ + pos_, got);
    } else {
        got = read_fd(buf, n);
    }
    pos_ += got;
    consumed_ = std::max(consumed_, pos_);
    return got;
}

size_t ByteSource::peek(uint64_t offset, void* buf, size_t n) {
    if (data_) {
        const uint64_t at = pos_ + offset;
        if (at >= size_) return 0;
        n = static_cast<size_t>(std::min<uint64_t>(n, size_ - at));
        std::memcpy(buf, data_ + at, n);
        return n;
    }
    if (seekable_) {
        const ssize_t r = pread(fd_, buf, n, static_cast<off_t>(pos_ + offset));
        return r > 0 ? static_cast<size_t>(r) : 0;
    }
    // A pipe: what it delivers is kept until it is read.
    const uint64_t want = offset + n;
    uint8_t chunk[65536];
    while (pending_.size() < want && !at_eof_) {
        const size_t r = read_fd(chunk, std::min<uint64_t>(sizeof chunk, want - pending_.size()));
        if (r == 0) at_eof_ = true;
        pending_.insert(pending_.end(), chunk, chunk + r);
    }
    if (offset >= pending_.size()) return 0;
    n = static_cast<size_t>(std::min<uint64_t>(n, pending_.size() - offset));
    std::memcpy(buf, pending_.data() + offset, n);
    return n;
}

uint64_t ByteSource::skip(uint64_t n) {
    uint8_t scratch[65536];
    uint64_t done = 0;
    while (done < n) {
        const size_t r = read_some(scratch, static_cast<size_t>(std::min<uint64_t>(sizeof scratch, n - done)));
        if (r == 0) break;
        done += r;
    }
    return done;
}

bool ByteSource::seek(uint64_t to) {
    if (!seekable_) return false;
    if (fd_ >= 0 && lseek(fd_, static_cast<off_t>(to), SEEK_SET) < 0) return false;
    pos_ = to;
    return true;
}

int spool_to_temp(ByteSource& source, uint64_t cap, std::string& error) {
    const char* dir = std::getenv("TMPDIR");
    std::string path = std::string(dir && *dir ? dir : "/tmp") + "/karven-scan.XXXXXX";
    const int out = mkostemp(&path[0], O_CLOEXEC);
    if (out < 0) {
        error = "cannot make a temporary file in " + path.substr(0, path.rfind('/')) + ": " + std::strerror(errno);
        return -1;
    }
    unlink(path.c_str());  // the file lives on while out is open
    char buf[65536];
    uint64_t total = 0;
    for (;;) {
        const size_t n = source.read_some(buf, sizeof buf);
        if (n == 0) break;
        total += n;
        if (total > cap) {
            error = "more than " + std::to_string(cap >> 20) + " MiB arrived through a pipe: too much to hold in a "
                    "temporary file for decoding (give the file itself, or raw samples with --raw-format)";
            close(out);
            return -1;
        }
        for (size_t done = 0; done < n;) {
            const ssize_t w = ::write(out, buf + done, n - done);
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) {
                error = std::string("temporary file: ") + std::strerror(errno);
                close(out);
                return -1;
            }
            done += static_cast<size_t>(w);
        }
    }
    if (!source.io_error().empty()) {
        error = "read error: " + source.io_error();
        close(out);
        return -1;
    }
    if (lseek(out, 0, SEEK_SET) != 0) {
        error = std::string("temporary file: ") + std::strerror(errno);
        close(out);
        return -1;
    }
    return out;
}

bool open_checked(const char* name, int& fd, std::string& error, int& os_error) {
    os_error = 0;
    // A named pipe's open waits for a writer; a signal ends the wait (EINTR),
    // which is a stop only when a stop was asked for.
    do fd = open(name, O_RDONLY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR && !stop_requested());
    if (fd < 0) {
        os_error = errno;
        error = std::strerror(errno);
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        os_error = errno;
        close(fd);
        fd = -1;
        error = std::string("cannot stat: ") + std::strerror(os_error);
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        close(fd);
        fd = -1;
        os_error = EISDIR;
        error = "is a directory";
        return false;
    }
    if (S_ISREG(st.st_mode) && st.st_size == 0) {
        close(fd);
        fd = -1;
        error = "empty file";
        return false;
    }
    return true;
}

bool open_named(const char* name, NamedInput& in, std::string& error, int& os_error) {
    int fd;
    if (!open_checked(name, fd, error, os_error)) return false;
    ByteSource src = ByteSource::from_fd(fd);
    if (!src.seekable()) {
        // As karven-scan does: a device or pipe of no known container is
        // refused before anything is spooled (/dev/zero would fill the cap).
        if (sniff_source(src) == Container::none) {
            close(fd);
            error = unrecognised_on_a_pipe();
            return false;
        }
        const int spool = spool_to_temp(src, kSpoolCap, error);
        close(fd);
        if (spool < 0) return false;
        fd = spool;
        src = ByteSource::from_fd(fd);
    }
    in.fd = fd;
    in.source = src;
    return true;
}

}  // namespace karven::scan
