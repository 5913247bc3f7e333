# SPDX-License-Identifier: MIT
# GoogleTest for the cross build, compiled from the Debian sources
# (package googletest): the installed libgtest is for the build machine.
set(KARVEN_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources for cross builds")
if(NOT EXISTS ${KARVEN_GOOGLETEST_SOURCE}/googletest/CMakeLists.txt)
  message(FATAL_ERROR "no GoogleTest sources in ${KARVEN_GOOGLETEST_SOURCE} (install googletest)")
endif()
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${KARVEN_GOOGLETEST_SOURCE}/googletest ${CMAKE_CURRENT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
# Test discovery runs the programs under Wine: at ctest time, not at build time.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
