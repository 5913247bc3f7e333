#!/bin/bash
# SPDX-License-Identifier: MIT
# Makes the talk-off and degradation corpora for the confirmed key-press
# rule: raw signed 16-bit little-endian, 8000 Hz, mono files under DIR.
#   DIR/speech/{tune,held}/*.raw   speech, several synthesizers, voices and languages
#   DIR/music/{tune,held}/*.raw    game soundtracks shipped by Debian
#   DIR/degraded/*.raw             600 keys at 70/70 ms through codecs and mixes
# The speech texts are the translated messages of the installed programs
# (their .mo catalogues) and the base system's licence texts.  Alternate
# voices and languages go to the tuning and the held-out part.  Files that
# exist are kept, so a second run only fills in what is missing.
#   bench/talkoff_corpus.sh DIR [KARVEN_GEN]
set -euo pipefail
out=${1:?usage: talkoff_corpus.sh DIR [KARVEN_GEN]}
gen=${2:-}
jobs=${JOBS:-6}
mkdir -p "$out"/speech/tune "$out"/speech/held "$out"/music/tune "$out"/music/held "$out"/degraded "$out"/text
out=$(cd "$out" && pwd)

to8k() { sox -D -t wav - -t raw -e signed -b 16 -c 1 -r 8000 "$1" gain -n -3; }
export -f to8k

