#!/bin/bash
# SPDX-License-Identifier: MIT
# The elements as gst-launch-1.0 runs them on a recorded call:
# karvendetect's presses are karven-scan's on the same file, and
# karvenmask's copy (written by wavenc) holds no key for karven-scan's raw
# rule nor for spandsp, has the input's length, and equals the input
# outside the masked spans.
#   launch_test.sh KARVEN_SCAN MASK_CHECK SOURCE_DIR     (GST_PLUGIN_PATH set)
set -uo pipefail
scan=$(realpath "$1") chk=$(realpath "$2") src=$(realpath "$3")
source "$src/tests/tools/check.sh"
call=$src/examples/call.wav

# The presses of gst-launch-1.0's -m output (end messages), or of
# karven-scan --format jsonl, one "KEY START_S DURATION_MS" line each.
gst_presses() {
    python3 -c '
import re, sys
for line in sys.stdin:
    if "dtmf-event" not in line or "end=(boolean)true" not in line: continue
    f = dict(re.findall(r"([a-z-]+)=\([a-z0-9]+\)([^,;]+)", line))
    print(f["key"], int(f["start"]) / 1e9, int(f["duration"]) / 1e6, f.get("masked", "false"))'
}
scan_presses() {
    python3 -c '
import json, sys
for line in sys.stdin:
    p = json.loads(line)
    if "key" in p: print(p["key"], p["start_s"], p["duration_ms"])'
}
# Whether two press lists agree: the same keys, starts within $3 s and
# durations within $4 ms (default: karven-scan's printed precision, 0.1 ms).
agree() {
    python3 - "$1" "$2" "${3:-1.5e-4}" "${4:-0.15}" <<'PY'
import sys
a = [l.split() for l in open(sys.argv[1])]
b = [l.split() for l in open(sys.argv[2])]
ds, dd = float(sys.argv[3]), float(sys.argv[4])
if len(a) != len(b): print(f"{len(a)} presses against {len(b)}"); sys.exit()
for x, y in zip(a, b):
    if x[0] != y[0] or abs(float(x[1]) - float(y[1])) > ds or abs(float(x[2]) - float(y[2])) > dd:
        print("differ:", " ".join(x[:3]), "against", " ".join(y)); sys.exit()
print("same")
PY
}

# karvendetect on the call at its own rate, through decodebin.
gst-launch-1.0 -m filesrc location="$call" ! decodebin ! audioconvert ! karvendetect ! fakesink \
    >detect.log 2>&1
check "karvendetect: gst-launch-1.0 exit" "$?" "0"
gst_presses <detect.log | cut -d' ' -f1-3 >gst.txt
"$scan" --format jsonl "$call" | scan_presses >scan.txt
check "karvendetect on the call: the presses karven-scan finds" "$(agree gst.txt scan.txt)" "same"
check "karvendetect: a start message for each end message" \
    "$(grep -c 'end=(boolean)false' detect.log)" "$(grep -c 'end=(boolean)true' detect.log)"

# The call recorded at 44.1 and 48 kHz: karvendetect resamples inside (a
# file: the high-quality recipe, as karven-scan), the same keys, starts and
# ends within a block (11.5 ms) of karven-scan's on the same file.
for rate in 44100 48000; do
    sox "$call" -r $rate call-$rate.wav
    gst-launch-1.0 -m filesrc location=call-$rate.wav ! decodebin ! audioconvert ! karvendetect ! fakesink \
        >detect-$rate.log 2>&1
    check "karvendetect at $rate Hz: gst-launch-1.0 exit" "$?" "0"
    gst_presses <detect-$rate.log | cut -d' ' -f1-3 >gst-$rate.txt
    "$scan" --format jsonl call-$rate.wav | scan_presses >scan-$rate.txt
    check "karvendetect at $rate Hz: karven-scan's keys, times within a block" \
        "$(agree gst-$rate.txt scan-$rate.txt 0.0115 23)" "same"
    check "karvendetect at $rate Hz: the keys of the call at 8 kHz" "$(cut -d' ' -f1 gst-$rate.txt | tr -d '\n')" \
        "$(cut -d' ' -f1 scan.txt | tr -d '\n')"
done

# karvenmask to a WAV, with each fill.
for fill in silence noise; do
    gst-launch-1.0 -m filesrc location="$call" ! decodebin ! audioconvert ! karvenmask fill=$fill margin=11.5 \
        ! wavenc ! filesink location=masked-$fill.wav >mask-$fill.log 2>&1
    check "karvenmask fill=$fill: gst-launch-1.0 exit" "$?" "0"
    gst_presses <mask-$fill.log >mask-$fill.txt
    check "karvenmask fill=$fill: the presses karven-scan finds" "$(cut -d' ' -f1-3 mask-$fill.txt >mask-$fill-3.txt; agree mask-$fill-3.txt scan.txt)" "same"
    check "karvenmask fill=$fill: every message says masked=true" "$(awk '$4 != "true"' mask-$fill.txt)" ""
    check "karvenmask fill=$fill: karven-scan --rule raw finds no key" "$("$scan" --rule raw masked-$fill.wav)" ""
    check "karvenmask fill=$fill: spandsp finds no key" "$("$chk" spandsp masked-$fill.wav)" ""
    check "karvenmask fill=$fill: the input's length" "$(soxi -s masked-$fill.wav)" "$(soxi -s "$call")"
    # The masked spans: each press and the margin on both sides.
    awk '{ printf "{\"start_s\":%.6f,\"end_s\":%.6f,\"channel\":null}\n", $2 - 0.0115, $2 + $3 / 1000 + 0.0115 }' \
        mask-$fill.txt >spans-$fill.jsonl
    check "karvenmask fill=$fill: the input outside the spans" "$("$chk" same "$call" masked-$fill.wav spans-$fill.jsonl)" \
        "raw: 0 samples differ outside $(wc -l <spans-$fill.jsonl) spans"
done
# karvenmask at 44.1 and 48 kHz (the receiver's minimum-delay resampler):
# its delay covers the receiver's there too.
for rate in 44100 48000; do
    gst-launch-1.0 -q filesrc location=call-$rate.wav ! decodebin ! audioconvert ! karvenmask \
        ! wavenc ! filesink location=masked-$rate.wav >mask-$rate.log 2>&1
    check "karvenmask at $rate Hz: gst-launch-1.0 exit" "$?" "0"
    check "karvenmask at $rate Hz: karven-scan --rule raw finds no key" "$("$scan" --rule raw masked-$rate.wav)" ""
    sox masked-$rate.wav -r 8000 masked-$rate-at-8000.wav # spandsp takes 8 kHz only
    check "karvenmask at $rate Hz: spandsp finds no key" "$("$chk" spandsp masked-$rate-at-8000.wav)" ""
    check "karvenmask at $rate Hz: the input's length" "$(soxi -s masked-$rate.wav)" "$(soxi -s call-$rate.wav)"
done

check "the call itself holds keys for spandsp" "$("$chk" spandsp "$call" | grep -c .)" "1"

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
