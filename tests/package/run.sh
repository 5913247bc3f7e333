#!/bin/bash
# SPDX-License-Identifier: MIT
# Installs the build into a scratch prefix and builds consumers against it:
# through find_package(karven) and through pkg-config.  With --deb, also
# builds the Debian packages from debian/ in a scratch copy of the sources,
# runs lintian on them, unpacks them into a scratch root (never into the
# host system) and builds and runs consumers and the tools from there.
#   run.sh BUILD_DIR SOURCE_DIR [--deb]
set -euo pipefail
build=$(realpath "$1") src=$(realpath "$2") deb=${3:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "package test: $*" >&2; exit 1; }
jobs=$(( $(nproc) < 6 ? $(nproc) : 6 ))  # a shared machine
header_version=$(sed -n 's/^#define KARVEN_VERSION "\(.*\)"/\1/p' "$src/include/karven.h")
rx_header_version=$(sed -n 's/^#define KARVEN_RX_VERSION "\(.*\)"/\1/p' "$src/include/karven_rx.h")

# consumers PREFIX LIBDIR LABEL: the CMake package, pkg-config and the C
# example of karven(3), each built against PREFIX and run.
consumers() {
    local prefix=$1 libdir=$2 label=$3 out=$work/consumers-$3
    mkdir -p "$out"
    cmake -S "$src/tests/package" -B "$out/cmake" -DCMAKE_PREFIX_PATH="$prefix" \
          -DCONSUMER_SOURCE_DIR="$src/tests" >/dev/null
    cmake --build "$out/cmake" >/dev/null
    LD_LIBRARY_PATH="$libdir" "$out/cmake/consumer_c" >/dev/null || fail "$label: find_package C consumer failed"
    LD_LIBRARY_PATH="$libdir" "$out/cmake/consumer_cxx" >/dev/null || fail "$label: find_package C++ consumer failed"
    LD_LIBRARY_PATH="$libdir" "$out/cmake/consumer_rx" >/dev/null || fail "$label: find_package karven::rx consumer failed"

    # pkg-config, from the installed .pc only
    PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --validate karven || fail "$label: karven.pc does not validate"
    [ "$(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --modversion karven)" = "$header_version" ] \
        || fail "$label: pkg-config version differs from the header"
    cc -std=c99 -Wall -Wextra -Werror -pedantic -o "$out/pc-consumer" "$src/tests/c_consumer.c" \
       $(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --cflags --libs karven) -lm
    LD_LIBRARY_PATH="$libdir" "$out/pc-consumer" >/dev/null || fail "$label: pkg-config consumer failed"
    PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --validate karven-rx || fail "$label: karven-rx.pc does not validate"
    [ "$(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --modversion karven-rx)" = "$rx_header_version" ] \
        || fail "$label: pkg-config karven-rx version differs from the header"
    cc -std=c99 -Wall -Wextra -Werror -pedantic -o "$out/pc-rx-consumer" "$src/tests/receiver/c_consumer.c" \
       $(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --cflags --libs karven-rx) -lm
    LD_LIBRARY_PATH="$libdir" "$out/pc-rx-consumer" >/dev/null || fail "$label: pkg-config karven-rx consumer failed"

    # The examples of the installed library pages, as written there: each
    # builds, and prints the line its page says it prints (the first
    # quotation in EXAMPLES).
    local page name lib says
    for name in karven karven_rx; do
        page=$(find "$prefix" -path "*/man3/$name.3*" -print -quit)
        [ -n "$page" ] || fail "$label: $name(3) not installed"
        [ -z "$(zcat -f "$page" | LC_ALL=C.UTF-8 groff -man -Tutf8 -ww -z 2>&1)" ] \
            || fail "$label: $name(3) renders with warnings"
        lib=$(tr _ - <<<"$name")
        zcat -f "$page" | sed -n '/^\.EX$/,/^\.EE$/p' | sed '1d;$d; s/\\-/-/g; s/\\e/\\/g' > "$out/$name-demo.c"
        cc -o "$out/$name-demo" "$out/$name-demo.c" \
           $(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --cflags --libs "$lib") -lm \
            || fail "$label: the example of $name(3) does not build"
        says=$(zcat -f "$page" | sed -n '/^\.SH EXAMPLES/,/^\.EX/p' | grep -o '\\(lq.*\\(rq' | head -1 |
               sed 's/^\\(lq *//; s/ *\\(rq$//; s/^"//; s/"$//')
        [ -n "$says" ] || fail "$label: $name(3) does not say what its example prints"
        LD_LIBRARY_PATH="$libdir" "$out/$name-demo" | grep -qxF -- "$says" \
            || fail "$label: the example of $name(3) does not print '$says'"
    done
}

cmake --install "$build" --prefix "$work/prefix" >/dev/null
for f in include/karven.h include/karven_rx.h share/man/man3/karven.3 share/man/man3/karven_rx.3; do [ -f "$work/prefix/$f" ] || fail "missing $f"; done
if [ -x "$build/tools/karven-scan" ]; then
    for t in karven-scan karven-gen; do
        [ -x "$work/prefix/bin/$t" ] || fail "$t not installed"
        "$work/prefix/bin/$t" --version >/dev/null || fail "installed $t does not run"
        [ -f "$work/prefix/share/man/man1/$t.1" ] || fail "$t.1 not installed"
        [ -f "$work/prefix/share/bash-completion/completions/$t" ] || fail "$t's completion not installed"
    done
fi
lib=$(find "$work/prefix" -name 'libkarven.so.1' -print -quit)
[ -n "$lib" ] || fail "libkarven.so.1 not installed"
libdir=$(dirname "$lib")
[ -L "$libdir/libkarven.so" ] || fail "libkarven.so link missing"
[ -L "$libdir/libkarven.so.1" ] || fail "libkarven.so.1 should be a link to the versioned file"
consumers "$work/prefix" "$libdir" prefix

