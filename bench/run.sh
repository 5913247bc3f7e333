#!/bin/bash
# SPDX-License-Identifier: MIT
# Measures the per-sample cost of decode_dtmf against the count-only floor
# and the spandsp DTMF receiver, and that of a libkarven-rx receiver fed
# 160-sample int16 buffers against both, all in one run on one signal; then
# decode_dtmf with each resonator kernel forced; then the 32-bit Windows DLL
# against a count-only DLL under Wine; and counts instructions per sample
# with callgrind.  Prints the ratios against their targets and writes them
# to docs/bench-results.txt.
#   bench/run.sh [benchmark flags]     e.g. --benchmark_repetitions=40
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps bench windows
build=build-bench
build_type=Release

scripts/configure "$build" -DCMAKE_BUILD_TYPE=$build_type -DKARVEN_BUILD_BENCH=ON \
      -DKARVEN_BUILD_TESTS=OFF -DKARVEN_BUILD_EXAMPLES=OFF
cmake --build "$build" --target karven_bench
bench="$build/bench/karven_bench"

# The DLL and its floor, built the same way (mingw-w64, -msse2).
build_win=build-bench-win
scripts/configure "$build_win" -DCMAKE_BUILD_TYPE=$build_type -DKARVEN_BUILD_BENCH=ON \
      -DKARVEN_BUILD_TESTS=OFF -DKARVEN_BUILD_EXAMPLES=OFF -DKARVEN_BUILD_TOOLS=OFF \
      -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake
cmake --build "$build_win" --target karven_dll_bench

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

echo "== time per sample (repetitions interleaved at random, medians compared)"
"$bench" --benchmark_repetitions=20 --benchmark_enable_random_interleaving=true "$@" | tee "$out/timing"

echo
echo "== instructions per sample (callgrind)"
declare -A per_sample
kernels=()
for k in avx2 sse2 portable; do
    "$bench" --instructions="karven-$k" >/dev/null 2>&1 && kernels+=("karven-$k")
done
for name in floor karven "${kernels[@]}" spandsp-1 spandsp-160 rx-raw rx; do
    line=$(valgrind --tool=callgrind --callgrind-out-file="$out/$name" --collect-atstart=no \
                    --toggle-collect=measured_pass "$bench" --instructions="$name" 2>/dev/null)
    samples=$(awk '{print $3}' <<<"$line")
    total=$(awk '/^summary:/ {print $2}' "$out/$name")
    if [ -z "$samples" ] || [ -z "$total" ]; then
        echo "bench/run.sh: callgrind gave no count for $name" >&2
        exit 1
    fi
    per_sample[$name]=$(awk -v t="$total" -v n="$samples" 'BEGIN {printf "%.1f", t / n}')
    printf '%-16s %8s instructions per sample\n' "$name" "${per_sample[$name]}"
done
awk -v k="${per_sample[karven]}" -v f="${per_sample[floor]}" \
    'BEGIN {printf "karven above the floor: %.1f instructions per sample\n", k - f}'

echo
echo "== the 32-bit Windows DLL under Wine, against a count-only DLL"
export WINEPREFIX="$PWD/$build_win/wine-prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$WINEPREFIX"
wineserver -p
trap 'wineserver -k 2>/dev/null || true; rm -rf "$out"' EXIT
wine wineboot >/dev/null 2>&1
wine "$build_win/bin/karven_dll_bench.exe" | tee "$out/dll"

ratio() { awk -v k="$1" '$1 == k {print $2}' "$out/timing" "$out/dll"; }

echo
echo "== per-sample cost against the floor ($build_type build), targets"
check() {  # name ratio target instructions
    local verdict=met
    awk -v r="$2" -v t="$3" 'BEGIN {exit !(r != "" && r <= t)}' || verdict="NOT met"
    printf '%-22s %5s  (target at most %s, %s)  %s instructions per sample\n' "$1" "${2:-?}" "$3" "$verdict" "$4"
}
check "karven/floor (default)" "$(ratio karven/floor)" 1.20 "${per_sample[karven]}"
for k in "${kernels[@]}"; do
    case "$k" in karven-avx2) t=1.20 ;; karven-sse2) t=1.35 ;; *) t=1.6 ;; esac
    check "$k/floor" "$(ratio "$k/floor")" "$t" "${per_sample[$k]}"
done
check "karven-dll/floor-dll" "$(ratio karven-dll/floor-dll)" 1.4 "(not counted: Wine)"

# The figures the datasheet quotes (bench/datasheet reads this file).
results=docs/bench-results.txt
{
    echo "# bench/run.sh, $build_type build, $(date -u +%Y-%m-%d)"
    echo "karven_over_floor $(ratio karven/floor)"
    for k in "${kernels[@]}"; do
        echo "${k//-/_}_over_floor $(ratio "$k/floor")"
        echo "${k//-/_}_instr_per_sample ${per_sample[$k]}"
    done
    echo "karven_dll_over_floor_dll $(ratio karven-dll/floor-dll)"
    echo "spandsp_over_karven $(ratio spandsp-1/karven)"
    echo "karven_instr_per_sample ${per_sample[karven]}"
    echo "floor_instr_per_sample ${per_sample[floor]}"
    echo "spandsp_instr_per_sample ${per_sample[spandsp-1]}"
    echo "rx_over_karven $(ratio rx-raw/karven)"
    echo "spandsp160_over_rx $(ratio spandsp-160/rx-raw)"
    echo "rx_instr_per_sample ${per_sample[rx-raw]}"
} > "$results.tmp"
if grep -v '^#' "$results.tmp" | grep -q ' $'; then
    rm -f "$results.tmp"
    echo "bench/run.sh: a ratio is missing from the timing run; $results not written" >&2
    exit 1
fi
# Figures that other scripts write there (bench/confirm_cost.sh) stay.
if [ -f "$results" ]; then
    awk 'NR == FNR { if ($0 !~ /^#/) mine[$1] = 1; next } $0 !~ /^#/ && !($1 in mine)' \
        "$results.tmp" "$results" >> "$results.tmp"
fi
mv "$results.tmp" "$results"
echo "wrote $results"
scripts/readme-tables
