#!/bin/bash
# SPDX-License-Identifier: MIT
# karven-scan --rule raw against the output karven-scan gave before the
# confirmed rule became its default (tests/tools/raw_rule.expected, made by
# the karven-scan of that time): the same bytes, on clean, noisy, resampled,
# stereo and cut-off signals and on examples/call.wav, in every output format.
#   raw_rule_test.sh KARVEN_GEN KARVEN_SCAN SOURCE_DIR
set -uo pipefail
gen=$1 scan=$2 src=$3
expected=$src/tests/tools/raw_rule.expected
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

"$gen" 123456789*0#ABCD -o all16.wav
"$gen" 1590 --noise -30 --twist 4 --offset-pct 1.5 --seed 3 -o rough.wav
"$gen" 5A#0 --noise -18 --seed 7 -o noisy.wav
"$gen" 2468 --rate 11025 -o r11k.wav
"$gen" 357 --rate 44100 --level -20 -o r44k.flac
"$gen" 2468 --channels 2 --rate 16000 -o stereo.wav
"$gen" 77 --tone-ms 30 --gap-ms 30 -o short.wav
"$gen" 5 --tone-ms 60 --gap-ms 0 -o cut.wav
cp "$src/examples/call.wav" call.wav

# Each case: a name and karven-scan's arguments; RULE is where --rule raw goes.
cases=(
    "text|RULE all16.wav rough.wav noisy.wav r11k.wav r44k.flac short.wav cut.wav call.wav"
    "jsonl|RULE --format jsonl all16.wav rough.wav noisy.wav call.wav"
    "digits|RULE --format digits all16.wav rough.wav noisy.wav r11k.wav r44k.flac stereo.wav short.wav cut.wav call.wav"
    "each channel|RULE --channel each stereo.wav"
    "3 and 1 blocks|RULE --min-blocks 3 --gap-blocks 1 noisy.wav call.wav"
    "1 and 4 blocks|RULE --format jsonl --min-blocks 1 --gap-blocks 4 rough.wav noisy.wav"
    "stdin|RULE --format digits --raw-format s8 -"
)
got=$work/got
: > "$got"
for c in "${cases[@]}"; do
    name=${c%%|*} args=${c#*|}
    args=${args/RULE/${KARVEN_RAW_RULE_ARGS---rule raw}}
    echo "## $name" >> "$got"
    # shellcheck disable=SC2086
    if [ "$name" = stdin ]; then
        "$gen" 90A -o - | "$scan" -j 1 $args >> "$got" 2>&1
    else
        "$scan" -j 1 $args >> "$got" 2>&1
    fi
    echo "## exit $?" >> "$got"
done
# The expected output predates the jsonl records' "type" member, which comes
# first: taken off here, the rest must be the same bytes.
sed -i 's/^{"type":"[a-z]*",/{/' "$got"

if [ "${1:-}" = --update ] || [ -n "${KARVEN_RAW_RULE_UPDATE:-}" ]; then
    cp "$got" "$expected"
    echo "raw rule test: wrote $expected"
    exit 0
fi
if cmp -s "$got" "$expected"; then
    echo "raw rule test: karven-scan --rule raw gives the old output byte for byte ($(grep -c '^## exit' "$expected") cases)"
    exit 0
fi
echo "raw rule test: karven-scan --rule raw differs from the old output (< old, > now):"
diff "$expected" "$got" | head -40
exit 1
