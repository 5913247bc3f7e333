#!/bin/bash
# SPDX-License-Identifier: MIT
# karven-mask as a program: masked calls scanned again, samples outside the
# spans compared, formats, channels, and every error path.
#   mask_cli_test.sh KARVEN_MASK KARVEN_SCAN KARVEN_GEN MASK_CHECK SOURCE_DIR
set -uo pipefail
mask=$(realpath "$1") scan=$(realpath "$2") gen=$(realpath "$3") chk=$(realpath "$4") src=$(realpath "$5")
source "$(dirname "$(realpath "$0")")/check.sh"
digits() { "$scan" --format digits "$@" 2>/dev/null | cut -f2-; }
same() { "$chk" same "$1" "$2" "$3" | sed 's/^[a-z]*: //; s/ outside.*//'; }

# Raw-rule presses (karven-scan --format jsonl) that overlap a span of the
# report: none may.
inside() {
    python3 - "$1" "$2" <<'EOF'
import json, sys
presses = [json.loads(l) for l in open(sys.argv[1]) if '"key"' in l]
spans = [json.loads(l) for l in open(sys.argv[2])]
n = 0
for p in presses:
    a = p["start_s"]; b = a + p["duration_ms"] / 1000
    if any(s["start_s"] < b and a < s["end_s"] for s in spans):
        n += 1
print(n)
EOF
}

