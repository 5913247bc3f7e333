#!/bin/bash
# SPDX-License-Identifier: MIT
# The real-phone-channel corpora: raw signed 16-bit little-endian 8000 Hz
# mono files under DIR, each kind in a TUNE part (what the confirmed rule
# may be tuned on) and a REPORT part (held out; only reported).
#   DIR/talkoff/{tune,report}/KIND_NAME_VARIANT.raw
#       KIND speech: recorded voices, one file a voice or language:
#         hedgewars' voice packs (voice acting), ktuberling's and klettres'
#         words and letters in many languages; sorted, every other one to
#         TUNE; Asterisk's telephone prompts, by voice (below).  KIND music:
#         the soundtracks bench/talkoff_corpus.sh makes (wesnoth to TUNE;
#         warzone2100, hedgewars, extremetuxracer to REPORT), Asterisk's music
#         on hold (every other track to TUNE).
#       VARIANT: plain at -15 and -25 dBm0 (RMS of the whole file),
#         mp3 (16 kbit/s at 11025 Hz and back), tel (300-3400 Hz band-pass
#         and G.711 mu-law), the last two at -15 dBm0.
#   DIR/keys/NAME.raw with DIR/keys/NAME.keys: 600 keys (all 16, in a
#       seeded order) from karven-gen through a codec, an offset, hum or
#       a masker (the REPORT part's speech or music, or for KIND-tune the
#       TUNE part's: an equal stretch of each source); see the table below.
# Files that exist are kept.  Uses at most JOBS (6) processes.
#   bench/phone/corpus.sh DIR KARVEN_GEN
set -euo pipefail
out=${1:?usage: corpus.sh DIR KARVEN_GEN}
gen=${2:?usage: corpus.sh DIR KARVEN_GEN}
here=$(cd "$(dirname "$0")" && pwd)
"$here/../../scripts/deps" phone
jobs=${JOBS:-6}
mkdir -p "$out"/talkoff/tune "$out"/talkoff/report "$out"/keys "$out"/src "$out"/tools
out=$(cd "$out" && pwd)
export OUT=$out

# The AMR-NB round trip (libopencore-amrnb).
amr=$out/tools/amrnb_roundtrip
[ -x "$amr" ] && [ "$amr" -nt "$here/amrnb_roundtrip.c" ] ||
    cc -O2 -o "$amr" "$here/amrnb_roundtrip.c" -lopencore-amrnb
export AMR=$amr

raw8k() { sox -D -t "$1" "$2" -t raw -e signed -b 16 -c 1 -r 8000 "$3" "${@:4}"; }
# RMS of a raw file, in full scale.
rms() { sox -t raw -e signed -b 16 -c 1 -r 8000 "$1" -n stat 2>&1 | awk '/^RMS +amplitude/ {print $3}'; }
# Copy of $1 scaled to an RMS of $3 dBm0 (0 dBm0: a sine of peak -3.14 dBFS).
at_level() {
    local k; k=$(awk -v r="$(rms "$1")" -v d="$3" 'BEGIN { print 10 ^ ((d - 3.14) / 20) / sqrt(2) / r }')
    sox -D -t raw -e signed -b 16 -c 1 -r 8000 "$1" -t raw "$2" vol "$k"
}
export -f raw8k rms at_level

# --- Speech: one source file a voice or language, clips joined.
join_clips() {  # NAME FILE... -> $OUT/src/NAME.raw
    local name=$1 f=$OUT/src/$1.raw
    shift
    [ -s "$f" ] && return 0
    for c in "$@"; do ffmpeg -loglevel error -i "$c" -f wav - | raw8k wav - - remix - ; done > "$f.tmp"
    mv "$f.tmp" "$f"
}
export -f join_clips
speech=()
part_of() { [ $(( $1 % 2 )) = 0 ] && echo tune || echo report; }
i=0
for v in /usr/share/games/hedgewars/Data/Sounds/voices/*/; do
    n=$(basename "$v")
    speech+=("speech_hedgewars-$n $(part_of $i)")
    join_clips "speech_hedgewars-$n" "$v"*.ogg || echo "corpus: $n failed" >&2 &
    i=$((i + 1)); [ $((i % jobs)) = 0 ] && wait
done
i=0
for v in /usr/share/ktuberling/sounds/*/; do
    n=$(basename "$v")
    ls "$v"*.ogg >/dev/null 2>&1 || continue
    speech+=("speech_ktuberling-$n $(part_of $i)")
    join_clips "speech_ktuberling-$n" "$v"*.ogg || echo "corpus: $n failed" >&2 &
    i=$((i + 1)); [ $((i % jobs)) = 0 ] && wait
