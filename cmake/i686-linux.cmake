# SPDX-License-Identifier: MIT
# 32-bit x86 Linux with x87 floating point:
#   cmake -S . -B build-i686 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/i686-linux.cmake
# Debian: g++-i686-linux-gnu, googletest (sources).  The
# cross compiler rather than gcc-multilib, which Debian will not install
# beside the aarch64 cross compiler.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(KARVEN_CROSS_TRIPLE i686-linux-gnu)
find_program(CMAKE_C_COMPILER NAMES ${KARVEN_CROSS_TRIPLE}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${KARVEN_CROSS_TRIPLE}-g++ REQUIRED)
# x87 arithmetic: the coefficients must come out the same with its extended
# precision as with SSE2 doubles.
set(CMAKE_C_FLAGS_INIT "-march=i686 -mfpmath=387")
set(CMAKE_CXX_FLAGS_INIT "-march=i686 -mfpmath=387")

set(CMAKE_FIND_ROOT_PATH /usr/${KARVEN_CROSS_TRIPLE} /usr/lib/${KARVEN_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${KARVEN_CROSS_TRIPLE}/pkgconfig)

# An x86-64 machine runs i686 programs itself, through the target's own
# dynamic loader and libraries; elsewhere qemu-user does.  (qemu-i386 also
# runs them, but livelocks in programs whose threads contend.)
if(CMAKE_HOST_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64")
  set(CMAKE_CROSSCOMPILING_EMULATOR /usr/${KARVEN_CROSS_TRIPLE}/lib/ld-linux.so.2
      --library-path /usr/${KARVEN_CROSS_TRIPLE}/lib)
else()
  find_program(KARVEN_QEMU NAMES qemu-i386-static qemu-i386 REQUIRED)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KARVEN_QEMU} -L /usr/${KARVEN_CROSS_TRIPLE})
endif()
