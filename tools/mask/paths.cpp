// SPDX-License-Identifier: MIT
#include "paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

namespace karven::mask {

namespace {

// The temporary's name, for the signal handler (which may not allocate).
volatile sig_atomic_t g_live = 0;
char g_signal_copy[PATH_MAX + 1];

void on_signal(int sig) {
    if (g_live) unlink(g_signal_copy);
    signal(sig, SIG_DFL);
    raise(sig);
}

std::string errno_text() { return std::strerror(errno); }

// This host's name as it goes into temporary names: letters, digits and
// '-' only, at most 32 of them.
std::string host_tag() {
    char buf[256] = {0};
    if (gethostname(buf, sizeof buf - 1) != 0) return "host";
    std::string tag;
    for (const char* p = buf; *p && tag.size() < 32; ++p) {
        const char c = *p;
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        tag += ok ? c : '-';
    }
    return tag.empty() ? "host" : tag;
}

// The name's canonical path: its links followed and its directory resolved.
std::string canonical(const std::string& name) {
    Target t;
    std::string error;
    const std::string path = resolve_target(name, t, error) ? t.path : name;
    const size_t slash = path.find_last_of('/');
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    char* dir = realpath(directory_of(path).c_str(), nullptr);
    if (!dir) return path;
    std::string r = std::string(dir) + "/" + base;
    std::free(dir);
    return r;
}

// The extended attributes of a file (ACLs are among them, as
// system.posix_acl_access), name and value.
bool list_attributes(const std::string& path, std::vector<std::pair<std::string, std::string>>& out,
                     std::string& error) {
    ssize_t n = listxattr(path.c_str(), nullptr, 0);
    if (n < 0) {
        if (errno == ENOTSUP) return true;
        error = "cannot list its extended attributes: " + errno_text();
        return false;
    }
    std::vector<char> names(static_cast<size_t>(n) + 1);
    n = listxattr(path.c_str(), names.data(), names.size());
    if (n < 0) {
        error = "cannot list its extended attributes: " + errno_text();
        return false;
    }
    for (const char* p = names.data(); p < names.data() + n; p += std::strlen(p) + 1) {
        ssize_t size = getxattr(path.c_str(), p, nullptr, 0);
        std::vector<char> value(size > 0 ? static_cast<size_t>(size) : 1);
        if (size >= 0) size = getxattr(path.c_str(), p, value.data(), value.size());
        if (size < 0) {
            error = std::string("cannot read its extended attribute ") + p + ": " + errno_text();
            return false;
        }
        out.emplace_back(p, std::string(value.data(), static_cast<size_t>(size)));
    }
    return true;
}

}  // namespace

std::string directory_of(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool resolve_target(const std::string& name, Target& target, std::string& error) {
    std::string p = name;
    for (int hops = 0;; ++hops) {
        struct stat ls {};
        if (lstat(p.c_str(), &ls) != 0) {
            if (errno != ENOENT) {
                error = errno_text();
                return false;
            }
            target.path = p;
            target.exists = false;
            return true;
        }
        if (!S_ISLNK(ls.st_mode)) {
            target.path = p;
            target.exists = true;
            target.st = ls;
            return true;
        }
        if (hops == 40) {
            error = "too many levels of symbolic links";
            return false;
        }
        std::vector<char> buf(static_cast<size_t>(ls.st_size > 0 ? ls.st_size : PATH_MAX) + 1);
        const ssize_t n = readlink(p.c_str(), buf.data(), buf.size() - 1);
        if (n < 0) {
            error = "cannot read the link: " + errno_text();
            return false;
        }
        const std::string link(buf.data(), static_cast<size_t>(n));
        p = link[0] == '/' ? link : directory_of(p) + "/" + link;
    }
}

bool same_file(const std::string& a, const std::string& b) {
    struct stat x {}, y {};
    if (stat(a.c_str(), &x) == 0 && stat(b.c_str(), &y) == 0) return x.st_dev == y.st_dev && x.st_ino == y.st_ino;
    return canonical(a) == canonical(b);
}

bool TempFile::create(const std::string& dir, std::string& error) {
    std::string name = dir + "/" + kTempPrefix + host_tag() + "-" + std::to_string(getpid()) + "-XXXXXX.tmp";
    if (name.size() > PATH_MAX) {
        error = "path too long";
        return false;
    }
    std::vector<char> buf(name.begin(), name.end());
    buf.push_back(0);
    // The handler removes whatever name the copy holds once g_live is set:
    // set it only once the file exists under that name.
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) std::signal(sig, on_signal);
    fd_ = mkstemps(buf.data(), 4);
    if (fd_ < 0) {
        error = "cannot create a file beside it: " + errno_text();
        return false;
    }
    path_ = buf.data();
    std::memcpy(g_signal_copy, buf.data(), buf.size());
    g_live = 1;
    return true;
}

void TempFile::remove() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    if (!path_.empty()) {
        g_live = 0;
        unlink(path_.c_str());
        path_.clear();
    }
}

void TempFile::keep() {
    g_live = 0;
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    path_.clear();
}

