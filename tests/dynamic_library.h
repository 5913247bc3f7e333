// SPDX-License-Identifier: MIT
// Loading the library the way a host does: dlopen on Linux, LoadLibrary on
// Windows.  The entry-point tests use this so they run on both.
#ifndef KARVEN_TESTS_DYNAMIC_LIBRARY_H
#define KARVEN_TESTS_DYNAMIC_LIBRARY_H

#include <cstring>
#include <string>

#include "karven_exports.h"  // made from the export table

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace dynlib {

#if defined(_WIN32)

using handle = HMODULE;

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

// The name under which the library exports the item GCC calls gcc_symbol:
// the native compiler's decoration in the DLL, the GCC name itself in ELF.
inline const char* export_name(const char* gcc_symbol) {
    for (const karven_exports::Export& e : karven_exports::kExports) {
        if (std::strcmp(e.gcc_symbol, gcc_symbol) == 0) {
#if defined(_WIN32)
            return e.windows_name;
#else
            return e.gcc_symbol;
#endif
        }
    }
    return nullptr;
}

}  // namespace dynlib

#endif  // KARVEN_TESTS_DYNAMIC_LIBRARY_H
