#!/bin/bash
# SPDX-License-Identifier: MIT
# Instructions a sample (callgrind) of a libkarven-rx receiver on each rule,
# fed float samples: on a minute each of speech, music, key presses and
# silence, and on the four together, against the same program feeding no
# receiver.
# Writes rx_float_instr_per_sample and confirmed_instr_per_sample (all
# together) into docs/bench-results.txt, and prints the table.
#   bench/confirm_cost.sh CORPUS_DIR     (made by bench/talkoff_corpus.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
corpus=$(cd "${1:?usage: confirm_cost.sh CORPUS_DIR}" && pwd)
scripts/deps build tools bench
build=$root/build-bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKARVEN_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target karven-confirm-eval -j"$(nproc)" >/dev/null
eval_prog=$build/bench/karven-confirm-eval
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
head -c 960000 /dev/zero > "$work/silence.raw"   # a minute

count() {  # mode files... -> instructions
    valgrind --tool=callgrind --callgrind-out-file="$work/cg" "$eval_prog" cost "$@" >/dev/null 2>"$work/log"
    sed -n 's/.*refs: *//p' "$work/log" | tr -d ,
}
samples() { cat "$@" | wc -c | awk '{print $1 / 2}'; }
# A minute of each: the first held-out speech and music, 600 keys' worth.
cut() { head -c 960000 "$1" > "$2"; }
cut "$(ls "$corpus"/speech/held/*.raw | head -1)" "$work/speech.raw"
cut "$(ls "$corpus"/music/held/*.raw | head -1)" "$work/music.raw"
cut "$corpus/degraded/clean.raw" "$work/keys.raw"
speech=$work/speech.raw music=$work/music.raw keys=$work/keys.raw
printf '%-10s %10s %12s %12s\n' input seconds raw confirmed
for set in speech music keys silence all; do
    case $set in
        speech) files=$speech ;; music) files=$music ;; keys) files=$keys ;;
        silence) files=$work/silence.raw ;; all) files="$speech $music $keys $work/silence.raw" ;;
    esac
    # shellcheck disable=SC2086
    n=$(samples $files)
    # shellcheck disable=SC2086
    none=$(count none $files) raw=$(count raw $files) conf=$(count confirmed $files)
    r=$(awk -v a="$raw" -v b="$none" -v n="$n" 'BEGIN { printf "%.1f", (a - b) / n }')
    c=$(awk -v a="$conf" -v b="$none" -v n="$n" 'BEGIN { printf "%.1f", (a - b) / n }')
    printf '%-10s %10.0f %12s %12s\n' "$set" "$(awk -v n="$n" 'BEGIN { print n / 8000 }')" "$r" "$c"
done | tee "$work/table"
results=$root/docs/bench-results.txt
touch "$results"
grep -v '^rx_float_instr_per_sample \|^confirmed_instr_per_sample ' "$results" > "$work/results" || true
awk '$1 == "all" { print "rx_float_instr_per_sample " $3; print "confirmed_instr_per_sample " $4 }' "$work/table" >> "$work/results"
cp "$work/results" "$results"
echo "confirm_cost: wrote rx_float_instr_per_sample and confirmed_instr_per_sample to docs/bench-results.txt"
