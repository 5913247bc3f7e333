#!/bin/bash
# SPDX-License-Identifier: MIT
# karven-datasheet on its quick configuration: the datasheet is complete and
# well formed, the plot data is numeric, and bad input is refused with a
# one-line error that names the file, leaving no datasheet behind.
#   datasheet_smoke.sh KARVEN_DATASHEET
set -uo pipefail
tool=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }

# A second of a vowel-like buzz as talk-off speech; a results file with two figures.
python3 - "$dir/speech.raw" <<'PY'
import math, struct, sys
with open(sys.argv[1], "wb") as f:
    for n in range(8000):
        t = n / 8000
        x = sum(math.sin(2 * math.pi * 140 * h * t) / h for h in range(1, 20))
        f.write(struct.pack("<h", int(3000 * x)))
PY
printf 'karven_instr_per_sample 25.5\nspandsp_over_karven 4.25\n' >"$dir/bench.txt"
# Keys 1, 5 and 9 (70 ms tones, 70 ms pauses) as a degraded recording.
printf '159\n' >"$dir/keys.txt"
python3 - "$dir/keys.raw" <<'PY'
import math, struct, sys
tones = {"1": (697, 1209), "5": (770, 1336), "9": (852, 1477)}
with open(sys.argv[1], "wb") as f:
    for key in "159":
        lo, hi = tones[key]
        for n in range(560):
            x = 0.22 * math.sin(2 * math.pi * lo * n / 8000) + 0.22 * math.sin(2 * math.pi * hi * n / 8000)
            f.write(struct.pack("<h", int(32767 * x)))
        f.write(b"\0\0" * 560)
PY

mkdir "$dir/out"
if ! "$tool" --quick --jobs 2 --out "$dir/out" --speech "$dir/speech.raw" --bench "$dir/bench.txt" \
        --talk-off "buzz again=$dir/speech.raw" --noise-minutes 1 \
        --degraded "clean=$dir/keys.raw" --degraded-keys "$dir/keys.txt" \
        --speech-note "Smoke-test buzz." 2>"$dir/log"; then
    fail "quick run failed: $(cat "$dir/log")"
fi
md=$dir/out/datasheet.md
[ -s "$md" ] || fail "no datasheet.md"
for h in "## Summary" "## Frequency tolerance" "## Twist" "## Dynamic range" "## Tone duration" \
         "## Interdigit pause" "## Dropout" "## White noise" "## Talk-off" "## Degradations" "## Per-sample cost"; do
    grep -qxF "$h" "$md" || fail "missing section: $h"
done
# Summary: one row per test (a talk-off row a corpus: speech, buzz again,
# white and pink noise), eight cells each (three receivers), a verdict in
# each verdict column.
rows=$(sed -n '/^## Summary/,/^## Frequency/p' "$md" | grep '^| ' | tail -n +2)
[ "$(echo "$rows" | wc -l)" -eq 13 ] || fail "summary has $(echo "$rows" | wc -l) rows, expected 13"
while IFS= read -r r; do
    cells=$(echo "$r" | awk -F'|' '{print NF - 2}')
    [ "$cells" -eq 8 ] || fail "summary row has $cells cells: $r"
    for col in 5 7 9; do
        v=$(echo "$r" | awk -F'|' -v c=$col '{gsub(/ /, "", $c); print $c}')
        case "$v" in pass|"**fail**"|—) ;; *) fail "verdict '$v' in: $r" ;; esac
    done
done <<<"$rows"
grep -q "^| talk-off: white noise, −30 to −10 dBm0 |" "$md" || fail "no white noise corpus row"
grep -q "^| talk-off: buzz again |" "$md" || fail "no row for the named corpus"
grep -q "^| degradations | — (no key lost is the bar) | none lost in 1 |" "$md" ||
    fail "degradation row: $(grep '^| degradations' "$md")"
grep -q "^| clean | all, nothing extra | all, nothing extra | all, nothing extra |" "$md" ||
    fail "degradation table: $(grep '^| clean' "$md")"
grep -q "25.5 instructions a sample" "$md" || fail "benchmark figure not shown"
grep -q "Smoke-test buzz." "$md" || fail "speech note not shown"
grep -q "false keys an hour" "$md" || fail "talk-off not reported"
grep -qiE '\b(nan|inf)\b' "$md" && fail "nan or inf in the datasheet"
grep -q "Base seed 20240607" "$md" || fail "seed not printed"
for d in frequency level noise duration twist-low twist-high pause dropout; do
    f=$dir/out/$d.dat
    [ -s "$f" ] || { fail "no $d.dat"; continue; }
    bad=$(grep -v '^#' "$f" | awk -F'\t' 'NF != 4 || $2 < 0 || $2 > 100 || $3 < 0 || $3 > 100 || $4 < 0 || $4 > 100 || $1 !~ /^-?[0-9.]+$/')
    [ -z "$bad" ] || fail "$d.dat: bad rows: $bad"
done
ls "$dir/out"/*.tmp >/dev/null 2>&1 && fail "temporary files left"

# Without a results file the cost is "not measured".
mkdir "$dir/nobench"
"$tool" --quick --out "$dir/nobench" --bench "$dir/absent.txt" 2>/dev/null || fail "run without results file failed"
grep -q "| per-sample cost | — | not measured" "$dir/nobench/datasheet.md" || fail "missing results file not reported as not measured"

# Bad input: exit status, one line naming the file and the reason, no datasheet.
printf 'x' >"$dir/odd.raw"
printf 'karven_over_floor fast\n' >"$dir/badbench.txt"
check_refusal() {  # name expected-text args...
    local name=$1 want=$2
    shift 2
    rm -rf "$dir/bad" && mkdir "$dir/bad"
    "$tool" --quick --out "$dir/bad" "$@" 2>"$dir/err" && fail "$name: accepted"
    [ "$(wc -l <"$dir/err")" -eq 1 ] || fail "$name: error is not one line: $(cat "$dir/err")"
    grep -qF -- "$want" "$dir/err" || fail "$name: got '$(cat "$dir/err")', expected it to contain '$want'"
    [ -e "$dir/bad/datasheet.md" ] && fail "$name: wrote a datasheet"
}
check_refusal "missing speech" "$dir/nope.raw: cannot open" --speech "$dir/nope.raw"
check_refusal "odd speech" "$dir/odd.raw: odd number of bytes" --speech "$dir/odd.raw"
check_refusal "bad results" "$dir/badbench.txt:1: value of karven_over_floor is not a number" --bench "$dir/badbench.txt"
check_refusal "corpus without a name" "--talk-off: not NAME=FILE: $dir/speech.raw" --talk-off "$dir/speech.raw"
check_refusal "degraded without keys" "--degraded needs --degraded-keys FILE" --degraded "x=$dir/keys.raw"
check_refusal "missing degraded" "$dir/nope.raw: cannot open" --degraded "x=$dir/nope.raw" --degraded-keys "$dir/keys.txt"
check_refusal "bad jobs" "--jobs: not a number" --jobs 0
check_refusal "no out dir" "$dir/none: not a writable directory" --out "$dir/none"

[ "$fails" -eq 0 ] && echo "datasheet smoke: ok"
exit $((fails > 0))
