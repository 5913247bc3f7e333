#!/bin/bash
# SPDX-License-Identifier: MIT
# Instructions a host sample (callgrind) of a libkarven-rx receiver at
# 48000 Hz through each resampler recipe, fed float samples in 10 ms
# buffers: libsoxr's live recipe, the receiver's own minimum-delay one and
# the high-quality one, each less the same program making the same
# receiver and feeding it nothing (the signal and the set-up are not
# counted), and each against the live recipe measured in the same run.
# The receiver's 8 kHz detection is in every figure (on this signal about
# 33 instructions an 8 kHz sample, 5.5 a host sample at 48000 Hz).
# Writes rx_48k_live_instr_per_sample and rx_48k_min_delay_instr_per_sample
# into docs/bench-results.txt, and prints the table.
#   bench/resample_cost.sh [RATE]     (default 48000; other rates print only)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
rate=${1:-48000}
scripts/deps build tools bench
build=$root/build-bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKARVEN_BUILD_TESTS=OFF -DKARVEN_BUILD_TOOLS=ON >/dev/null
cmake --build "$build" --target karven-resample-cost -j"$(nproc)" >/dev/null
prog=$build/bench/karven-resample-cost
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

count() {  # recipe [create] -> instructions
    valgrind --tool=callgrind --callgrind-out-file="$work/cg" "$prog" "$1" "$rate" ${2:-} >"$work/out" 2>"$work/log" ||
        { cat "$work/out" "$work/log" >&2; exit 1; }
    sed -n 's/.*refs: *//p' "$work/log" | tr -d ,
}
printf '%-10s %22s %16s\n' recipe "instr a ${rate} Hz sample" "against live"
live=""
for recipe in live min-delay hq; do
    none=$(count $recipe create)
    n=$(count $recipe)
    samples=$(awk '{ print $1 }' "$work/out")
    per=$(awk -v a="$n" -v b="$none" -v s="$samples" 'BEGIN { printf "%.2f", (a - b) / s }')
    [ -n "$live" ] || live=$per
    printf '%-10s %22s %16s\n' "$recipe" "$per" "$(awk -v a="$per" -v b="$live" 'BEGIN { printf "%.2fx", a / b }')"
done | tee "$work/table"
[ "$rate" = 48000 ] || exit 0
results=$root/docs/bench-results.txt
touch "$results"
grep -v '^rx_48k_live_instr_per_sample \|^rx_48k_min_delay_instr_per_sample ' "$results" > "$work/results" || true
awk '$1 == "live" { print "rx_48k_live_instr_per_sample " $2 } $1 == "min-delay" { print "rx_48k_min_delay_instr_per_sample " $2 }' \
    "$work/table" >> "$work/results"
cp "$work/results" "$results"
echo "resample_cost: wrote rx_48k_live_instr_per_sample and rx_48k_min_delay_instr_per_sample to docs/bench-results.txt"
