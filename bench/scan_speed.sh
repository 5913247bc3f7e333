#!/bin/bash
# SPDX-License-Identifier: MIT
# karven-scan's speed against the previous release's karven-scan (built from
# BASE, default 67ea9aa, in a temporary folder) and against sox piped into
# multimon-ng, each pair in one hyperfine run on the same files:
#   - 10 minutes of keys at 8 kHz mono: target at least 1.25x faster;
#   - the same at 44.1 kHz stereo: at least 1.2x faster, and at least 3.3x
#     faster than sox | multimon-ng;
#   - the same at 44.1 kHz stereo with --resample fast, for its figure.
# Then an hour of 44.1 kHz stereo through both versions: the block verdicts
# must be byte-identical.  Prints each ratio beside its target and writes
# them to docs/scan-speed.txt; exits 1 if a target is missed or the verdicts
# differ.
#   bench/scan_speed.sh [BASE]
set -euo pipefail
cd "$(dirname "$0")/.."
base=${1:-67ea9aa}
scripts/deps bench
build=build-scan-bench
scripts/configure "$build" -DCMAKE_BUILD_TYPE=Release -DKARVEN_BUILD_TOOLS=ON \
      -DKARVEN_BUILD_TESTS=OFF -DKARVEN_BUILD_EXAMPLES=OFF
cmake --build "$build" --target karven-scan karven-gen
scan=$(realpath "$build/tools/karven-scan") gen=$(realpath "$build/tools/karven-gen")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "== the previous release: $base, Release build"
git archive "$base" | tar -x -C "$work" --one-top-level=base
cmake -S "$work/base" -B "$work/base/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DKARVEN_BUILD_TESTS=OFF -DKARVEN_BUILD_EXAMPLES=OFF >/dev/null
cmake --build "$work/base/build" --target karven-scan >/dev/null
old="$work/base/build/tools/karven-scan"

# 10 minutes of keys: 4286 keys of 70 ms tone and 70 ms gap, with noise.
keys=$(python3 -c 'import random; r = random.Random(1); print("".join(r.choice("0123456789*#ABCD") for _ in range(4286)))')
"$gen" "$keys" --rate 8000 --noise -40 --seed 1 -o "$work/mono8k.wav"
"$gen" "$keys" --rate 44100 --channels 2 --noise -40 --seed 1 -o "$work/stereo44k.wav"

# name target ratio
verdict() {
    if awk -v r="$3" -v t="$2" 'BEGIN {exit !(r >= t)}'; then
        printf '%-52s %5.2fx  (target at least %sx, met)\n' "$1" "$3" "$2"
    else
        printf '%-52s %5.2fx  (target at least %sx, NOT met)\n' "$1" "$3" "$2"
    fi
}
# Times two commands in one hyperfine run; prints the ratio of the second's
# median over the first's.
race() {  # label-fast cmd-fast label-slow cmd-slow
    hyperfine --warmup 1 --runs 10 --export-json "$work/t.json" -n "$1" "$2" -n "$3" "$4" >&2
    python3 - "$work/t.json" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
print(f"{r[1]['median'] / r[0]['median']:.3f}")
PY
}

results=()
r=$(race new "$scan --format digits $work/mono8k.wav" old "$old --format digits $work/mono8k.wav")
results+=("$(verdict "8 kHz mono: previous release / now" 1.25 "$r")")
r=$(race new "$scan --format digits $work/stereo44k.wav" old "$old --format digits $work/stereo44k.wav")
results+=("$(verdict "44.1 kHz stereo: previous release / now" 1.2 "$r")")
multimon="sox $work/stereo44k.wav -t raw -r 22050 -e signed -b 16 -c 1 - | multimon-ng -q -a DTMF -t raw -"
r=$(race karven-scan "$scan --format digits $work/stereo44k.wav" sox+multimon-ng "$multimon")
results+=("$(verdict "44.1 kHz stereo: sox | multimon-ng / now" 3.3 "$r")")
r=$(race fast "$scan --resample fast --format digits $work/stereo44k.wav" hq "$scan --format digits $work/stereo44k.wav")
results+=("$(printf '%-52s %5.2fx  (a figure, no target)' "44.1 kHz stereo: --resample hq / --resample fast" "$r")")

echo "== an hour of 44.1 kHz stereo: block verdicts, previous release against now"
hour=$(python3 -c 'import random; r = random.Random(2); print("".join(r.choice("0123456789*#ABCD") for _ in range(25715)))')
"$gen" "$hour" --rate 44100 --channels 2 --noise -40 --seed 2 -o "$work/hour.wav"
"$old" --blocks "$work/hour.wav" > "$work/hour.old"
"$scan" --blocks "$work/hour.wav" > "$work/hour.new"
if cmp -s "$work/hour.old" "$work/hour.new"; then
    results+=("an hour of 44.1 kHz stereo, $(wc -l < "$work/hour.new") block verdicts: identical")
else
    results+=("an hour of 44.1 kHz stereo: block verdicts DIFFER")
fi

echo
echo "== karven-scan ($build, Release) against $base and sox | multimon-ng"
{
    echo "# bench/scan_speed.sh, Release build, $(date -u +%Y-%m-%d): karven-scan against $base and sox | multimon-ng"
    printf '%s\n' "${results[@]}"
} | tee docs/scan-speed.txt
! printf '%s\n' "${results[@]}" | grep -q 'NOT met\|DIFFER'

