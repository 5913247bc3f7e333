#!/bin/bash
# SPDX-License-Identifier: MIT
# Times karven-scan against the pipeline used before it, sox converting to
# raw samples piped into multimon-ng, on the same 10-minute 44.1 kHz WAV, in
# one hyperfine run, and prints the ratio.  Fails if karven-scan is not at
# least 2x faster.
#   bench/scan_vs_multimon.sh [BUILD_DIR]      (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
scripts/deps bench
[ -x "$build/tools/karven-scan" ] || { scripts/configure "$build" -DKARVEN_BUILD_TOOLS=ON; cmake --build "$build"; }
scan=$(realpath "$build/tools/karven-scan") gen=$(realpath "$build/tools/karven-gen")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# 10 minutes of keys: 4286 keys of 70 ms tone and 70 ms gap, with noise.
keys=$(python3 -c 'import random; r = random.Random(1); print("".join(r.choice("0123456789*#ABCD") for _ in range(4286)))')
"$gen" "$keys" --rate 44100 --noise -40 --seed 1 -o "$work/long.wav"
echo "input: $(soxi -d "$work/long.wav") at $(soxi -r "$work/long.wav") Hz, ${#keys} keys"

ours="$scan --format digits $work/long.wav"
theirs="sox $work/long.wav -t raw -r 22050 -e signed -b 16 -c 1 - | multimon-ng -q -a DTMF -t raw -"
found_ours=$(eval "$ours" | cut -f2 | tr -d '\n' | wc -c)
found_theirs=$(eval "$theirs" | grep -c '^DTMF:' || true)
echo "keys found: karven-scan $found_ours, multimon-ng $found_theirs (of ${#keys})"

hyperfine --warmup 1 --runs 10 --export-json "$work/times.json" -n karven-scan "$ours" -n sox+multimon-ng "$theirs"
python3 - "$work/times.json" <<'PY'
import json, sys
r = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
ours, theirs = r["karven-scan"]["median"], r["sox+multimon-ng"]["median"]
ratio = theirs / ours
print(f"karven-scan {ours*1000:.1f} ms, sox | multimon-ng {theirs*1000:.1f} ms (medians): "
      f"karven-scan is {ratio:.2f}x faster")
sys.exit(0 if ratio >= 2 else 1)
PY
