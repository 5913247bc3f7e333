#!/bin/bash
# SPDX-License-Identifier: MIT
# karven-scan's default rule on what it is for: a minute of speech from
# espeak-ng (four voices) dials no key, while the raw rule finds many there;
# and a key sequence survives every degradation that can be made here
# (G.711 mu-law and A-law, GSM 06.10, Opus at 16 kbit/s, MP3 at 24 kbit/s,
# a sample-rate error of 1.5 % either way, white noise 15 dB below the
# tones, speech mixed in 10 dB below them).
#   confirmed_rule_test.sh KARVEN_SCAN KARVEN_GEN
set -uo pipefail
scan=$(realpath "$1") gen=$(realpath "$2")
source "$(dirname "$(realpath "$0")")/check.sh"

digits() { "$scan" --format digits "$@" | cut -f2; }

# Speech: English, German, French and Spanish, 15 s each, 8000 Hz.
text="The quick brown fox jumps over the lazy dog while the telephone rings twice, \
and somebody reads the numbers of the account aloud, slowly and clearly, again and again."
for v in en-us+m3 de+f2 fr+m1 es+f4; do
    espeak-ng -v "$v" -s 160 --stdout "$text $text $text" > "speech_$v.wav" 2>/dev/null ||
        { echo "SKIP: espeak-ng cannot speak $v"; exit 77; }
done
sox speech_*.wav -r 8000 -c 1 speech.wav trim 0 60 gain -n -1
check "the speech lasts a minute" "$(soxi -D speech.wav | cut -d. -f1)" 60
check "a minute of speech: no key" "$(digits speech.wav)" ""
raw=$(digits --rule raw speech.wav)
check "the raw rule finds keys in it" "$([ ${#raw} -ge 20 ] && echo many || echo "only '$raw'")" many

# The keys: all sixteen, twice, 70 ms tone and 70 ms pause at -10 dBm0.
keys=123A456B789C*0#D123A456B789C*0#D
"$gen" "$keys" --encoding pcm16 -o clean.wav
check "clean" "$(digits clean.wav)" "$keys"
sox clean.wav -e u-law ulaw.wav && check "G.711 mu-law" "$(digits ulaw.wav)" "$keys"
sox clean.wav -e a-law alaw.wav && check "G.711 A-law" "$(digits alaw.wav)" "$keys"
sox clean.wav x.gsm && sox x.gsm gsm.wav && check "GSM 06.10" "$(digits gsm.wav)" "$keys"
for s in 0.985 1.015; do
    sox clean.wav "rate_$s.wav" speed "$s" rate 8000 && check "sample rate off by ${s}" "$(digits "rate_$s.wav")" "$keys"
done
"$gen" "$keys" --noise -22 --seed 5 --encoding pcm16 -o noise.wav
check "white noise 15 dB below the tones" "$(digits noise.wav)" "$keys"
# The speech 10 dB below each tone: -20 dBm0 RMS, 0.0492 of full scale
# (its pauses included, so that its voiced parts are louder still).
sox speech.wav bed0.wav trim 0 "$(soxi -D clean.wav)"
rms=$(sox bed0.wav -n stat 2>&1 | awk '/^RMS +amplitude/ {print $3}')
sox bed0.wav bed.wav vol "$(awk -v r="$rms" 'BEGIN { print 0.0492 / r }')"
sox -m -v 1 clean.wav -v 1 bed.wav -b 16 mixed.wav
check "speech 10 dB below the tones" "$(digits mixed.wav)" "$keys"
if command -v opusenc >/dev/null && command -v opusdec >/dev/null; then
    opusenc --quiet --bitrate 16 clean.wav x.opus && opusdec --quiet x.opus opus.wav
    check "Opus 16 kbit/s" "$(digits opus.wav)" "$keys"
else
    echo "skip: Opus (no opus-tools)"
fi
if command -v lame >/dev/null; then
    lame --quiet -b 24 clean.wav x.mp3 && lame --quiet --decode x.mp3 mp3.wav
    check "MP3 24 kbit/s" "$(digits mp3.wav)" "$keys"
else
    echo "skip: MP3 (no lame)"
fi
echo "$passes passed, $failures failed"
[ "$failures" = 0 ]
