#!/bin/bash
# SPDX-License-Identifier: MIT
# Times karven-scan against the pipeline used before it, sox converting to
# raw samples piped into multimon-ng, on the same 10-minute 44.1 kHz WAV, in
# one hyperfine run, and prints the ratio.  Fails if karven-scan is not at
# least 2x faster.  Writes the figures to docs/scan-vs-multimon.txt and
# fills docs/performance.md's table from it (scripts/readme-tables).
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

runs=10
hyperfine --warmup 1 --runs $runs --export-json "$work/times.json" -n karven-scan "$ours" -n sox+multimon-ng "$theirs"
build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$build/CMakeCache.txt")
results=docs/scan-vs-multimon.txt
status=0
python3 - "$work/times.json" "$results" "${build_type:-unset}" "${#keys}" "$found_ours" "$found_theirs" "$runs" <<'PY' || status=$?
import datetime, json, sys
times, results, build_type = sys.argv[1:4]
keys, found_ours, found_theirs, runs = (int(a) for a in sys.argv[4:8])
r = {x["command"]: x for x in json.load(open(times))["results"]}
ours, theirs = r["karven-scan"], r["sox+multimon-ng"]
ratio = theirs["median"] / ours["median"]
fastest = min(theirs["times"]) / min(ours["times"])
print(f"karven-scan {ours['median']*1000:.1f} ms, sox | multimon-ng {theirs['median']*1000:.1f} ms (medians): "
      f"karven-scan is {ratio:.2f}x faster (fastest runs: {fastest:.2f}x)")
with open(results + ".tmp", "w") as f:
    f.write(f"# bench/scan_vs_multimon.sh, {build_type} build, {datetime.datetime.now(datetime.timezone.utc).date().isoformat()}\n")
    for key, value in (("keys", keys), ("found_karven_scan", found_ours), ("found_multimon", found_theirs),
                       ("runs", runs), ("multimon_over_karven_scan", f"{ratio:.2f}"),
                       ("multimon_over_karven_scan_fastest", f"{fastest:.2f}")):
        f.write(f"{key} {value}\n")
sys.exit(0 if ratio >= 2 else 1)
PY
mv "$results.tmp" "$results"
echo "wrote $results"
scripts/readme-tables
exit $status