# Text of language $1: the translated messages, formatting codes dropped.
text_for() {
    local lang=$1 f=$out/text/$1.txt
    [ -s "$f" ] && return 0
    if [ "$lang" = en ]; then
        cat /usr/share/common-licenses/{GPL-3,Apache-2.0,MPL-2.0,GFDL-1.3,LGPL-3} > "$f"
        return 0
    fi
    for mo in /usr/share/locale/"$lang"/LC_MESSAGES/*.mo; do
        msgunfmt --no-wrap "$mo" 2>/dev/null | sed -n 's/^msgstr\(\[[0-9]\]\)\? "\(.*\)"$/\2/p'
    done | sed 's/%[-0-9.*]*[a-zA-Z]//g; s/\\[nt]/ /g; s/[_&<>{}\\|]/ /g' |
        awk 'length($0) > 20' > "$f"
}

# espeak-ng: language, variant, speed, pitch; about 9000 characters each.
espeak_jobs=()
i=0
for lang in en de fr es it pt nl ru pl cs sv fi tr hu el; do
    text_for "$lang"
    for v in 0 1; do
        variants=(m1 f2 m3 f4 m5 f1 m7 f3 m2 f5 m4 m6)
        variant=${variants[$(( (i * 2 + v) % ${#variants[@]} ))]}
        speed=$(( 140 + (i * 37 + v * 23) % 60 ))
        pitch=$(( 30 + (i * 19 + v * 41) % 50 ))
        part=$([ $(( (i + v) % 2 )) = 0 ] && echo tune || echo held)
        skip=$(( v * 9000 + 1 ))
        espeak_jobs+=("$lang $variant $speed $pitch $part $skip")
    done
    i=$((i + 1))
done
make_espeak() {
    local lang=$1 variant=$2 speed=$3 pitch=$4 part=$5 skip=$6
    local f="$OUT/speech/$part/espeak_${lang}+${variant}_s${speed}_p${pitch}.raw"
    [ -s "$f" ] && return 0
    tail -c +"$skip" "$OUT/text/$lang.txt" | head -c 9000 |
        espeak-ng -v "$lang+$variant" -s "$speed" -p "$pitch" --stdout | to8k "$f.tmp"
    mv "$f.tmp" "$f"
}
export -f make_espeak
export OUT=$out
printf '%s\n' "${espeak_jobs[@]}" | xargs -P "$jobs" -L1 bash -c 'make_espeak "$@"' _

# festival (diphone and HTS voices) and flite, English text in slices.
make_festival() {
    local voice=$1 part=$2 skip=$3
    local f="$OUT/speech/$part/festival_${voice}.raw"
    [ -s "$f" ] && return 0
    tail -c +"$skip" "$OUT/text/en.txt" | head -c 7000 > "$f.txt"
    text2wave -eval "(voice_$voice)" "$f.txt" -o "$f.wav" 2>/dev/null
    to8k "$f.tmp" < "$f.wav"
    rm -f "$f.txt" "$f.wav"
    mv "$f.tmp" "$f"
}
make_flite() {
    local voice=$1 part=$2 skip=$3
    local f="$OUT/speech/$part/flite_${voice}.raw"
    [ -s "$f" ] && return 0
    tail -c +"$skip" "$OUT/text/en.txt" | head -c 7000 > "$f.txt"
    flite -voice "$voice" -f "$f.txt" -o "$f.wav"
    to8k "$f.tmp" < "$f.wav"
    rm -f "$f.txt" "$f.wav"
    mv "$f.tmp" "$f"
}
export -f make_festival make_flite
{
    command -v text2wave >/dev/null && {
        echo "make_festival kal_diphone tune 20001"
        echo "make_festival cmu_us_slt_arctic_hts held 40001"
    }
    command -v flite >/dev/null && {
        echo "make_flite kal tune 60001"
        echo "make_flite awb held 80001"
        echo "make_flite rms tune 100001"
        echo "make_flite slt held 120001"
    }
} | xargs -P "$jobs" -L1 bash -c '"$@"' _ || echo "talkoff_corpus: some festival/flite speech failed" >&2

# Music: every Ogg soundtrack of wesnoth's music package, alternate tracks to
# each part.
music_dir=/usr/share/games/wesnoth/1.16/data/core/music
if [ -d "$music_dir" ]; then
    k=0
    for t in "$music_dir"/*.ogg; do
        part=$([ $((k % 2)) = 0 ] && echo tune || echo held)
        f="$out/music/$part/wesnoth_$(basename "$t" .ogg).raw"
        [ -s "$f" ] || echo "$t $f"
        k=$((k + 1))
    done | xargs -P "$jobs" -L1 bash -c 'sox -D "$0" -t raw -e signed -b 16 -c 1 -r 8000 "$1.tmp" remix - gain -n -3 && mv "$1.tmp" "$1"'
fi

# Degradations: 600 keys (all 16, in a seeded order), 70 ms tone / 70 ms
# pause, -10 dBm0 per tone.
[ -n "$gen" ] || exit 0
d=$out/degraded
keys=$(python3 -c "import random; r=random.Random(600); print(''.join(r.choice('0123456789*#ABCD') for _ in range(600)))")
echo "$keys" > "$d/keys.txt"
[ -s "$d/clean.wav" ] || "$gen" --tone-ms 70 --gap-ms 70 --level -10 --encoding pcm16 -o "$d/clean.wav" "$keys"
raw() { sox -D -t "${2:-wav}" "$1" -t raw -e signed -b 16 -c 1 -r 8000 "$3"; }
[ -s "$d/clean.raw" ] || raw "$d/clean.wav" wav "$d/clean.raw"
[ -s "$d/ulaw.raw" ] || { sox "$d/clean.wav" -e u-law -t wav "$d/ulaw.wav" && raw "$d/ulaw.wav" wav "$d/ulaw.raw"; }
[ -s "$d/alaw.raw" ] || { sox "$d/clean.wav" -e a-law -t wav "$d/alaw.wav" && raw "$d/alaw.wav" wav "$d/alaw.raw"; }
[ -s "$d/gsm.raw" ] || { sox "$d/clean.wav" -t gsm "$d/x.gsm" && raw "$d/x.gsm" gsm "$d/gsm.raw"; }
[ -s "$d/opus16.raw" ] || { opusenc --quiet --bitrate 16 "$d/clean.wav" "$d/x.opus" &&
    opusdec --quiet --rate 48000 "$d/x.opus" "$d/opus.wav" && raw "$d/opus.wav" wav "$d/opus16.raw"; }
[ -s "$d/mp3_24.raw" ] || { lame --quiet -b 24 "$d/clean.wav" "$d/x.mp3" &&
    sox "$d/x.mp3" -t raw -e signed -b 16 -c 1 -r 8000 "$d/mp3_24.raw"; }
for s in 0.985 1.015; do
    [ -s "$d/rate_$s.raw" ] || sox "$d/clean.wav" -t raw -e signed -b 16 -c 1 -r 8000 "$d/rate_$s.raw" speed "$s"
done
# White noise 15 dB below the two tones together (-7 dBm0): -22 dBm0.
[ -s "$d/noise15.raw" ] || { "$gen" --tone-ms 70 --gap-ms 70 --level -10 --noise -22 --seed 15 \
    --encoding pcm16 -o "$d/noise15.wav" "$keys" && raw "$d/noise15.wav" wav "$d/noise15.raw"; }
# Speech and music beds 10 dB below the tones are mixed by
# karven-confirm-eval (mix), which sets the bed's level.
echo "talkoff_corpus: done in $out"
