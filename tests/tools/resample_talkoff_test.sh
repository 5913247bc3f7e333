#!/bin/bash
# SPDX-License-Identifier: MIT
# Talk-off through the receiver's resamplers: at 16000, 44100 and 48000 Hz
# the confirmed rule dials nothing on recorded speech (klettres' Hungarian
# and British English letters, recorded at 44100 Hz, so with their own
# highs), white noise over the whole band, a sweep to 20 kHz and a key's
# tones mirrored about 4000 Hz, through
# libsoxr's live recipe and through the receiver's own minimum-delay one
# (whose stopband must keep what lies above 4000 Hz from folding onto the
# tones).  The raw rule dials on the speech: the clip is a real test.
#   resample_talkoff_test.sh KARVEN_SCAN
set -uo pipefail
scan=$(realpath "$1")
command -v sox >/dev/null || { echo "SKIP: sox missing (scripts/deps suite)"; exit 77; }
[ -d /usr/share/klettres/hu ] || { echo "SKIP: klettres-data missing (scripts/deps suite)"; exit 77; }
source "$(dirname "$(realpath "$0")")/check.sh"
digits() { "$scan" --format digits "$@" 2>/dev/null | cut -f2 | tr -d '\n'; }

# The speech at -15 dBm0 (RMS 0.0876 of full scale), as in the phone
# channel test, at its own rate.
for f in $(ls /usr/share/klettres/hu/*/*.ogg /usr/share/klettres/en_GB/*/*.ogg | head -120); do
    sox "$f" -t raw -e signed -b 16 -c 1 -r 44100 - 2>/dev/null
done > speech.raw
sox -t raw -e signed -b 16 -c 1 -r 44100 speech.raw speech.wav
rms=$(sox speech.wav -n stat 2>&1 | awk '/^RMS +amplitude/ {print $3}')
sox speech.wav speech-44100.wav vol "$(awk -v r="$rms" 'BEGIN { print 0.0876 / r }')" 2>/dev/null
sox -n -r 48000 -b 16 noise-48000.wav synth 20 whitenoise vol 0.3
sox -n -r 48000 -b 16 sweep-48000.wav synth 10 sine 100-20000 vol 0.3
# Key 5's tones mirrored about 4000 Hz (770 and 1336 Hz become 7230 and
# 6664 Hz), 200 ms on and off, at -10 dBm0 each: what a resampler lets
# through its stopband folds back onto the key.
for rate in 16000 44100 48000; do
    sox -n -r $rate -b 16 -c 1 lo.wav synth 0.2 sine 7230 vol 0.22 pad 0 0.2 repeat 9
    sox -n -r $rate -b 16 -c 1 hi.wav synth 0.2 sine 6664 vol 0.22 pad 0 0.2 repeat 9
    sox -m lo.wav hi.wav mirror-$rate.wav
done
for rate in 16000 48000; do sox -V1 speech-44100.wav -r $rate speech-$rate.wav; done
for rate in 16000 44100; do sox noise-48000.wav -r $rate noise-$rate.wav; sox sweep-48000.wav -r $rate sweep-$rate.wav; done

raw=$(digits --rule raw --resample min-delay speech-44100.wav)
check "speech: the raw rule dials on it (a real test)" "$([ ${#raw} -ge 20 ] && echo yes || echo "no: ${#raw}")" yes
for rate in 16000 44100 48000; do
    for what in speech noise sweep mirror; do
        for recipe in live min-delay; do
            check "$what at $rate Hz, --resample $recipe: nothing dialled" "$(digits --resample $recipe $what-$rate.wav)" ""
        done
    done
done
echo "$passes passed, $failures failed"
[ "$failures" = 0 ]