# A call: speech, a card number typed on the keypad, speech.
card=4539148803436467
if command -v espeak-ng >/dev/null; then
    espeak-ng -v en-us -s 150 -w s1.wav "Thank you for calling. Please type your card number now, followed by the hash key."
    espeak-ng -v de -s 140 -w s2.wav "Vielen Dank. Ihre Zahlung wird bearbeitet, bitte bleiben Sie am Apparat."
    sox s1.wav -r 8000 -c 1 -b 16 s1_8k.wav norm -18
    sox s2.wav -r 8000 -c 1 -b 16 s2_8k.wav norm -18
    "$gen" "$card" --level -12 --noise -50 -o keys.wav
    sox s1_8k.wav keys.wav s2_8k.wav call.wav
    check "the call holds the card number (spandsp)" "$("$chk" spandsp call.wav)" "$card"
    "$mask" --report call.jsonl call.wav masked.wav
    check "masked call: exit" "$?" "0"
    check "masked call: spandsp finds no key" "$("$chk" spandsp masked.wav)" ""
    check "masked call: the confirmed rule finds no key" "$(digits masked.wav)" ""
    check "masked call: one span per key, none on the speech" "$(wc -l < call.jsonl)" "${#card}"
    "$scan" --rule raw --min-blocks 1 --gap-blocks 1 --format jsonl masked.wav > raw.jsonl 2>/dev/null
    check "masked call: no raw press, even 1-block ones, inside a span" "$(inside raw.jsonl call.jsonl)" "0"
    check "masked call: the speech is untouched" "$(same call.wav masked.wav call.jsonl)" "0 samples differ"
    check "report leaves the keys out" "$(grep -c '"key"' call.jsonl)" "0"
    "$mask" --report keyed.jsonl --report-keys call.wav masked2.wav
    check "--report-keys names them" "$(python3 -c "import json,sys; print(''.join(json.loads(l)['key'] for l in open('keyed.jsonl')))")" "$card"
    "$mask" --fill noise --report noise.jsonl call.wav noisy.wav
    check "comfort noise: spandsp finds no key" "$("$chk" spandsp noisy.wav)" ""
    check "comfort noise: no key for karven either" "$(digits noisy.wav | tr -d '\n' | grep -c "$card")" "0"
    check "comfort noise: the speech is untouched" "$(same call.wav noisy.wav noise.jsonl)" "0 samples differ"
    check "comfort noise is not silence" "$(sox noisy.wav -n trim 3.5 0.05 stat 2>&1 | awk '/RMS +amplitude/ {print ($3 > 0.0005)}')" "1"
    # The raw rule fires on the speech too: masked with it, its presses
    # there are masked as well, and none is left inside or outside.
    "$mask" --rule raw --report rawm.jsonl call.wav rawmasked.wav
    check "--rule raw: more spans than keys (speech)" "$([ "$(wc -l < rawm.jsonl)" -gt "${#card}" ] && echo more)" "more"
    check "--rule raw: no raw press left" "$("$scan" --rule raw --format digits rawmasked.wav | cut -f2)" ""
else
    echo "SKIP the card-number call: espeak-ng is not installed"
fi

# The bundled recording.
"$mask" --report ex.jsonl "$src/examples/call.wav" ex.wav
check "examples/call.wav: every press masked" "$(digits ex.wav)" ""
check "examples/call.wav: spandsp finds none" "$("$chk" spandsp ex.wav)" ""
check "examples/call.wav: the rest unchanged" "$(same "$src/examples/call.wav" ex.wav ex.jsonl)" "0 samples differ"

# Keys at the very start and end of a file, and back to back.
"$gen" 19 --tone-ms 60 --gap-ms 0 -o edges.wav
"$mask" --report edges.jsonl edges.wav edges_m.wav
check "keys at the start and the end: masked" "$(digits edges_m.wav)" ""
check "keys at the start and the end: first span starts at 0" "$(head -1 edges.jsonl | grep -c '"start_s":0.000000')" "1"
"$gen" 123 --tone-ms 50 --gap-ms 40 -o b2b.wav
"$mask" --report b2b.jsonl b2b.wav b2b_m.wav
check "back to back: all three masked" "$(digits --min-blocks 1 b2b_m.wav)" ""
check "back to back: three spans" "$(wc -l < b2b.jsonl)" "3"
"$mask" --margin-ms 0 --report m0.jsonl b2b.wav m0.wav
check "--margin-ms 0: spans one block shorter on each side" \
    "$(python3 -c "
import json
a=[json.loads(l) for l in open('b2b.jsonl')]; b=[json.loads(l) for l in open('m0.jsonl')]
print(all(abs((y['start_s']-x['start_s'])-0.0115)<2e-4 and abs((x['end_s']-y['end_s'])-0.0115)<2e-4 for x,y in zip(a[1:],b[1:])))")" "True"

# Encodings and formats, with the metadata recorders add: masked, and
# everything else kept byte for byte (headers, chunks, samples).
bytes_expected() {
    case $1 in
        flac:*) echo "flac: 0 metadata differ, 5 blocks kept" ;;
        *adpcm*) echo "bytes: 0 bytes differ outside the spans, 0 samples before a span in its block" ;;
        *) echo "bytes: 0 bytes differ outside the spans" ;;
    esac
}
for spec in wav:ulaw wav:alaw wav:pcm16 wav:pcm24 wav:float wav:double flac:pcm16 flac:pcm24 au:ulaw aiff:pcm16 \
            aiff:pcm24 w64:pcm16 caf:pcm16 rf64:pcm16 wav:ima-adpcm wav:ms-adpcm wav:ima-adpcm:2; do
    IFS=: read -r ext enc channels <<<"$spec"
    case $enc in
        *adpcm) "$gen" 5,8,0 --noise -45 --channels "${channels:-1}" -o pcm.wav
                "$chk" encode pcm.wav "e.$ext" "$enc" ;;
        *) "$gen" 5,8,0 --encoding "$enc" --noise -45 -o "e.$ext" ;;
    esac
    case $ext in wav|aiff|au|flac) python3 "$src/tests/tools/add_metadata.py" "e.$ext" ;; esac
    for fill in silence noise; do
        "$mask" --fill $fill --report e.jsonl "e.$ext" "m.$ext" 2>/dev/null
        check "$spec, $fill: no key left" "$(digits "m.$ext")" ""
        check "$spec, $fill: spandsp finds none" "$("$chk" spandsp "m.$ext")" ""
        check "$spec, $fill: all but the masked samples byte for byte" "$("$chk" bytes "e.$ext" "m.$ext" e.jsonl)" \
            "$(bytes_expected "$spec")"
        case $enc in
            *adpcm) ;;  # a rewritten block's samples after its span are encoded anew
            *) check "$spec, $fill: the samples outside unchanged" "$(same "e.$ext" "m.$ext" e.jsonl)" "0 samples differ" ;;
        esac
    done