done
i=0
for v in /usr/share/klettres/*/; do
    n=$(basename "$v")
    ls "$v"*/*.ogg >/dev/null 2>&1 || continue
    speech+=("speech_klettres-$n $(part_of $i)")
    join_clips "speech_klettres-$n" "$v"*/*.ogg || echo "corpus: $n failed" >&2 &
    i=$((i + 1)); [ $((i % jobs)) = 0 ] && wait
done
wait
# Asterisk's telephone prompts, one file a voice (their beeps left out):
# English, Canadian French and both Italian voices to TUNE; Mexican Spanish,
# Russian, Armelle's French and the Colombian Spanish (GSM files) to REPORT.
sox_clips() {  # NAME DIR -> $OUT/src/NAME.raw
    local f=$OUT/src/$1.raw
    [ -s "$f" ] && return 0
    find -L "$2" -type f \( -name '*.wav' -o -name '*.gsm' \) ! -name 'beep*' | LC_ALL=C sort |
        while read -r c; do sox -D "$c" -t raw -e signed -b 16 -c 1 -r 8000 - remix -; done > "$f.tmp"
    mv "$f.tmp" "$f"
}
export -f sox_clips
sounds=/usr/share/asterisk/sounds
for v in en_US_f_Allison:tune fr_CA_f_June:tune it_IT_f_Menardi:tune it_IT_m_Carlo:tune \
         es_MX_f_Allison:report ru_RU_f_IvrvoiceRU:report fr:report es:report; do
    d=${v%%:*}
    n=asterisk-$(echo "$d" | sed 's/^fr$/fr_armelle/; s/^es$/es_co/' | tr '_' '.')
    speech+=("speech_$n ${v#*:}")
    sox_clips "speech_$n" "$sounds/$d" || echo "corpus: $n failed" >&2 &
done
wait

# --- Music: bench/talkoff_corpus.sh's soundtracks, one file a game.
TALKOFF_PARTS=music "$here/../talkoff_corpus.sh" "$out/talkoff_corpus" >&2
music=()
for game in wesnoth warzone2100 hedgewars etr; do
    f=$out/src/music_$game.raw
    part=$([ $game = wesnoth ] && echo tune || echo report)
    [ -s "$f" ] || cat "$out"/talkoff_corpus/music/*/"${game}"_*.raw > "$f"
    music+=("music_$game $part")
