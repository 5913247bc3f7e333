# SPDX-License-Identifier: MIT
# KARVEN_M32_FLAGS: compile flags for a 32-bit x86 test program on an x86-64
# host, or empty when the compiler cannot build one (Debian: g++-12-multilib).
# Debian's gcc-multilib, which links /usr/include/asm to the host's asm
# headers, cannot be installed beside a cross compiler; without it a folder
# of our own holds that link.
set(KARVEN_M32_FLAGS "")
if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64" AND NOT CMAKE_CROSSCOMPILING AND NOT KARVEN_SANITIZE
   AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  include(CheckCXXSourceCompiles)
  set(_m32_asm ${CMAKE_CURRENT_BINARY_DIR}/m32-include)
  if(NOT EXISTS /usr/include/asm AND EXISTS /usr/include/x86_64-linux-gnu/asm)
    file(MAKE_DIRECTORY ${_m32_asm})
    file(CREATE_LINK /usr/include/x86_64-linux-gnu/asm ${_m32_asm}/asm SYMBOLIC)
    set(_m32_flags -m32 -isystem ${_m32_asm})
  else()
    set(_m32_flags -m32)
  endif()
  string(REPLACE ";" " " CMAKE_REQUIRED_FLAGS "${_m32_flags}")
  set(CMAKE_REQUIRED_LINK_OPTIONS -m32)
  check_cxx_source_compiles("#include <cerrno>\n#include <string>\nint main() { return sizeof(long) == 4 ? errno : 1; }"
                            KARVEN_CAN_BUILD_M32)
  unset(CMAKE_REQUIRED_FLAGS)
  unset(CMAKE_REQUIRED_LINK_OPTIONS)
  if(KARVEN_CAN_BUILD_M32)
    set(KARVEN_M32_FLAGS ${_m32_flags})
  else()
    message(STATUS "No 32-bit x86 test programs: the compiler cannot build them (Debian: g++-12-multilib)")
  endif()
endif()
