// SPDX-License-Identifier: MIT
// Loading the library the way a host does: dlopen on Linux, LoadLibrary on
// Windows.  The entry-point tests use this so they run on both.
#ifndef KARVEN_TESTS_DYNAMIC_LIBRARY_H
#define KARVEN_TESTS_DYNAMIC_LIBRARY_H

#include <string>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace dynlib {

#if defined(_WIN32)

using handle = HMODULE;

// The variable's export name: decorated as the native C++ compiler does.
constexpr const char* kNKarvenExport = "?nKARVEN@@3HA";

inline handle open(const char* path) { return LoadLibraryA(path); }
inline void* symbol(handle h, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(h, name));
}
inline bool close(handle h) { return FreeLibrary(h) != 0; }
// Whether the loader still has the library mapped.
inline bool resident(const char* path) { return GetModuleHandleA(path) != nullptr; }
inline std::string last_error() { return "Windows error " + std::to_string(GetLastError()); }

#else

using handle = void*;

constexpr const char* kNKarvenExport = "nKARVEN";

inline handle open(const char* path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }
inline void* symbol(handle h, const char* name) { return dlsym(h, name); }
inline bool close(handle h) { return dlclose(h) == 0; }
inline bool resident(const char* path) {
    void* still = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
    if (still) dlclose(still);
    return still != nullptr;
}
inline std::string last_error() {
    const char* e = dlerror();
    return e ? e : "no error text";
}

#endif

}  // namespace dynlib

#endif  // KARVEN_TESTS_DYNAMIC_LIBRARY_H