done
# Asterisk's music on hold, one file a track: sorted, every other one to TUNE.
i=0
for t in /usr/share/asterisk/moh/*.wav; do
    n=moh-$(basename "$t" .wav | tr '_' '.')
    f=$out/src/music_$n.raw
    [ -s "$f" ] || raw8k wav "$t" "$f" remix -
    music+=("music_$n $(part_of $i)")
    i=$((i + 1))
done

# --- The variants of each source.
variant() {  # NAME PART
    local name=$1 part=$2 src=$OUT/src/$1.raw d=$OUT/talkoff/$2
    [ -s "$d/${name}_plain-15.raw" ] || at_level "$src" "$d/${name}_plain-15.raw" -15
    [ -s "$d/${name}_plain-25.raw" ] || at_level "$src" "$d/${name}_plain-25.raw" -25
    if [ ! -s "$d/${name}_mp3.raw" ]; then
        sox -t raw -e signed -b 16 -c 1 -r 8000 "$d/${name}_plain-15.raw" -t wav - rate 11025 |
            lame --quiet -b 16 --resample 11.025 - "$d/$name.mp3"
        raw8k mp3 "$d/$name.mp3" "$d/${name}_mp3.raw"
        rm -f "$d/$name.mp3"
    fi
    [ -s "$d/${name}_tel.raw" ] || sox -t raw -e signed -b 16 -c 1 -r 8000 "$d/${name}_plain-15.raw" \
        -t raw -e u-law -b 8 - sinc 300-3400 | sox -t raw -e u-law -b 8 -c 1 -r 8000 - -t raw -e signed -b 16 "$d/${name}_tel.raw"
}
export -f variant
printf '%s\n' "${speech[@]}" "${music[@]}" | xargs -r -P "$jobs" -L1 bash -c 'variant "$@"' _

# --- Keys.  600 keys in a seeded order; NAME TONE/PAUSE LEVEL CHAIN.
keys=$(python3 -c "import random; r=random.Random(600); print(''.join(r.choice('0123456789*#ABCD') for _ in range(600)))")
export KEYS=$keys
clean() {  # TONE GAP LEVEL -> path of the clean keys
    local f=$OUT/keys/clean_$1_$2_$3.raw
    [ -s "$f" ] || "$GEN" --tone-ms "$1" --gap-ms "$2" --level "$3" --encoding pcm16 -o - --format wav "$KEYS" |
        raw8k wav - "$f"
    echo "$f"
}
export GEN=$gen
export -f clean
s16() { echo "-t raw -e signed -b 16 -c 1 -r 8000"; }
export -f s16
# Each chain reads the clean keys on stdin and writes the result on stdout.
chain() {
    case $1 in
        clean) cat ;;
        dtxamr*) # sox's AMR-NB encoder (mode 7: 12.2 kbit/s), which runs with DTX: its
            # no-data frames cut into some tones
            sox $(s16) - -t amr-nb -C 7 - | sox -t amr-nb - $(s16) - ;;
        amr*) "$AMR" "${1#amr}" ;;
        gsm) sox $(s16) - -t gsm - | sox -t gsm - $(s16) - ;;
        ulaw_gsm_ulaw) sox $(s16) - -t raw -e u-law -b 8 - | sox -t raw -e u-law -b 8 -c 1 -r 8000 - -t gsm - |
            sox -t gsm - -t raw -e u-law -b 8 - | sox -t raw -e u-law -b 8 -c 1 -r 8000 - $(s16) - ;;
        g723_1) ffmpeg -loglevel error -f s16le -ar 8000 -ac 1 -i - -c:a g723_1 -b:a 6300 -f g723_1 - |
            ffmpeg -loglevel error -f g723_1 -i - -f s16le -ar 8000 -ac 1 - ;;
        g726) ffmpeg -loglevel error -f s16le -ar 8000 -ac 1 -i - -c:a g726 -b:a 32k -f wav - |
            ffmpeg -loglevel error -f wav -i - -f s16le -ar 8000 -ac 1 - ;;
        g722) ffmpeg -loglevel error -f s16le -ar 8000 -ac 1 -i - -ar 16000 -c:a g722 -f g722 - |
            ffmpeg -loglevel error -f g722 -i - -f s16le -ar 8000 -ac 1 - ;;
        speex) local t; t=$(mktemp -d)
            speexenc --quiet -n --rate 8000 --le --16bit - "$t/x.spx" && speexdec --quiet "$t/x.spx" "$t/y.wav" &&
                raw8k wav "$t/y.wav" -; rm -rf "$t" ;;
        opus*) local t; t=$(mktemp -d)
            opusenc --quiet --raw --raw-rate 8000 --raw-chan 1 --bitrate "${1#opus}" - "$t/x.opus" &&
                opusdec --quiet --rate 48000 "$t/x.opus" "$t/y.wav" && raw8k wav "$t/y.wav" -; rm -rf "$t" ;;
        dc*) # dcPCT: a constant PCT % of full scale added
            sox $(s16) - $(s16) - dcshift "$(awk -v p="${1#dc}" 'BEGIN { print p / 100 }')" ;;
        *) echo "corpus: unknown chain $1" >&2; return 1 ;;
    esac
}
export -f chain
make_keys() {  # NAME TONE GAP LEVEL CHAIN
    local f=$OUT/keys/$1.raw
    [ -s "$f" ] && return 0
    local c; c=$(clean "$2" "$3" "$4")
    case $5 in
        hum*) local hz=${5#hum} secs; secs=$(awk -v n="$(stat -c %s "$c")" 'BEGIN { print n / 16000 }')
            sox -m $(s16) "$c" -t raw -e signed -b 16 -c 1 -r 8000 \
                <(sox -n $(s16) - synth "$secs" sine "$hz" vol "$(awk 'BEGIN { print 10 ^ ((-20 - 3.14) / 20) }')") \
                -t raw "$f.tmp" ;;
        speech*|music*) # KIND[-tune]_DB: the REPORT (or TUNE) part's plain -15 sources, an equal
            # stretch from the middle of each, DB below one tone (RMS of the whole bed)
            local kind=${5%%_*} db=${5#*_} bed=$OUT/keys/$1.bed part=report
            [ "${kind%-tune}" != "$kind" ] && { kind=${kind%-tune}; part=tune; }
            local beds=("$OUT"/talkoff/$part/${kind}_*_plain-15.raw) each skip s
            each=$(( $(stat -c %s "$c") / ${#beds[@]} / 2 * 2 + 2 ))
            for s in "${beds[@]}"; do
                skip=$(( ($(stat -c %s "$s") - each) / 4 * 2 )); [ $skip -lt 0 ] && skip=0
                tail -c +$((skip + 1)) "$s" | head -c "$each" || true
            done > "$bed"
            at_level "$bed" "$bed.lvl" "$(awk -v l="$4" -v d="$db" 'BEGIN { print l - d }')"
            sox -m $(s16) "$c" $(s16) "$bed.lvl" -t raw "$f.tmp"
            rm -f "$bed" "$bed.lvl" ;;
        *) chain "$5" < "$c" > "$f.tmp" ;;
    esac
    mv "$f.tmp" "$f"
    echo "$KEYS" > "$OUT/keys/$1.keys"
}
export -f make_keys
while read -r name tone gap level ch; do
    echo "$name $tone $gap $level $ch"
done <<'TABLE' | xargs -r -P "$jobs" -L1 bash -c 'make_keys "$@" || echo "corpus: keys $1 failed" >&2' _
clean_40 40 40 -10 clean
amr12.2_40 40 40 -10 amr12.2
amr12.2_40_-20 40 40 -20 amr12.2
amr7.4_70 70 70 -10 amr7.4
amr7.4_40 40 40 -10 amr7.4
amr4.75_70 70 70 -10 amr4.75
dtxamr12.2_40 40 40 -10 dtxamr
dtxamr12.2_70 70 70 -10 dtxamr
dtxamr12.2_40_-20 40 40 -20 dtxamr
dtxamr12.2_70_-25 70 70 -25 dtxamr
gsm_50 50 50 -10 gsm
gsm_50_-20 50 50 -20 gsm
ulaw_gsm_ulaw_50 50 50 -10 ulaw_gsm_ulaw
ulaw_gsm_ulaw_50_-20 50 50 -20 ulaw_gsm_ulaw
g723.1_70 70 70 -10 g723_1
g726_70 70 70 -10 g726
g722_70 70 70 -10 g722
speex_70 70 70 -10 speex
opus8_70 70 70 -10 opus8
opus12_70 70 70 -10 opus12
opus8_40 40 40 -10 opus8
dc15_-10 70 70 -10 dc15
dc5_-25 70 70 -25 dc5
hum50_-25 70 70 -25 hum50
hum60_-10 70 70 -10 hum60
speech_0 70 70 -10 speech_0
speech_6 70 70 -10 speech_6
speech_10 70 70 -10 speech_10
music_0 70 70 -10 music_0
music_6 70 70 -10 music_6
music_10 70 70 -10 music_10
speech-tune_6 70 70 -10 speech-tune_6
speech-tune_10 70 70 -10 speech-tune_10
music-tune_6 70 70 -10 music-tune_6
music-tune_10 70 70 -10 music-tune_10
TABLE
echo "corpus: done in $out"
