#!/bin/bash
# SPDX-License-Identifier: MIT
# What karven-scan says about inputs it can only partly trust: samples that
# are not numbers, sample rates that alias the tones, truncation with
# --channel each, and an open file it cannot stat.
#   scan_reports_test.sh KARVEN_SCAN KARVEN_GEN FAULT_SHIM
set -uo pipefail
scan=$(realpath "$1") gen=$(realpath "$2") shim=$(realpath "$3")
source "$(dirname "$(realpath "$0")")/check.sh"

# float.wav: 8000 Hz mono float samples, from stdin as text, one a line.
float_wav() {
    python3 -c '
import struct, sys
x = [float(v) for v in sys.stdin.read().split()]
data = struct.pack("<%df" % len(x), *x)
fmt = struct.pack("<HHIIHH", 3, 1, 8000, 32000, 4, 32)
sys.stdout.buffer.write(b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(data)) + b"WAVE"
    + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + data)' > "$1"
}

# NaN and infinities are named as such, apart from samples clipped by --gain,
# and taken as silence: the keys around them are still found.
"$gen" 1 --encoding float -o key.wav
"$gen" 1 --encoding float --level -3 -o loud.wav
{ sox -V1 key.wav -t f32 - | od -An -v -f; printf 'nan\nnan\ninf\n-inf\nnan\n0\n'; sox -V1 key.wav -t f32 - | od -An -v -f; } |
    float_wav nan.wav
out=$("$scan" --format digits nan.wav 2>err)
check "NaN and Inf: status and keys" "$?: $(cut -f2 <<<"$out")" "0: 11"
check "NaN and Inf: named" "$(cat err)" "karven-scan: nan.wav: warning: 3 samples NaN and 2 infinite, taken as silence"
"$scan" --format digits --gain 12 loud.wav >/dev/null 2>err
check "clipping by --gain: named as such" "$(grep -c 'clipped to 8 bits (try a lower --gain)' err): $(grep -c 'NaN' err)" "1: 0"

# Rates that cannot carry every DTMF tone (the highest is 1633 Hz) to the
# receiver are decoded with a warning: below 3267 Hz the tones alias; a
# little above, the resampler's transition band weakens them.
"$gen" 1 --rate 3000 -o r3000.wav
"$scan" --format digits r3000.wav >/dev/null 2>err
check "3000 Hz file: warned" "$(cat err)" \
      "karven-scan: r3000.wav: warning: at 3000 Hz, tones from 1500 Hz up alias onto lower ones, which can read as false keys"
"$gen" 1A --rate 3300 -o r3300.wav
"$scan" --format digits r3300.wav >/dev/null 2>err
check "3300 Hz file: warned" "$(cat err)" \
      "karven-scan: r3300.wav: warning: at 3300 Hz, tones above 1508 Hz are weakened by resampling and can be missed"
"$gen" 1A --rate 3600 -o r3600.wav
check "3600 Hz file: keys, no warning" "$("$scan" --format digits r3600.wav 2>&1 | cut -f2)" "1A"
"$gen" 1 --rate 3000 -o - | "$scan" --format digits --rate 3000 - >/dev/null 2>err
check "3000 Hz raw input: warned" "$(grep -c 'warning: at 3000 Hz' err)" 1

# A truncated file with --channel each: one warning for the file, not one a
# channel.
"$gen" 1234 --channels 3 -o three.wav
head -c -1001 three.wav > cut.wav
"$scan" --channel each cut.wav >/dev/null 2>err
check "truncated, each channel: status and one warning" "$?: $(grep -c 'truncated' err)" "1: 1"

# An open input that cannot be stat'ed is an error for that input.
"$gen" 123 -o ok.wav
out=$(ASAN_OPTIONS=verify_asan_link_order=0 LD_PRELOAD=$shim KARVEN_FAULT=fstat "$scan" ok.wav 2>err)
check "fstat fails: status, message, no output" "$?: $(cat err): $out" \
      "1: karven-scan: ok.wav: cannot stat: Input/output error: "

echo "$passes passed, $failures failed"
[ $failures = 0 ]
