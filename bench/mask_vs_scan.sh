#!/bin/bash
# SPDX-License-Identifier: MIT
# Times karven-mask against karven-scan on the same 10-minute recordings
# (8 kHz mono, 44.1 kHz stereo), in one hyperfine run each, and counts
# their instructions with callgrind.  Masking scans the file and then
# copies it; it fails if that costs more than 2x the scan alone.  The files
# live in /dev/shm where there is one, so that the disk's speed at taking
# the copy is not what is measured.
#   bench/mask_vs_scan.sh [BUILD_DIR]      (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
scripts/deps bench
[ -x "$build/tools/karven-mask" ] || { cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null; cmake --build "$build"; }
scan=$(realpath "$build/tools/karven-scan") mask=$(realpath "$build/tools/karven-mask") gen=$(realpath "$build/tools/karven-gen")
work=$(mktemp -d -p "$( [ -d /dev/shm ] && echo /dev/shm || echo /tmp)")
trap 'rm -rf "$work"' EXIT

for spec in "8000:1" "44100:2"; do
    rate=${spec%:*} channels=${spec#*:}
    # 10 minutes: 4286 keys of 70 ms tone and 70 ms gap, with noise.
    keys=$(python3 -c 'import random; r = random.Random(1); print("".join(r.choice("0123456789*#ABCD") for _ in range(4286)))')
    "$gen" "$keys" --rate "$rate" --channels "$channels" --noise -40 --seed 1 -o "$work/long.wav"
    echo "input: $(soxi -d "$work/long.wav") at $rate Hz, $channels channel(s), ${#keys} keys"
    hyperfine --warmup 1 --runs 10 --export-json "$work/times.json" \
        -n karven-scan "$scan --format digits $work/long.wav" \
        -n karven-mask "$mask $work/long.wav $work/masked.wav"
    python3 - "$work/times.json" <<'PY'
import json, sys
r = {x["command"]: x["median"] for x in json.load(open(sys.argv[1]))["results"]}
ratio = r["karven-mask"] / r["karven-scan"]
print(f"karven-scan {r['karven-scan']*1000:.1f} ms, karven-mask {r['karven-mask']*1000:.1f} ms (medians): "
      f"masking costs {ratio:.2f}x a scan")
sys.exit(0 if ratio <= 2 else 1)
PY
    ir() { valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null | awk '/refs:/ {gsub(",", "", $4); print $4}'; }
    scan_ir=$(ir "$scan" --format digits "$work/long.wav") mask_ir=$(ir "$mask" "$work/long.wav" "$work/masked.wav")
    python3 -c "print(f'instructions: karven-scan {$scan_ir/1e6:.0f} M, karven-mask {$mask_ir/1e6:.0f} M: {$mask_ir/$scan_ir:.2f}x')"
done
