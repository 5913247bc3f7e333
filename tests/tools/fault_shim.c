// SPDX-License-Identifier: MIT
// Preloaded into a tool by its tests (LD_PRELOAD) to make one system call
// fail, chosen by KARVEN_FAULT:
//   fstat    fstat fails with EIO on every descriptor but stdin, stdout and
//            stderr, as on a file system that has gone away under an open file;
//   tmpfile  open with O_TMPFILE fails with EOPNOTSUPP, as on a file system
//            without unnamed files.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

static int fault(const char* name) {
    const char* f = getenv("KARVEN_FAULT");
    return f && strcmp(f, name) == 0;
}

static void* next(const char* symbol) { return dlsym(RTLD_NEXT, symbol); }

int fstat(int fd, struct stat* st) {
    if (fd > 2 && fault("fstat")) {
        errno = EIO;
        return -1;
    }
    return ((int (*)(int, struct stat*))next("fstat"))(fd, st);
}

int fstat64(int fd, struct stat64* st) {
    if (fd > 2 && fault("fstat")) {
        errno = EIO;
        return -1;
    }
    return ((int (*)(int, struct stat64*))next("fstat64"))(fd, st);
}

// open's mode argument is there only with O_CREAT or O_TMPFILE.
#define OPEN_SHIM(name)                                                      \
    int name(const char* path, int flags, ...) {                             \
        mode_t mode = 0;                                                     \
        if (flags & (O_CREAT | __O_TMPFILE)) {                               \
            va_list ap;                                                      \
            va_start(ap, flags);                                             \
            mode = va_arg(ap, mode_t);                                       \
            va_end(ap);                                                      \
        }                                                                    \
        if ((flags & O_TMPFILE) == O_TMPFILE && fault("tmpfile")) {          \
            errno = EOPNOTSUPP;                                              \
            return -1;                                                       \
        }                                                                    \
        return ((int (*)(const char*, int, ...))next(#name))(path, flags, mode); \
    }
OPEN_SHIM(open)
OPEN_SHIM(open64)
