#!/bin/bash
# SPDX-License-Identifier: MIT
# Bad usage of karven-scan and karven-gen, and requests karven-gen refuses
# or warns about: each case's exit status and first line on stderr.
#   usage_test.sh KARVEN_SCAN KARVEN_GEN KARVEN_MASK
set -uo pipefail
scan=$(realpath "$1") gen=$(realpath "$2") mask=$(realpath "$3")
source "$(dirname "$(realpath "$0")")/check.sh"

# expect STATUS FIRST_STDERR_LINE PROGRAM ARGS...   ("" for no stderr at all)
expect() {
    local want_status=$1 want_err=$2 prog=$3
    shift 3
    "$prog" "$@" >/dev/null 2>err
    local status=$?
    check "$(basename "$prog") $*" "$status: $(head -1 err)" "$want_status: $want_err"
}

# Option errors: a missing value, an unknown option in a cluster, a value
# given to an option that takes none, an ambiguous abbreviation.
for prog in "$scan" "$gen" "$mask"; do
    p=$(basename "$prog")
    valued=--gain
    [ "$prog" = "$gen" ] && valued=--level
    expect 2 "$p: option '$valued' needs a value" "$prog" 1 $valued
    expect 2 "$p: unknown option '-Z'" "$prog" -Zh 1
    expect 2 "$p: unknown option '--bogus'" "$prog" --bogus=1 1
    expect 2 "$p: option '--help' takes no value" "$prog" --help=yes 1
done
expect 2 "karven-gen: option '-o' needs a value" "$gen" 1 -o
expect 2 "karven-gen: option '--output' needs a value" "$gen" 1 --output
expect 2 "karven-scan: option '--blocks' takes no value" "$scan" --blocks=3 x.wav
expect 2 "karven-scan: option '--chan' is ambiguous: --channels, --channel" "$scan" --chan 2 x.wav
# The key-press rule and its knobs.
expect 2 "karven-scan: --rule: 'strict' is not one of confirmed, raw" "$scan" --rule strict x.wav
expect 2 "karven-scan: --threshold: '5' is not a level in dBm0 from -60 to 0" "$scan" --threshold 5 x.wav
expect 2 "karven-scan: --twist: 'nan' is not a level difference in dB from 0 to 20" "$scan" --twist nan x.wav
expect 2 "karven-scan: --reverse-twist: '-1' is not a level difference in dB from 0 to 20" "$scan" --reverse-twist -1 x.wav
expect 2 "karven-scan: --min-tone: '40ms' is not a duration in ms from 0 to 500" "$scan" --min-tone 40ms x.wav
expect 2 "karven-scan: --min-pause: '501' is not a duration in ms from 0 to 500" "$scan" --min-pause 501 x.wav
expect 2 "karven-scan: --min-pause applies only to --rule confirmed" "$scan" --min-pause 30 --rule raw x.wav

# karven-gen: signals that would hold no key, or tones the rate cannot hold.
expect 2 "karven-gen: KEYS is empty (use 0-9 * # A-D, and ',' for a pause)" "$gen" "" -o x.wav
expect 2 "karven-gen: --tone-ms 0: shorter than one sample at 8000 Hz, so the keys would be silent" \
    "$gen" 1 --tone-ms 0 -o x.wav
expect 2 "karven-gen: --tone-ms 0.05: shorter than one sample at 8000 Hz, so the keys would be silent" \
    "$gen" 1 --tone-ms 0.05 -o x.wav
expect 0 "" "$gen" ,, --tone-ms 0 -o pauses.wav    # pauses alone need no tone
expect 2 "karven-gen: --rate 3000: key 'A' has a 1633 Hz tone, which needs a sample rate above 3266 Hz" \
    "$gen" 1A --rate 3000 -o x.wav
expect 2 "karven-gen: --rate 3000: key '3' has a 1507 Hz tone, which needs a sample rate above 3013 Hz" \
    "$gen" 3 --offset-pct 2 --rate 3000 -o x.wav
expect 0 "" "$gen" 123 --rate 3000 -o low-rate.wav  # 1477 Hz fits below 1500 Hz

# --seed takes every uint32_t (on 32-bit Linux too: see cli_parse_test.cpp).
expect 0 "" "$gen" 1 --noise -30 --seed 4294967295 -o seed.wav
expect 2 "karven-gen: --seed: '4294967296' is not a number from 0 to 4294967295" "$gen" 1 --seed 4294967296 -o x.wav

# Clipping is counted and reported; a level that does not clip is silent.
expect 0 "karven-gen: loud.wav: warning: 358 samples beyond full scale, clipped (try a lower --level)" \
    "$gen" 1 --level 10 -o loud.wav
expect 0 "karven-gen: -: warning: 716 samples beyond full scale, clipped (try a lower --level)" \
    "$gen" 1 --level 10 --channels 2 -o -
expect 0 "" "$gen" 1 --level -6 -o full.wav    # the two tones peak at 0.70 of full scale

check "refused requests leave no files" "$(ls -A | grep -vxE 'err|pauses.wav|low-rate.wav|seed.wav|loud.wav|full.wav')" ""

echo "$passes passed, $failures failed"
[ $failures = 0 ]
