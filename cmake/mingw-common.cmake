# SPDX-License-Identifier: MIT
# What the mingw-w64 toolchain files share (cmake/mingw-i686.cmake,
# cmake/mingw-x86_64.cmake), after they set KARVEN_MINGW_TRIPLE.
# The -posix compilers: GoogleTest needs their std::thread and std::mutex.
set(CMAKE_SYSTEM_NAME Windows)

find_program(CMAKE_C_COMPILER NAMES ${KARVEN_MINGW_TRIPLE}-gcc-posix REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${KARVEN_MINGW_TRIPLE}-g++-posix REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${KARVEN_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${KARVEN_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config finds the target's libraries only, not the build machine's.
set(ENV{PKG_CONFIG_LIBDIR} /usr/${KARVEN_MINGW_TRIPLE}/lib/pkgconfig)

# No libgcc, libstdc++ or winpthread DLLs beside ours or the test programs.
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Test programs run under Wine, with a quiet prefix of the build's own
# (scripts/test gives both Windows builds one, for one wineserver).
find_program(KARVEN_WINE NAMES wine REQUIRED)
set(KARVEN_WINEPREFIX "${CMAKE_BINARY_DIR}/wine-prefix" CACHE PATH "Wine prefix for the tests")
set(CMAKE_CROSSCOMPILING_EMULATOR
    /usr/bin/env WINEPREFIX=${KARVEN_WINEPREFIX} WINEDEBUG=-all
    WINEDLLOVERRIDES=mscoree,mshtml= ${KARVEN_WINE})
