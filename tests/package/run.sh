#!/bin/bash
# SPDX-License-Identifier: MIT
# Installs the build into a scratch prefix and builds consumers against it:
# through find_package(karven) and through pkg-config.  With --deb, also
# builds the Debian package and checks its contents; as root, installs it
# with dpkg, builds a consumer against the system copy and removes it again.
#   run.sh BUILD_DIR SOURCE_DIR [--deb]
set -euo pipefail
build=$1 src=$2 deb=${3:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "package test: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$work/prefix" >/dev/null
for f in include/karven.h include/karven_rx.h; do [ -f "$work/prefix/$f" ] || fail "missing $f"; done
if [ -x "$build/tools/karven-scan" ]; then
    for t in karven-scan karven-gen; do
        [ -x "$work/prefix/bin/$t" ] || fail "$t not installed"
        "$work/prefix/bin/$t" --version >/dev/null || fail "installed $t does not run"
    done
fi
lib=$(find "$work/prefix" -name 'libkarven.so.1' -print -quit)
[ -n "$lib" ] || fail "libkarven.so.1 not installed"
libdir=$(dirname "$lib")
[ -L "$libdir/libkarven.so" ] || fail "libkarven.so link missing"
[ -L "$libdir/libkarven.so.1" ] || fail "libkarven.so.1 should be a link to the versioned file"

# find_package
cmake -S "$src/tests/package" -B "$work/cmake-consumer" -DCMAKE_PREFIX_PATH="$work/prefix" \
      -DCONSUMER_SOURCE_DIR="$src/tests" >/dev/null
cmake --build "$work/cmake-consumer" >/dev/null
"$work/cmake-consumer/consumer_c"
"$work/cmake-consumer/consumer_cxx"
"$work/cmake-consumer/consumer_rx" >/dev/null

# pkg-config, from the installed .pc only
export PKG_CONFIG_PATH="$libdir/pkgconfig"
[ "$(pkg-config --modversion karven)" = "$(sed -n 's/^#define KARVEN_VERSION "\(.*\)"/\1/p' "$src/include/karven.h")" ] \
    || fail "pkg-config version differs from the header"
cc -std=c99 -Wall -Wextra -Werror -pedantic -o "$work/pc-consumer" "$src/tests/c_consumer.c" \
   $(pkg-config --cflags --libs karven) -lm
LD_LIBRARY_PATH="$libdir" "$work/pc-consumer"
[ "$(pkg-config --modversion karven-rx)" = "$(sed -n 's/^#define KARVEN_RX_VERSION "\(.*\)"/\1/p' "$src/include/karven_rx.h")" ] \
    || fail "pkg-config karven-rx version differs from the header"
cc -std=c99 -Wall -Wextra -Werror -pedantic -o "$work/pc-rx-consumer" "$src/tests/receiver/c_consumer.c" \
   $(pkg-config --cflags --libs karven-rx) -lm
LD_LIBRARY_PATH="$libdir" "$work/pc-rx-consumer" >/dev/null

if [ "$deb" = --deb ]; then
    (cd "$build" && cpack -G DEB >/dev/null)
    pkg=$(ls "$build"/karven_*.deb | head -1)
    [ -f "$pkg" ] || fail "cpack made no .deb"
    dpkg-deb --contents "$pkg" > "$work/contents"
    for f in include/karven.h libkarven.so.1 karven.pc karvenConfig.cmake karvenConfigVersion.cmake \
             include/karven_rx.h libkarven-rx.so.1 karven-rx.pc; do
        grep -q "$f" "$work/contents" || fail "$f missing from $pkg"
    done
    if [ "$(id -u)" = 0 ] && command -v dpkg >/dev/null; then
        if dpkg -s karven >/dev/null 2>&1; then
            echo "package test: karven is already installed system-wide; skipping dpkg -i" >&2
        else
            dpkg -i "$pkg" >/dev/null
            trap 'dpkg -r karven >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
            cc -std=c99 -o "$work/sys-consumer" "$src/tests/c_consumer.c" \
               $(PKG_CONFIG_PATH= pkg-config --cflags --libs karven) -lm
            "$work/sys-consumer"
            dpkg -r karven >/dev/null
            [ ! -e /usr/include/karven.h ] || fail "dpkg -r left karven.h behind"
        fi
    fi
fi
echo "package test: ok"
