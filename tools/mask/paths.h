// SPDX-License-Identifier: MIT
// Where karven-mask's output goes, and how it gets there without a moment
// in which OUT is neither the old file nor the complete new one.
//
// OUT is followed through its symbolic links to the file they lead to (the
// target): the masked copy is written to a temporary file beside the
// target and renamed over it, so a link stays a link and its target gets
// the masked data.  A target with more than one name (hard links) cannot be
// replaced by rename without leaving its other names on the old data: it
// is then overwritten in place from the complete temporary copy.
//
// Temporary files are named .karven-mask-HOST-PID-XXXXXX.tmp, so that
// karven-mask can tell its own from anything else and remove those a
// killed run left behind.
#ifndef KARVEN_TOOLS_MASK_PATHS_H
#define KARVEN_TOOLS_MASK_PATHS_H

#include <sys/stat.h>

#include <string>

namespace karven::mask {

struct Target {
    std::string path;   // the file OUT leads to (OUT itself if it is no link)
    bool exists = false;
    struct stat st {};  // the target's, when it exists
};

// Follows name's symbolic links (a dangling one too: its target is
// created).  False, with a reason, if the links loop or a component is no
// directory.
bool resolve_target(const std::string& name, Target& target, std::string& error);

// Whether two names are the same file: by device and inode when both
// exist, else by their resolved paths.
bool same_file(const std::string& a, const std::string& b);

// The directory part of a path ("." for a bare name).
std::string directory_of(const std::string& path);

// A temporary file beside a target, removed on destruction unless kept or
// installed, and on SIGINT, SIGTERM or SIGHUP.  One at a time.
class TempFile {
public:
    TempFile() = default;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() { remove(); }

    // Creates it in dir, mode 0600.
    bool create(const std::string& dir, std::string& error);
    int fd() const { return fd_; }
    const std::string& path() const { return path_; }
    // Closes and unlinks it (if still there).
    void remove();
    // Leaves the file where it is: it holds data the user needs.
    void keep();

    // Gives the temporary the mode, owner, group, extended attributes and
    // ACLs of the existing target, or, for a new one, the mode files get
    // under the umask.
    bool take_attributes(const Target& target, std::string& error);

    // Flushes the temporary to disk and puts it in the target's place: by
    // rename, or, for a target with several names (hard_links), by writing
    // its bytes over the target's.  On an error half way through an
    // overwrite the temporary is kept, and the error says where it is.
    bool install(const Target& target, bool hard_links, std::string& error);

private:
    int fd_ = -1;
    std::string path_;
};

// A file in dir without a name (open, read and write): scratch space that
// nothing can leave behind.  -1, with a reason, on failure.
int anonymous_file(const std::string& dir, std::string& error);

// Removes the temporaries that karven-mask runs left in dir: only names of
// its own pattern, only regular files owned by this user, and only if the
// run that made them is gone (same host, no such process) or they have not
// been written to for a day.  Returns how many were removed.
int remove_stale_temporaries(const std::string& dir);

// The pattern's prefix, for tests and messages.
constexpr const char* kTempPrefix = ".karven-mask-";

}  // namespace karven::mask

#endif  // KARVEN_TOOLS_MASK_PATHS_H