[ "$deb" = --deb ] || { echo "package test: ok"; exit 0; }

# The Debian packages.
for tool in dpkg-buildpackage dh lintian; do
    command -v $tool >/dev/null || fail "$tool not found (scripts/deps installs it)"
done
[ "$(cd "$src" && dpkg-parsechangelog -S Version)" = "$header_version" ] \
    || fail "debian/changelog's version differs from the header's $header_version"

# A plain install configured for the prefix /usr puts the libraries into
# the multiarch directory, as the packages do.
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
cmake -S "$src" -B "$work/usr-build" -DCMAKE_INSTALL_PREFIX=/usr -DKARVEN_BUILD_TESTS=OFF \
      -DKARVEN_BUILD_TOOLS=OFF -DKARVEN_BUILD_EXAMPLES=OFF -DKARVEN_BUILD_FUZZ_REPLAY=OFF >/dev/null
cmake --build "$work/usr-build" -j "$jobs" >/dev/null
DESTDIR="$work/usr-root" cmake --install "$work/usr-build" >/dev/null
for f in libkarven.so.1 libkarven-rx.so.1 pkgconfig/karven.pc cmake/karven/karvenConfig.cmake; do
    [ -e "$work/usr-root/usr/lib/$multiarch/$f" ] || fail "prefix /usr: $f is not in /usr/lib/$multiarch"
done

# A copy of the sources: dpkg-buildpackage writes beside the source tree.
mkdir "$work/src"
if git -C "$src" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    # What git tracks or would track, as it is in the working tree now.
    (cd "$src" && git ls-files -z --cached --others --exclude-standard |
        while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
        xargs -0 cp -P --parents -t "$work/src")
else
    tar -C "$src" --exclude='./build*' --exclude=./.git -cf - . | tar -C "$work/src" -xf -
fi
# As the README gives the command; the package build runs the test suite.
if ! (cd "$work/src" && DEB_BUILD_OPTIONS="parallel=$jobs" \
        dpkg-buildpackage -b -uc -us >"$work/build.log" 2>&1); then
    tail -40 "$work/build.log" >&2
    fail "dpkg-buildpackage failed"
fi

packages=$(sed -n 's/^Package: //p' "$src/debian/control")
for p in $packages; do
    [ -f "$work/${p}_${header_version}_"*.deb ] || fail "no .deb for $p"
done

# lintian: no errors; the warnings are printed.
lint_status=0
(cd "$work" && lintian --fail-on error --tag-display-limit 0 ./*.deb) >"$work/lintian.log" 2>&1 || lint_status=$?
grep -v 'root privileges' "$work/lintian.log" || true
[ $lint_status = 0 ] || fail "lintian reports errors (status $lint_status)"

root=$work/root
rootlib=$root/usr/lib/$multiarch
for p in $packages; do dpkg -x "$work/${p}_${header_version}_"*.deb "$root"; done

field() { dpkg-deb -f "$work/${1}_${header_version}_"*.deb "$2"; }
ctrl() { dpkg-deb --ctrl-tarfile "$work/${1}_${header_version}_"*.deb | tar -xOf - "./$2" 2>/dev/null; }
for p in $packages; do
    case $p in
    lib*-dev)
        # Library users get the libraries and nothing of the tools' dependencies.
        deps=$(field "$p" Depends)
        for d in $(sed 's/([^)]*)//g; s/[,|]/ /g' <<<"$deps"); do
            [[ $d == libkarven* ]] || fail "$p depends on $d"
        done ;;
    lib*)
        [ -f "$rootlib/$(ctrl "$p" shlibs | awk '{print $1 ".so." $2}')" ] || fail "$p: no shlibs for its library"
        ctrl "$p" symbols | grep -q '#MINVER#' || fail "$p has no symbols file"
        ctrl "$p" triggers | grep -qx 'activate-noawait ldconfig' || fail "$p does not run ldconfig through a trigger"
        for d in $(field "$p" Depends | sed 's/([^)]*)//g; s/[,|]/ /g'); do
            [[ $d == libc6 || $d == libkarven* ]] || fail "$p depends on $d"
        done ;;
    esac
done
[ -f "$rootlib/libkarven.so.1" ] || fail "libkarven.so.1 is not in /usr/lib/$multiarch"
[ -f "$rootlib/libkarven-rx.so.1" ] || fail "libkarven-rx.so.1 is not in /usr/lib/$multiarch"

consumers "$root/usr" "$rootlib" deb

# The tools from the packages, found with the library's directory given, as
# the system's would be; no run path of their own.
for t in karven-scan karven-gen; do
    [ -x "$root/usr/bin/$t" ] || fail "$t not in karven-tools"
    ! readelf -d "$root/usr/bin/$t" | grep -qE 'RPATH|RUNPATH' || fail "$t carries a run path"
    [ -f "$root/usr/share/bash-completion/completions/$t" ] || fail "$t's completion not packaged"
    MANPATH="$root/usr/share/man" man "$t" 2>/dev/null | grep -q "^NAME" || fail "man $t does not render"
done
MANPATH="$root/usr/share/man" man 3 karven 2>/dev/null | grep -q "decode_dtmf" || fail "man 3 karven does not render"
export LD_LIBRARY_PATH=$rootlib
"$root/usr/bin/karven-gen" 159 -o "$work/keys.wav"
[ "$("$root/usr/bin/karven-scan" --format digits "$work/keys.wav" | cut -f2)" = 159 ] \
    || fail "the packaged karven-scan does not find the keys the packaged karven-gen wrote"
echo "package test: ok ($(wc -w <<<"$packages") packages)"
