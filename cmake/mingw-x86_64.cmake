# SPDX-License-Identifier: MIT
# Cross build of the 64-bit Windows DLL (karven_rx.dll; karven.dll is a
# 32-bit DLL only, but builds here too) with mingw-w64, tested under 64-bit
# Wine (Debian: wine64):
#   cmake -S . -B build-win64 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64.cmake
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(KARVEN_MINGW_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)

# GCC keeps the Windows x64 stack 16-byte aligned only, yet would spill a
# 32-byte AVX register with an aligned move, which faults (none of the AVX2
# files spills one today): the assembler makes every aligned vector move an
# unaligned one, which costs nothing on aligned data on CPUs with AVX.
set(CMAKE_C_FLAGS_INIT "-Wa,-muse-unaligned-vector-move")
set(CMAKE_CXX_FLAGS_INIT "-Wa,-muse-unaligned-vector-move")
