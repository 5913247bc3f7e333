#!/bin/bash
# SPDX-License-Identifier: MIT
# Measures karven beside spandsp and writes docs/datasheet.md with its plots
# (docs/datasheet-*.png).  Installs what it needs, builds karven-datasheet
# in build-datasheet/, makes the talk-off speech there (espeak-ng, sox) and
# the talk-off and degradation corpora (bench/talkoff_corpus.sh: several
# hours of speech and music, made once), runs every test and draws the
# plots (gnuplot), then bench/phone/run.sh for its section "Real phone
# channels".
# The first run takes half an hour or so.
#   bench/datasheet/run.sh [--seed N] [--jobs N]
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
scripts/deps datasheet talkoff

build=$root/build-datasheet
scripts/configure "$build" -DCMAKE_BUILD_TYPE=Release -DKARVEN_BUILD_TESTS=OFF -DKARVEN_BUILD_TOOLS=ON
cmake --build "$build" --target karven-datasheet karven-gen -j"$(nproc)"

# Talk-off speech: every licence text of the base system read by two
# English voices, 8000 Hz, 16-bit (6 dB down first, so that resampling does
# not clip; karven-datasheet sets the level).  Made once; deterministic.
speech=$build/speech
mkdir -p "$speech"
texts=(GPL-3 GPL-2 Apache-2.0 LGPL-2.1 MPL-2.0 Artistic GFDL-1.3)
voices=("en-us 170 50" "en-gb+f3 160 70" "en-gb-scotland+m3 150 35" "en-029+f4 180 80"
        "en-gb-x-rp+m1 140 45" "en-us+f2 190 60" "en-gb-x-gbclan+m7 165 40")
jobs=()
i=0
for t in "${texts[@]}"; do
    for k in 0 1; do
        read -r voice wpm pitch <<<"${voices[$(( (i + 3 * k) % ${#voices[@]} ))]}"
        jobs+=("$t $voice $wpm $pitch")
    done
    i=$((i + 1))
done
make_speech() {
    set -euo pipefail
    local text=$1 voice=$2 wpm=$3 pitch=$4
    local out="$SPEECH_DIR/${text}_${voice}_s${wpm}_p${pitch}.raw"
    [ -s "$out" ] && exit 0
    espeak-ng -v "$voice" -s "$wpm" -p "$pitch" -f "/usr/share/common-licenses/$text" --stdout |
        sox -D -t wav - -t raw -e signed -b 16 -c 1 -r 8000 "$out.tmp" gain -6
    mv "$out.tmp" "$out"
}
export -f make_speech
export SPEECH_DIR=$speech
printf '%s\n' "${jobs[@]}" | xargs -P "$(nproc)" -L1 bash -c 'make_speech "$@"' _
speech_args=()
for j in "${jobs[@]}"; do
    read -r text voice wpm pitch <<<"$j"
    speech_args+=(--speech "$speech/${text}_${voice}_s${wpm}_p${pitch}.raw")
done
note="The speech: the licence texts of Debian's base system (${texts[*]}), each read by two of the voices"
note+=" $(printf '%s, ' "${voices[@]%% *}" | sed 's/, $//')"
note+=" at various speeds and pitches, by $(espeak-ng --version | sed 's/ *Data at.*//'),"
note+=" resampled to 8000 Hz by sox $(sox --version | sed 's/.*SoX v//') without dither."

# The other corpora: speech from several synthesizers, voices and
# languages, game music, each in a tuning and a held-out part; 600 keys
# through codecs and mixes.
corpus=$build/corpus
bench/talkoff_corpus.sh "$corpus" "$build/tools/karven-gen" >&2
for kind in speech music; do
    for part in tune held; do
        label="$kind, $([ $part = tune ] && echo "tuning part" || echo "held-out part")"
        for f in "$corpus/$kind/$part"/*.raw; do
            [ -s "$f" ] && speech_args+=(--talk-off "$label=$f")
        done
    done
done
degraded_args=(--degraded-keys "$corpus/degraded/keys.txt")
for d in "clean:clean" "G.711 µ-law:ulaw" "G.711 A-law:alaw" "GSM 06.10:gsm" "Opus 16 kbit/s:opus16" \
         "MP3 24 kbit/s:mp3_24" "white noise, S/N 15 dB:noise15" "speech 10 dB below the tones:speech10" \
         "music 10 dB below the tones:music10" "sample rate −1.5 %:rate_0.985" "sample rate +1.5 %:rate_1.015"; do
    degraded_args+=(--degraded "${d%%:*}=$corpus/degraded/${d##*:}.raw")
done
note+=" The other speech: espeak-ng in 31 languages with its voice variants, festival (diphone, unit-selection"
note+=" and HTS voices in English, Italian, Finnish and Czech) and flite, reading the translated"
note+=" messages of the installed programs and the licence texts; the music: the soundtracks of wesnoth (tuning"
note+=" part), warzone2100, hedgewars and extremetuxracer (held-out part); noise: 12 minutes at each level."

stage=$build/out
rm -rf "$stage"
mkdir -p "$stage"
"$build/bench/datasheet/karven-datasheet" --out "$stage" --bench "$root/docs/bench-results.txt" \
    "${speech_args[@]}" --noise-minutes 12 "${degraded_args[@]}" --speech-note "$note" "$@"
gnuplot -e "dir='$stage'" "$root/bench/datasheet/plots.gp"

mkdir -p docs
cp "$stage"/datasheet-*.png docs/
cp "$stage/datasheet.md" docs/datasheet.md
echo "datasheet: wrote docs/datasheet.md and docs/datasheet-*.png"
# The real phone channels (codecs, DC offset and hum, talk-down, recorded
# speech and music): the last section of docs/datasheet.md.
bench/phone/run.sh
scripts/readme-tables