bool TempFile::take_attributes(const Target& target, std::string& error) {
    if (!target.exists) {
        const mode_t mask = umask(0);
        umask(mask);
        if (fchmod(fd_, 0666 & ~mask) != 0) {
            error = "cannot set the mode of the new file: " + errno_text();
            return false;
        }
        return true;
    }
    struct stat now {};
    fstat(fd_, &now);
    // chown first: it clears the set-user-ID and set-group-ID bits, which
    // the mode then brings back.
    if ((now.st_uid != target.st.st_uid || now.st_gid != target.st.st_gid) &&
        fchown(fd_, target.st.st_uid, target.st.st_gid) != 0) {
        error = "cannot keep its owner and group (" + std::to_string(target.st.st_uid) + ":" +
                std::to_string(target.st.st_gid) + "): " + errno_text();
        return false;
    }
    if (fchmod(fd_, target.st.st_mode & 07777) != 0) {
        error = "cannot keep its mode: " + errno_text();
        return false;
    }
    std::vector<std::pair<std::string, std::string>> attrs;
    if (!list_attributes(target.path, attrs, error)) return false;
    for (const auto& [name, value] : attrs) {
        // Some (a security label) the new file has already: leave equal ones be.
        std::vector<char> have(value.size() + 1);
        const ssize_t n = fgetxattr(fd_, name.c_str(), have.data(), have.size());
        if (n == static_cast<ssize_t>(value.size()) && std::memcmp(have.data(), value.data(), value.size()) == 0)
            continue;
        if (fsetxattr(fd_, name.c_str(), value.data(), value.size(), 0) != 0) {
            error = "cannot keep its extended attribute " + name + ": " + errno_text();
            return false;
        }
    }
    return true;
}

bool TempFile::install(const Target& target, bool hard_links, std::string& error) {
    if (fsync(fd_) != 0) {
        error = "write error: " + errno_text();
        return false;
    }
    if (!(target.exists && hard_links && target.st.st_nlink > 1)) {
        if (rename(path_.c_str(), target.path.c_str()) != 0) {
            error = "cannot rename into place: " + errno_text();
            return false;
        }
        g_live = 0;
        path_.clear();
        close(fd_);
        fd_ = -1;
        const int dir = open(directory_of(target.path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            fsync(dir);
            close(dir);
        }
        return true;
    }
    // Every name of the target must see the masked data: the same inode is
    // overwritten, from the temporary, which stays until that is done.
    const int out = open(target.path.c_str(), O_WRONLY | O_CLOEXEC);
    if (out < 0) {
        error = "cannot open it to overwrite: " + errno_text();
        return false;
    }
    bool started = false;
    std::vector<char> buf(1 << 16);
    off_t size = 0;
    const auto broken = [&](const std::string& what) {
        close(out);
        if (!started) {
            error = what;
            return false;
        }
        error = what + "; it is partly overwritten, and the complete masked copy is kept in " + path_;
        keep();
        return false;
    };
    if (lseek(fd_, 0, SEEK_SET) != 0) return broken("cannot read the temporary copy: " + errno_text());
    for (;;) {
        const ssize_t n = read(fd_, buf.data(), buf.size());
        if (n < 0) return broken("cannot read the temporary copy: " + errno_text());
        if (n == 0) break;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = pwrite(out, buf.data() + done, static_cast<size_t>(n - done), size + done);
            if (w < 0) return broken("write error: " + errno_text());
            started = true;
            done += w;
        }
        size += n;
    }
    if (ftruncate(out, size) != 0) return broken("cannot set its length: " + errno_text());
    if (fsync(out) != 0) return broken("write error: " + errno_text());
    if (close(out) != 0) {
        error = "write error on close: " + errno_text() + "; the complete masked copy is kept in " + path_;
        keep();
        return false;
    }
    remove();
    return true;
}

int anonymous_file(const std::string& dir, std::string& error) {
    int fd = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    // No O_TMPFILE on this file system: a name of the pattern, gone at once.
    std::string name = dir + "/" + kTempPrefix + host_tag() + "-" + std::to_string(getpid()) + "-XXXXXX.tmp";
    std::vector<char> buf(name.begin(), name.end());
    buf.push_back(0);
    fd = mkstemps(buf.data(), 4);
    if (fd < 0) {
        error = "cannot create a scratch file beside it: " + errno_text();
        return -1;
    }
    unlink(buf.data());
    return fd;
}

int remove_stale_temporaries(const std::string& dir) {
    DIR* d = opendir(dir.c_str());
    if (!d) return 0;
    const std::string host = host_tag();
    const std::string prefix = kTempPrefix;
    const time_t now = std::time(nullptr);
    int removed = 0;
    while (const dirent* e = readdir(d)) {
        // .karven-mask-HOST-PID-XXXXXX.tmp, read from the end (HOST may hold '-').
        const std::string name = e->d_name;
        if (name.size() < prefix.size() + 1 + 1 + 1 + 6 + 4 || name.compare(0, prefix.size(), prefix) != 0 ||
            name.compare(name.size() - 4, 4, ".tmp") != 0)
            continue;
        const std::string middle = name.substr(prefix.size(), name.size() - prefix.size() - 4);
        if (middle.size() < 8 || middle[middle.size() - 7] != '-') continue;
        const std::string head = middle.substr(0, middle.size() - 7);  // HOST-PID
        const size_t dash = head.find_last_of('-');
        if (dash == std::string::npos || dash == 0 || dash + 1 == head.size()) continue;
        const std::string pid_text = head.substr(dash + 1);
        if (pid_text.find_first_not_of("0123456789") != std::string::npos || pid_text.size() > 9) continue;
        const pid_t pid = static_cast<pid_t>(std::atol(pid_text.c_str()));
        struct stat st {};
        if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
            st.st_uid != geteuid())
            continue;
        const bool gone = head.substr(0, dash) == host && pid != getpid() && kill(pid, 0) != 0 && errno == ESRCH;
        const bool old = now - st.st_mtime > 24 * 3600;
        if ((gone || old) && unlinkat(dirfd(d), e->d_name, 0) == 0) ++removed;
    }
    closedir(d);
    return removed;
}

}  // namespace karven::mask
