#!/bin/bash
# SPDX-License-Identifier: MIT
# Makes the talk-off and degradation corpora for the confirmed key-press
# rule: raw signed 16-bit little-endian, 8000 Hz, mono files under DIR.
#   DIR/speech/{tune,held}/*.raw   speech, several synthesizers, voices and languages
#   DIR/music/{tune,held}/*.raw    game soundtracks shipped by Debian
#   DIR/degraded/*.raw             600 keys at 70/70 ms through codecs and mixes
# The speech texts are the translated messages of the installed programs
# (their .mo catalogues) and the base system's licence texts.  Different
# voices, languages and soundtracks make the tuning and the held-out part.  Files that
# exist are kept, so a second run only fills in what is missing.
#   bench/talkoff_corpus.sh DIR [KARVEN_GEN]
#   TALKOFF_PARTS=music bench/talkoff_corpus.sh DIR     the music alone
set -euo pipefail
out=${1:?usage: talkoff_corpus.sh DIR [KARVEN_GEN]}
"$(dirname "$0")/../scripts/deps" talkoff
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

# TALKOFF_PARTS=music makes the music alone (bench/phone/corpus.sh).
if [ "${TALKOFF_PARTS:-all}" != music ]; then
# espeak-ng: language, variant, speed, pitch; about 9000 characters each.
# The tuning part has 15 languages with two voices each; the held-out part
# has 16 other languages.
espeak_jobs=()
i=0
variants=(m1 f2 m3 f4 m5 f1 m7 f3 m2 f5 m4 m6)
for lang in en de fr es it pt nl ru pl cs sv fi tr hu el; do
    text_for "$lang"
    for v in 0 1; do
        variant=${variants[$(( (i * 2 + v) % ${#variants[@]} ))]}
        speed=$(( 140 + (i * 37 + v * 23) % 60 ))
        pitch=$(( 30 + (i * 19 + v * 41) % 50 ))
        espeak_jobs+=("$lang $variant $speed $pitch tune $(( v * 9000 + 1 ))")
    done
    i=$((i + 1))
done
for lang in ro hr sk da nb ca eu lt bg uk vi id sl af et sr; do
    text_for "$lang"
    variant=${variants[$(( (i * 5) % ${#variants[@]} ))]}
    speed=$(( 135 + (i * 29) % 70 ))
    pitch=$(( 25 + (i * 23) % 60 ))
    espeak_jobs+=("$lang $variant $speed $pitch held 20001")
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
printf '%s\n' "${espeak_jobs[@]}" | xargs -r -P "$jobs" -L1 bash -c 'make_espeak "$@"' _ || echo "talkoff_corpus: some espeak-ng speech failed" >&2

# festival (diphone, unit-selection and HTS voices) and flite.  English text
# in slices for the English voices; the held-out part also has festival's
# Italian, Finnish, Czech and Russian voices on text in their languages.
make_festival() {
    local voice=$1 part=$2 lang=$3 enc=$4 skip=$5
    local f="$OUT/speech/$part/festival_${voice}.raw"
    [ -s "$f" ] && return 0
    tail -c +"$skip" "$OUT/text/$lang.txt" | head -c 7000 | iconv -f UTF-8 -t "$enc//TRANSLIT" > "$f.txt" 2>/dev/null || true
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
    if command -v text2wave >/dev/null; then
        echo "make_festival kal_diphone tune en ISO-8859-1 20001"
        echo "make_festival cmu_us_slt_arctic_hts tune en ISO-8859-1 40001"
        echo "make_festival lp_diphone held it ISO-8859-1 30001"
        echo "make_festival suo_fi_lj_diphone held fi ISO-8859-1 30001"
        echo "make_festival hy_fi_mv_diphone held fi ISO-8859-1 50001"
        echo "make_festival czech_dita held cs ISO-8859-2 30001"
    fi
    if command -v flite >/dev/null; then
        echo "make_flite kal tune 60001"
        echo "make_flite awb tune 80001"
        echo "make_flite rms held 10001"
        echo "make_flite slt held 30001"
        echo "make_flite kal16 held 50001"
        echo "make_flite awb_time held 70001"
    fi
} | xargs -r -P "$jobs" -L1 bash -c '"$@"' _ || echo "talkoff_corpus: some festival/flite speech failed" >&2
fi

# Music: the tuning part is wesnoth's soundtrack; the held-out part comes
# from other games' music (warzone2100, hedgewars, extremetuxracer), those
# that are installed.
# One line a track, "SOURCE<TAB>OUTPUT" (names may hold spaces).
music_job() {
    local src=$1 part=$2 name=$3
    local f="$out/music/$part/${name// /_}.raw"
    [ -s "$f" ] || printf '%s\t%s\n' "$src" "$f"
}
make_music() {
    local src=${1%%$'\t'*} dst=${1#*$'\t'}
    ffmpeg -loglevel error -i "$src" -f wav - |
        sox -D -t wav - -t raw -e signed -b 16 -c 1 -r 8000 "$dst.tmp" remix - gain -n -3 && mv "$dst.tmp" "$dst"
}
export -f make_music
{
    for t in /usr/share/games/wesnoth/1.16/data/core/music/*.ogg; do
        [ -e "$t" ] && music_job "$t" tune "wesnoth_$(basename "$t" .ogg)"
    done
    for t in /usr/share/games/warzone2100/music/albums/*/*.opus; do
        [ -e "$t" ] && music_job "$t" held "warzone2100_$(basename "$(dirname "$t")")_$(basename "$t" .opus)"
    done
    for t in /usr/share/games/hedgewars/Data/Music/*.ogg; do
        [ -e "$t" ] && music_job "$t" held "hedgewars_$(basename "$t" .ogg)"
    done
    for t in /usr/share/games/etr/music/*.ogg; do
        [ -e "$t" ] && music_job "$t" held "etr_$(basename "$t" .ogg)"
    done
} | xargs -r -d '\n' -n1 -P "$jobs" bash -c 'make_music "$0"' || echo "talkoff_corpus: some music failed" >&2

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
# Speech and music of the held-out parts mixed in 10 dB below each tone:
# the bed at -20 dBm0 RMS (0.0492 of full scale), pauses included.
mix() {
    local name=$1 src=$2
    [ -s "$d/$name.raw" ] && return 0
    local n; n=$(stat -c %s "$d/clean.raw")
    cat "$src"/*.raw | head -c "$n" > "$d/$name.bed.raw" || true  # cat ends on a closed pipe
    local rms; rms=$(sox -t raw -e signed -b 16 -c 1 -r 8000 "$d/$name.bed.raw" -n stat 2>&1 |
        awk '/^RMS +amplitude/ {print $3}')
    sox -m -v 1 -t raw -e signed -b 16 -c 1 -r 8000 "$d/clean.raw" \
        -v "$(awk -v r="$rms" 'BEGIN { print 0.0492 / r }')" -t raw -e signed -b 16 -c 1 -r 8000 "$d/$name.bed.raw" \
        -t raw -e signed -b 16 -c 1 -r 8000 "$d/$name.raw.tmp"
    mv "$d/$name.raw.tmp" "$d/$name.raw"
    rm -f "$d/$name.bed.raw"
}
mix speech10 "$out/speech/held"
mix music10 "$out/music/held"
echo "talkoff_corpus: done in $out"
