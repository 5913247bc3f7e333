#!/bin/bash
# SPDX-License-Identifier: MIT
# Measures the per-sample cost of decode_dtmf against the count-only floor
# and the spandsp DTMF receiver, and that of a libkarven-rx receiver fed
# 160-sample int16 buffers against both, all in one run on one signal, then
# counts instructions per sample with callgrind.
#   bench/run.sh [benchmark flags]     e.g. --benchmark_repetitions=20
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps bench
build=build-bench

scripts/configure "$build" -DCMAKE_BUILD_TYPE=Release -DKARVEN_BUILD_BENCH=ON \
      -DKARVEN_BUILD_TESTS=OFF -DKARVEN_BUILD_EXAMPLES=OFF
cmake --build "$build" --target karven_bench
bench="$build/bench/karven_bench"

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

echo "== time per sample (repetitions interleaved at random, medians compared)"
"$bench" --benchmark_repetitions=10 --benchmark_enable_random_interleaving=true "$@" | tee "$out/timing"

echo
echo "== instructions per sample (callgrind)"
declare -A per_sample
for name in floor karven spandsp-1 spandsp-160 rx-raw rx; do
    line=$(valgrind --tool=callgrind --callgrind-out-file="$out/$name" --collect-atstart=no \
                    --toggle-collect=measured_pass "$bench" --instructions="$name" 2>/dev/null)
    samples=$(awk '{print $3}' <<<"$line")
    total=$(awk '/^summary:/ {print $2}' "$out/$name")
    if [ -z "$samples" ] || [ -z "$total" ]; then
        echo "bench/run.sh: callgrind gave no count for $name" >&2
        exit 1
    fi
    per_sample[$name]=$(awk -v t="$total" -v n="$samples" 'BEGIN {printf "%.1f", t / n}')
    printf '%-12s %8s instructions per sample\n' "$name" "${per_sample[$name]}"
done
awk -v k="${per_sample[karven]}" -v f="${per_sample[floor]}" \
    'BEGIN {printf "karven above the floor: %.1f instructions per sample\n", k - f}'

# The figures the datasheet quotes (bench/datasheet reads this file).
ratio() { awk -v k="$1" '$1 == k {print $2}' "$out/timing"; }
results=docs/bench-results.txt
{
    echo "karven_over_floor $(ratio karven/floor)"
    echo "spandsp_over_karven $(ratio spandsp-1/karven)"
    echo "karven_instr_per_sample ${per_sample[karven]}"
    echo "spandsp_instr_per_sample ${per_sample[spandsp-1]}"
    echo "rx_over_karven $(ratio rx-raw/karven)"
    echo "spandsp160_over_rx $(ratio spandsp-160/rx-raw)"
    echo "rx_instr_per_sample ${per_sample[rx-raw]}"
} > "$results.tmp"
if grep -q ' $' "$results.tmp"; then
    rm -f "$results.tmp"
    echo "bench/run.sh: a ratio is missing from the timing run; $results not written" >&2
    exit 1
fi
mv "$results.tmp" "$results"
echo "wrote $results"
scripts/readme-tables
