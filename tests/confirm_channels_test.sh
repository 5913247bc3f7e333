#!/bin/bash
# SPDX-License-Identifier: MIT
# The confirmed rule on real phone channels, made at test time: keys
# through an AMR-NB 12.2 round trip (40/40 ms), through GSM 06.10
# (70/70 ms) and through µ-law, GSM 06.10, µ-law (50/50 ms), keys on a DC offset (5 % of full scale under -25 dBm0 keys),
# and recorded speech (klettres' Hungarian and British English letters,
# from Debian's klettres-data) that must dial nothing.
#   confirm_channels_test.sh KARVEN_SCAN KARVEN_GEN AMRNB_ROUNDTRIP
set -uo pipefail
scan=$1 gen=$2 amr=$3
for p in sox; do command -v $p >/dev/null || { echo "SKIP: $p missing (scripts/deps suite)"; exit 77; }; done
[ -d /usr/share/klettres/hu ] || { echo "SKIP: klettres-data missing (scripts/deps suite)"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
keys=123A456B789C*0#DD#0*C987B654A321
keys=$keys$keys
pass=0 fail=0
check() {  # NAME GOT WANT
    if [ "$2" = "$3" ]; then pass=$((pass + 1)); else
        fail=$((fail + 1)); printf 'FAIL %s\n  got:      %s\n  expected: %s\n' "$1" "$2" "$3"; fi
}
digits() { "$scan" --format digits "$1" 2>/dev/null | cut -f2; }
s16="-t raw -e signed -b 16 -c 1 -r 8000"

"$gen" --tone-ms 40 --gap-ms 40 --level -10 --encoding pcm16 -o "$work/k40.wav" "$keys"
# shellcheck disable=SC2086
sox "$work/k40.wav" $s16 - | "$amr" 12.2 | sox $s16 - "$work/amr.wav"
check "AMR-NB 12.2, 40/40 ms" "$(digits "$work/amr.wav")" "$keys"

"$gen" --tone-ms 70 --gap-ms 70 --level -10 --encoding pcm16 -o "$work/k70.wav" "$keys"
sox "$work/k70.wav" -t gsm "$work/k.gsm" && sox "$work/k.gsm" "$work/gsm.wav"
check "GSM 06.10, 70/70 ms" "$(digits "$work/gsm.wav")" "$keys"

# µ-law, GSM 06.10, µ-law at 50/50 ms (a mobile call through a G.711 trunk):
# it smears the tones' first blocks and raises the high group of some keys
# by 10 dB or more.  Without dither (-D), so that the samples are the same
# at every run.
ulaw="-t raw -e u-law -b 8 -c 1 -r 8000"
"$gen" --tone-ms 50 --gap-ms 50 --level -10 --encoding pcm16 -o "$work/k50.wav" "$keys"
# shellcheck disable=SC2086
sox -D "$work/k50.wav" $ulaw - | sox -D $ulaw - -t gsm - | sox -D -t gsm -r 8000 -c 1 - $ulaw - |
    sox -D $ulaw - "$work/tandem.wav"
check "µ-law, GSM 06.10, µ-law, 50/50 ms" "$(digits "$work/tandem.wav")" "$keys"

"$gen" --tone-ms 50 --gap-ms 50 --level -25 --encoding pcm16 -o "$work/k25.wav" "$keys"
sox "$work/k25.wav" "$work/dc.wav" dcshift 0.05
check "DC offset 5 %, -25 dBm0, 50/50 ms" "$(digits "$work/dc.wav")" "$keys"

# Recorded speech at -15 dBm0 (RMS 0.0876 of full scale): the raw rule
# dials scores of keys on it.
for f in $(ls /usr/share/klettres/hu/*/*.ogg /usr/share/klettres/en_GB/*/*.ogg | head -120); do
    # shellcheck disable=SC2086
    sox "$f" $s16 - 2>/dev/null
done > "$work/speech.raw"
# shellcheck disable=SC2086
sox $s16 "$work/speech.raw" "$work/speech.wav"
rms=$(sox "$work/speech.wav" -n stat 2>&1 | awk '/^RMS +amplitude/ {print $3}')
sox "$work/speech.wav" "$work/speech15.wav" vol "$(awk -v r="$rms" 'BEGIN { print 0.0876 / r }')" 2>/dev/null
raw=$("$scan" --rule raw --format digits "$work/speech15.wav" 2>/dev/null | cut -f2)
check "recorded speech: the raw rule dials (the clip is a real test)" "$([ ${#raw} -ge 20 ] && echo yes || echo "no: ${#raw}")" yes
check "recorded speech dials nothing" "$(digits "$work/speech15.wav")" ""

echo "$pass passed, $fail failed"
[ $fail = 0 ]
