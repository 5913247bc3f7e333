# SPDX-License-Identifier: MIT
# GoogleTest for cross builds, compiled from the Debian sources (package
# googletest): the installed libgtest is for the build machine.
set(KARVEN_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources for cross builds")
if(NOT EXISTS ${KARVEN_GOOGLETEST_SOURCE}/googletest/CMakeLists.txt)
  message(FATAL_ERROR "no GoogleTest sources in ${KARVEN_GOOGLETEST_SOURCE} (install googletest)")
endif()
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${KARVEN_GOOGLETEST_SOURCE}/googletest ${CMAKE_CURRENT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
if(WIN32)
  # M_PI, which the Windows headers hide in strict C and C++, for every test
  # program: they all link gtest_main.
  target_compile_definitions(gtest_main INTERFACE _USE_MATH_DEFINES)
endif()
# Test discovery runs the programs under the emulator (Wine, qemu): at ctest
# time, not at build time.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
