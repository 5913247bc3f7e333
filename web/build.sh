#!/bin/bash
# SPDX-License-Identifier: MIT
# Builds the browser page into SITE (default build-web/site in the
# checkout): libkarven-rx compiled to WebAssembly from the same C++ sources
# as the native library, and the page's own files beside it.  Serve SITE
# with any static server, e.g. (cd build-web/site && python3 -m http.server).
#   web/build.sh [SITE]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
site=${1:-$root/build-web/site}

# Debian's emscripten, installed if missing.
"$root/scripts/deps" web
if ! command -v em++ >/dev/null; then
    echo "web/build.sh: em++ not found after installing Debian's emscripten" >&2
    exit 1
fi
# Debian's emscripten runs its JavaScript tools with Node, which does not
# look in the folder where Debian's node packages (acorn among them) live.
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}

sources=("$root"/src/analysis/*.cpp "$root"/src/confirm/*.cpp "$root"/src/receiver/*.cpp)
for s in "${sources[@]}"; do
    [ -f "$s" ] || { echo "web/build.sh: no sources match $s" >&2; exit 1; }
done

# Functions the page calls: the receiver's API and the glue's.
exports=(karven_rx_version karven_rx_strerror karven_rx_destroy karven_rx_feed_float
         karven_rx_flush karven_rx_reset karven_rx_position
         kw_defaults kw_create kw_next kw_stat malloc free)

mkdir -p "$site"
obj=$(mktemp -d)
trap 'rm -rf "$obj"' EXIT

# The library's own flags (no exceptions, no RTTI), built for size.  The
# processor dispatch of the resonators falls back to the portable kernel.
cxxflags=(-std=c++17 -Os -Wall -Wextra -fno-exceptions -fno-rtti -DKARVEN_RX_BUILDING
          -I"$root/include" -I"$root/src" -I"$root/src/analysis")
i=0
for s in "${sources[@]}"; do
    em++ "${cxxflags[@]}" -c "$s" -o "$obj/$((i++)).o"
done
emcc -std=c11 -Os -Wall -Wextra -I"$root/include" -c "$root/web/glue/rx_glue.c" -o "$obj/glue.o"

# A standalone module: no generated JavaScript loader, only the one import
# abort needs (proc_exit), so the same small loader (page/receiver.js) runs
# it in the page, in the AudioWorklet and in Node.  Memory starts at 1 MiB
# and grows when receivers need more.
em++ -Os -fno-exceptions -fno-rtti --no-entry -sSTANDALONE_WASM \
     -sMALLOC=emmalloc -sTOTAL_STACK=65536 -sINITIAL_MEMORY=1048576 -sALLOW_MEMORY_GROWTH=1 \
     -sEXPORTED_FUNCTIONS="$(printf '_%s,' "${exports[@]}" | sed 's/,$//')" \
     "$obj"/*.o -o "$site/karven_rx.wasm"

# karven-scan's capture scan in a module of its own (karven_capture.wasm),
# which only the Worker loads, when a capture is dropped: the frames, the
# session, the time lines, G.711, the records, each stream through the same
# receiver sources, behind web/glue/capture_glue.cpp's own reader of pcap and
# pcapng files (libpcap, libsoxr and the other codecs' libraries are not
# built for WebAssembly).  Three headers of native libraries are used for
# their declarations and constants alone: libpcap's link-type numbers,
# libsndfile's format codes and libsoxr's API, answered by no_soxr.c.
hdr="$obj/include"
mkdir -p "$hdr/pcap"
for h in pcap/dlt.h sndfile.h soxr.h; do
    [ -f "/usr/include/$h" ] || { echo "web/build.sh: /usr/include/$h missing (scripts/deps tools installs it)" >&2; exit 1; }
    ln -s "/usr/include/$h" "$hdr/$h"
done
scan="$root/tools/scan"
capture_sources=("$scan"/capture/{ip_fragments,frames,sip_message,capture_session,rfc2198,rtp_timeline,audio_codecs,compare,capture_scan}.cpp
                 "$scan"/{stream,raw_samples,name_escape}.cpp "$root"/web/glue/capture_glue.cpp)
capture_flags=(-std=c++17 -Os -Wall -Wextra -fno-exceptions -fno-rtti -DKARVEN_SCAN_NO_LIBPCAP -DKARVEN_SCAN_G711_ONLY
               -I"$root/include" -I"$root/src/analysis" -I"$scan" -I"$root/tools/common" -idirafter "$hdr")
mkdir -p "$obj/capture"
i=0
for s in "${capture_sources[@]}"; do
    em++ "${capture_flags[@]}" -c "$s" -o "$obj/capture/$((i++)).o"
done
emcc -std=c11 -Os -Wall -Wextra -idirafter "$hdr" -c "$root/web/glue/no_soxr.c" -o "$obj/capture/no_soxr.o"
capture_exports=(kc_open kc_close kc_push kc_finish kc_gzip_end kc_text kc_text_size kc_text_clear
                 kc_chunks kc_chunks_size kc_samples kc_audio_clear malloc free)
em++ -Os -fno-exceptions -fno-rtti --no-entry -sSTANDALONE_WASM \
     -sMALLOC=emmalloc -sTOTAL_STACK=262144 -sINITIAL_MEMORY=4194304 -sALLOW_MEMORY_GROWTH=1 \
     -sEXPORTED_FUNCTIONS="$(printf '_%s,' "${capture_exports[@]}" | sed 's/,$//')" \
     "$obj"/[0-9]*.o "$obj"/capture/*.o -o "$site/karven_capture.wasm"

cp "$root"/web/page/*.html "$root"/web/page/*.js "$root"/web/page/*.css "$site/"
# The page's .js files are ES modules; this tells Node too (the tests import them).
echo '{ "type": "module" }' >"$site/package.json"
size=$(stat -c %s "$site/karven_rx.wasm")
capture_size=$(stat -c %s "$site/karven_capture.wasm")
echo "web/build.sh: $site/karven_rx.wasm, $size bytes; $site/karven_capture.wasm, $capture_size bytes; serve $site, e.g. (cd $site && python3 -m http.server)"
