#!/bin/bash
# SPDX-License-Identifier: MIT
# The datasheet's tone-duration row through karven-scan's resampler: tones
# from 40 ms down to 10 ms at -10 dBm0, 400 bursts a step cycling through the
# 16 keys, with a gap of 100.3 ms so that every burst meets the 11.5 ms blocks
# at another alignment; at 8000 Hz (no resampling) and at 44.1 kHz with
# --resample hq and --resample fast.  Prints the detections at every step
# and, for each, the shortest tone always detected; writes the same to
# docs/resample-duration.txt.
#   bench/resample_duration.sh [BUILD_DIR]      (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
[ -x "$build/tools/karven-scan" ] || { scripts/configure "$build" -DKARVEN_BUILD_TOOLS=ON; cmake --build "$build"; }
scan=$(realpath "$build/tools/karven-scan") gen=$(realpath "$build/tools/karven-gen")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

keys=$(python3 -c 'print("0123456789*#ABCD" * 25)')  # 400 bursts
results=docs/resample-duration.txt
measure() {
    echo "# bench/resample_duration.sh, $(date -u +%Y-%m-%d): detections of 400 bursts a step"
    printf '%-10s %10s %10s %10s\n' "tone (ms)" "8000 Hz" "44.1k hq" "44.1k fast"
    declare -A always=([8k]="" [hq]="" [fast]="") broken=([8k]=0 [hq]=0 [fast]=0)
    for ms in $(seq 40 -1 10); do
        "$gen" "$keys" --tone-ms "$ms" --gap-ms 100.3 -o "$work/8k.wav"
        "$gen" "$keys" --tone-ms "$ms" --gap-ms 100.3 --rate 44100 -o "$work/44k.wav"
        n8k=$("$scan" --format digits "$work/8k.wav" | cut -f2 | tr -d '\n' | wc -c)
        nhq=$("$scan" --format digits --resample hq "$work/44k.wav" | cut -f2 | tr -d '\n' | wc -c)
        nfast=$("$scan" --format digits --resample fast "$work/44k.wav" | cut -f2 | tr -d '\n' | wc -c)
        printf '%-10s %10s %10s %10s\n' "$ms" "$n8k/400" "$nhq/400" "$nfast/400"
        # The shortest of the unbroken run of 400/400 coming down from 40 ms.
        for pair in "8k:$n8k" "hq:$nhq" "fast:$nfast"; do
            k=${pair%%:*} n=${pair#*:}
            if [ "${broken[$k]}" = 0 ]; then
                if [ "$n" = 400 ]; then always[$k]=$ms; else broken[$k]=1; fi
            fi
        done
    done
    echo
    echo "shortest tone always detected: 8000 Hz ${always[8k]:-none} ms," \
         "44.1 kHz --resample hq ${always[hq]:-none} ms, --resample fast ${always[fast]:-none} ms"
    # And the presses of 10 minutes of 70 ms keys: how many start or end a
    # block apart with the quick recipe.
    long=$(python3 -c 'import random; r = random.Random(1); print("".join(r.choice("0123456789*#ABCD") for _ in range(4286)))')
    "$gen" "$long" --rate 44100 --channels 2 --noise -40 --seed 1 -o "$work/long.wav"
    "$scan" --resample hq "$work/long.wav" > "$work/hq.txt"
    "$scan" --resample fast "$work/long.wav" > "$work/fast.txt"
    echo "10 minutes at 44.1 kHz stereo: $(wc -l < "$work/hq.txt") presses with hq," \
         "$(wc -l < "$work/fast.txt") with fast, same keys: $(cmp -s <(awk '{print $3}' "$work/hq.txt") \
         <(awk '{print $3}' "$work/fast.txt") && echo yes || echo no);" \
         "$(paste -d'|' "$work/hq.txt" "$work/fast.txt" | awk -F'|' '$1 != $2' | wc -l) start or end a block apart"
}
measure | tee "$results.tmp"
mv "$results.tmp" "$results"
echo "wrote $results"