done
# Codecs whose frames depend on those before: decoded once, written as PCM.
sox "$src/examples/call.wav" -e gsm-full-rate gsm.wav
"$mask" --report gsm.jsonl gsm.wav gsm_m.wav 2>/dev/null
check "GSM WAV: masked, as 16-bit PCM WAV" "$(digits gsm_m.wav) $(file -b gsm_m.wav | cut -c1-50)" \
    " RIFF (little-endian) data, WAVE audio, Microsoft P"
check "GSM WAV: the decoded samples outside unchanged" "$(same gsm.wav gsm_m.wav gsm.jsonl)" "0 samples differ"

# Stereo: a key on each channel at different times.
"$gen" 1,,, -o l.wav
"$gen" ,,,7 -o r.wav
sox -M l.wav r.wav lr.wav
"$mask" --report lr.jsonl lr.wav lr_m.wav
check "stereo: both masked" "$(digits --channel 1 lr_m.wav)$(digits --channel 2 lr_m.wav)" ""
check "stereo: spans on every channel" "$(grep -c '"channel":null' lr.jsonl)" "2"
"$mask" --per-channel --report pc.jsonl lr.wav pc.wav
check "--per-channel: both masked" "$(digits --channel 1 pc.wav)$(digits --channel 2 pc.wav)" ""
check "--per-channel: a span per channel" "$(grep -o '"channel":[0-9]' pc.jsonl | tr '\n' ' ')" '"channel":1 "channel":2 '
check "--per-channel: the other channel untouched" "$(same lr.wav pc.wav pc.jsonl)" "0 samples differ"

# Lossy input: decoded once, written losslessly; never lossy over lossy.
"$gen" 246 --rate 16000 -o lossy.ogg
err=$("$mask" lossy.ogg lossy_m.wav 2>&1); rc=$?
check "lossy in, WAV out: exit" "$rc" "0"
check "lossy in, WAV out: says so" "$(grep -c 'written losslessly' <<<"$err")" "1"
check "lossy in, WAV out: masked" "$(digits lossy_m.wav)" ""
check "lossy in, WAV out: is WAV" "$(file -b lossy_m.wav | cut -c1-14)" "RIFF (little-e"
out=$("$mask" lossy.ogg again.ogg 2>&1); rc=$?
check "lossy over lossy refused" "$rc $(test -e again.ogg && echo written)" "2 "

# IN == OUT, and --in-place.
"$gen" 33 -o same.wav
cp same.wav same_copy.wav
out=$("$mask" same.wav same.wav 2>&1); rc=$?
check "IN == OUT refused" "$rc $(cmp -s same.wav same_copy.wav && echo unchanged)" "2 unchanged"
out=$("$mask" same.wav ./same.wav 2>&1); rc=$?
check "IN == OUT refused under another name" "$rc" "2"
ino=$(stat -c %i same.wav)
"$mask" --in-place same.wav same.wav
check "--in-place: masked" "$(digits same.wav)" ""
check "--in-place: replaced by rename" "$([ "$(stat -c %i same.wav)" != "$ino" ] && echo renamed)" "renamed"
check "--in-place: no temporary left" "$(ls -A | grep -c '^\.karven-mask')" "0"
out=$("$mask" --in-place same_copy.wav other.wav 2>&1); rc=$?
check "--in-place with another OUT refused" "$rc" "2"

# Truncated input: with --partial, masked as far as it goes, reported, exit 1.
"$gen" 77777 -o long.wav
head -c 6000 long.wav > cut.wav
err=$("$mask" --partial cut.wav cut_m.wav 2>&1); rc=$?
check "truncated: exit 1" "$rc" "1"
check "truncated: says so" "$(grep -c 'truncated' <<<"$err")" "1"
check "truncated: what is there is masked" "$(digits cut_m.wav)" ""

