// SPDX-License-Identifier: MIT
// Preloaded into a tool by its tests (LD_PRELOAD): fstat fails with EIO on
// every descriptor but stdin, stdout and stderr, as on a file system that
// has gone away under an open file.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <sys/stat.h>

typedef int (*fstat_fn)(int, struct stat*);

int fstat(int fd, struct stat* st) {
    if (fd > 2) {
        errno = EIO;
        return -1;
    }
    static fstat_fn real;
    if (!real) real = (fstat_fn)dlsym(RTLD_NEXT, "fstat");
    return real(fd, st);
}

int fstat64(int fd, struct stat64* st) {
    if (fd > 2) {
        errno = EIO;
        return -1;
    }
    typedef int (*fstat64_fn)(int, struct stat64*);
    static fstat64_fn real;
    if (!real) real = (fstat64_fn)dlsym(RTLD_NEXT, "fstat64");
    return real(fd, st);
}
