#!/bin/bash
# SPDX-License-Identifier: MIT
# The library builds alone:
#   run.sh alone SOURCE_DIR CXX        karven configured as the top-level
#       project with GoogleTest and pkg-config hidden, as on a machine with
#       only a compiler and CMake: the library builds, the parts that need
#       more turn themselves off.
#   run.sh subproject SOURCE_DIR CXX   a project that adds karven with
#       add_subdirectory gets the libraries, and no programs or tests.
set -euo pipefail
mode=$1 src=$2 cxx=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "$mode: $*" >&2; exit 1; }

case "$mode" in
alone)
    cmake -S "$src" -B "$work/b" -DCMAKE_CXX_COMPILER="$cxx" \
          -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_PkgConfig=ON \
          >"$work/configure.log" 2>&1 || { cat "$work/configure.log" >&2; fail "configure failed"; }
    cmake --build "$work/b" -j4 >"$work/build.log" 2>&1 || { cat "$work/build.log" >&2; fail "build failed"; }
    [ -n "$(find "$work/b" -name 'libkarven.so*' -print -quit)" ] || fail "no libkarven.so built"
    # The parts that need the hidden packages turn themselves off, saying so.
    for part in TESTS TOOLS; do
        grep -q "KARVEN_BUILD_$part is OFF" "$work/configure.log" || fail "KARVEN_BUILD_$part was not turned off"
    done
    [ ! -e "$work/b/tests" ] && [ ! -e "$work/b/tools" ] || fail "tests or tools configured without their packages"
    ;;
subproject)
    cmake -S "$src/tests/subproject" -B "$work/b" -DCMAKE_CXX_COMPILER="$cxx" -DKARVEN_SOURCE_DIR="$src" \
          >"$work/configure.log" 2>&1 || { cat "$work/configure.log" >&2; fail "configure failed"; }
    cmake --build "$work/b" -j4 >"$work/build.log" 2>&1 || { cat "$work/build.log" >&2; fail "build failed"; }
    (cd "$work/b" && ctest --output-on-failure >"$work/ctest.log" 2>&1) || { cat "$work/ctest.log" >&2; fail "consumer failed"; }
    grep -q "100% tests passed, 0 tests failed out of 1" "$work/ctest.log" || { cat "$work/ctest.log" >&2; fail "expected the consumer's one test"; }
    ;;
*) fail "unknown mode (alone or subproject)" ;;
esac
echo "$mode: ok"