# The two checks of a file decoded whole that karven-scan makes: a header
# that claims more than the file holds (libsndfile's own account does not
# see it in W64), and a decoder that stops early (MP3 frames, then a
# megabyte of something else).  Each is masked as far as it goes, and says so.
"$gen" 1590 -o whole.w64
python3 - <<'PY'
import struct
g = bytearray(open("whole.w64", "rb").read())
at = g.index(bytes([0x64, 0x61, 0x74, 0x61, 0xF3, 0xAC, 0xD3, 0x11])) + 16
struct.pack_into("<Q", g, at, (1 << 40) + 24)
open("claims.w64", "wb").write(g)
PY
err=$("$mask" claims.w64 claims_m.wav 2>&1); rc=$?
check "header claims more: refused, OUT not made" "$rc|$err|$(test -e claims_m.wav && echo made)" \
      "1|karven-mask: claims.w64: truncated after 4480 frames; OUT is left alone (--partial writes the masked part)|"
err=$("$mask" --partial claims.w64 claims_m.wav 2>&1); rc=$?
check "header claims more, --partial: exit, warning" "$rc|$err" \
      "1|karven-mask: claims.w64: warning: truncated; OUT holds its first 4480 frames, masked (--partial)"
check "header claims more, --partial: masked" "$(digits claims_m.wav)" ""
"$gen" 1590 --rate 44100 -o m44.wav
if lame -q 9 -b 64 m44.wav m44.mp3 >/dev/null 2>&1; then
    (cat m44.mp3; head -c 1000000 /dev/zero) > stops.mp3
    err=$("$mask" --partial stops.mp3 stops_m.wav 2>&1); rc=$?
    check "decoder stops early, --partial: exit, warning" \
          "$rc|$(grep warning <<<"$err" | sed 's/only [0-9.]* s/only N s/; s/first [0-9]* frames/first M frames/')" \
          "1|karven-mask: stops.mp3: warning: only N s of audio in $(stat -c %s stops.mp3) bytes: the decoder stopped early (as libsndfile does on a VBR MP3 without a Xing header); the rest was not decoded; OUT holds its first M frames, masked (--partial)"
fi

# A name that is not UTF-8, or holds a tab: the report's "file" is the JSON
# string karven-scan writes for it.
odd=$(printf 'a\xffb\tc.wav')
"$gen" 47 -o "$odd"
"$mask" --report odd.jsonl "$odd" odd_m.wav
check "odd name: the report's file as karven-scan's" \
      "$(python3 -c 'import json,sys; print(set(json.loads(l)["file"] for l in open("odd.jsonl")))')" \
      "$("$scan" --format jsonl "$odd" | python3 -c 'import json,sys; print(set(json.loads(l)["file"] for l in sys.stdin))')"
check "odd name: the report is valid UTF-8 JSON" \
      "$(python3 -c 'import json; print([json.loads(l)["file"] for l in open("odd.jsonl", encoding="utf-8")])')" \
      "['a\\udcffb\\tc.wav', 'a\\udcffb\\tc.wav']"

# Bad input: a clear error, no output, no temporary file.
mkdir adir
: > empty.wav
echo "not audio at all" > text.wav
for case in "missing:nosuch.wav:No such file" "directory:adir:is a directory" "empty:empty.wav:empty file" "text:text.wav:"; do
    IFS=: read -r label in msg <<<"$case"
    err=$("$mask" "$in" bad_out.wav 2>&1); rc=$?
    check "$label: exit 1" "$rc" "1"
    check "$label: names the input" "$(grep -c "karven-mask: $in: $msg" <<<"$err")" "1"
    check "$label: no output" "$(ls -A | grep -c -e '^bad_out.wav$' -e '^\.karven-mask')" "0"
done
out=$("$mask" edges.wav 2>&1); rc=$?
check "one file name: usage error" "$rc" "2"
out=$("$mask" --fill loud edges.wav x.wav 2>&1); rc=$?
check "--fill loud: usage error" "$rc: $(head -1 <<<"$out")" "2: karven-mask: --fill: 'loud' is not one of silence, noise"
out=$("$mask" --margin-ms 2>&1); rc=$?
check "--margin-ms without a value" "$rc: $(head -1 <<<"$out")" "2: karven-mask: option '--margin-ms' needs a value"
out=$("$mask" edges.wav nodir/x.wav 2>&1); rc=$?
check "OUT in a missing folder: exit 1" "$rc" "1"

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
