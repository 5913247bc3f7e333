#!/bin/bash
# SPDX-License-Identifier: MIT
# What karvendetect adds to a pipeline: an hour of 48 kHz mono audio with
# DTMF keys and noise (one minute of karven-gen's, read 60 times), through
#   multifilesrc ! rawaudioparse ! fakesink
# and the same with karvendetect before fakesink, both in one hyperfine
# run.  Prints the ratio of the two times; the difference over the hour is
# the element's cost.
#   bench/gst_pipeline.sh [RATE]      RATE: the audio's rate (default 48000)
set -euo pipefail
cd "$(dirname "$0")/.."
rate=${1:-48000}
scripts/deps bench gst
build=build-gst-bench
scripts/configure "$build" -DCMAKE_BUILD_TYPE=Release -DKARVEN_BUILD_TOOLS=ON -DKARVEN_BUILD_GST=ON \
      -DKARVEN_BUILD_TESTS=OFF -DKARVEN_BUILD_EXAMPLES=OFF
cmake --build "$build" --target gstkarven karven-gen
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export GST_PLUGIN_PATH=$PWD/$build/gst GST_REGISTRY=$work/registry.bin

# One minute: 428 keys of 70 ms with 70 ms gaps, white noise at -50 dBm0.
keys=$(printf '0123456789*#ABCD%.0s' $(seq 27) | cut -c1-428)
"$build/tools/karven-gen" "$keys" --rate "$rate" --noise -50 --encoding pcm16 -o "$work/minute.wav"
sox "$work/minute.wav" -t raw -e signed -b 16 -L "$work/minute.raw"

src="multifilesrc location=$work/minute.raw loop=true num-buffers=60 ! rawaudioparse format=pcm pcm-format=s16le sample-rate=$rate num-channels=1"
hyperfine --warmup 1 --runs 5 --export-json "$work/times.json" \
    -n without "gst-launch-1.0 -q $src ! fakesink" \
    -n karvendetect "gst-launch-1.0 -q $src ! karvendetect ! fakesink"
python3 - "$work/times.json" "$rate" <<'PY'
import json, sys
r = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
a, b = r["without"]["mean"], r["karvendetect"]["mean"]
print(f"an hour at {sys.argv[2]} Hz: {a:.2f} s without, {b:.2f} s with karvendetect: "
      f"ratio {b / a:.2f}, {3600 / (b - a):.0f}x real time for the element alone")
PY
