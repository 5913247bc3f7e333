#!/bin/bash
# SPDX-License-Identifier: MIT
# karven-scan's inputs beyond libsndfile: the containers FFmpeg's libraries
# read (made here with ffmpeg and sox from karven-gen's keys), as files and
# on pipes, a video's streams; and the statuses an input earns the same way
# as a file and on a pipe (data past the end, a half frame), the names in
# stderr, -q and -v.
#   scan_inputs_test.sh KARVEN_SCAN KARVEN_GEN KARVEN_MASK
set -uo pipefail
scan=$(realpath "$1") gen=$(realpath "$2") mask=$(realpath "$3")
source "$(dirname "$(realpath "$0")")/check.sh"
digits() { "$scan" --format digits "$@" 2>/dev/null | cut -f2-; }
status() { "$scan" --format jsonl "$@" 2>/dev/null | tail -1; }

# Statuses: the same for a file and for the same bytes on a pipe.
"$gen" 123 --encoding ulaw -o k.au
"$gen" 123 -o k.wav
python3 - <<'PY'
import struct
au = bytearray(open("k.au", "rb").read())
struct.pack_into(">I", au, 4, len(au) + 1000)  # the data offset, past the end
open("offset_past_end.au", "wb").write(au)
w = bytearray(open("k.wav", "rb").read())
d = w.index(b"data")
n = struct.unpack_from("<I", w, d + 4)[0] - 1  # 16-bit samples, and one byte of another
half = w[:d + 8 + n]
struct.pack_into("<I", half, d + 4, n)
struct.pack_into("<I", half, 4, len(half) - 8)
open("half_sample.wav", "wb").write(half)
PY
for f in offset_past_end.au half_sample.wav; do
    for how in file pipe; do
        if [ $how = file ]; then out=$("$scan" --format jsonl "$f" 2>err); rc=$?; name=$f
        else out=$(cat "$f" | "$scan" --format jsonl - 2>err); rc=$?; name=-; fi
        check "$f as a $how: status" "$rc $(tail -1 <<<"$out")" \
              "1 {\"type\":\"status\",\"file\":\"$name\",\"status\":\"truncated\",\"error\":\"truncated; decoded what is there\"}"
        check "$f as a $how: warning" "$(cat err)" "karven-scan: $name: warning: truncated; decoded what is there"
    done
done

# Names in stderr are escaped as the text formats escape them: a newline
# in a name does not split the message.
cp half_sample.wav "$(printf 'two\nlines.wav')"
check "a newline in a name, on stderr" "$("$scan" "$(printf 'two\nlines.wav')" 2>&1 >/dev/null)" \
      'karven-scan: two\nlines.wav: warning: truncated; decoded what is there'

# -q: errors only (the exit status still tells); -v: what each input is.
out=$("$scan" -q --format digits half_sample.wav missing.wav 2>err); rc=$?
check "-q: errors only, the status kept" "$rc|$out|$(cat err)" \
      "$(printf '1|half_sample.wav\t123|karven-scan: missing.wav: No such file or directory')"
"$gen" 1 --rate 44100 -o k44.wav
check "-v: format, reader, rate, channels, resampler" "$("$scan" -v --resample hq k.wav k44.wav 2>&1 >/dev/null)" \
      "$(printf '%s\n' "karven-scan: k.wav: WAV (Microsoft), Signed 16 bit PCM through libsndfile, 8000 Hz, 1 channel, not resampled" \
             "karven-scan: k44.wav: WAV (Microsoft), Signed 16 bit PCM through libsndfile, 44100 Hz, 1 channel, resampled by libsoxr (hq)")"
check "-v: the receiver's own resampler" "$("$scan" -v --resample min-delay k44.wav 2>&1 >/dev/null)" \
      "karven-scan: k44.wav: WAV (Microsoft), Signed 16 bit PCM through libsndfile, 44100 Hz, 1 channel, resampled by the receiver (min-delay)"
check "-v: raw samples" "$(head -c 800 /dev/zero | "$scan" -v --raw-format s16le --rate 16000 - 2>&1 >/dev/null)" \
      "karven-scan: -: raw s16le through karven-scan's own reader, 16000 Hz, 1 channel, resampled by libsoxr (live)"
check "-v: a WAV stream" "$(cat k.wav | "$scan" -v - 2>&1 >/dev/null)" \
      "karven-scan: -: WAV, s16le through karven-scan's own reader, 8000 Hz, 1 channel, not resampled"

if ! command -v ffmpeg >/dev/null || ! grep -q ' aac ' <<<"$(ffmpeg -hide_banner -encoders 2>/dev/null)"; then
    echo "scan_inputs: no ffmpeg with an AAC encoder: FFmpeg's containers not tested"
    echo "$passes passed, $failures failed"
    [ "$failures" = 0 ]
    exit
fi

# The containers users record in, made from one WAV of keys: each gives the
# keys, from the file and from a pipe.  (Debian's ffmpeg has no AMR
# encoder: sox writes AMR-NB, and ffmpeg puts it into 3GP.)
# Half a second of silence first: an encoder's first frame primes it (WMA
# loses a key at the very start, in ffmpeg's own decoding too).
keys=159D
"$gen" $keys --rate 16000 -o k16.wav && sox k16.wav keys.wav pad 0.5
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }
ff -i keys.wav -c:a aac -b:a 64k keys.m4a
ff -i keys.wav -c:a aac -b:a 64k -f adts keys.aac
ff -f lavfi -i color=black:s=64x64 -i keys.wav -shortest -c:v mpeg4 -c:a aac video.mp4
ff -i keys.wav -ar 44100 -c:a wmav2 keys.wma
ff -i keys.wav -c:a libopus keys.webm
ff -f lavfi -i color=black:s=64x64 -i keys.wav -shortest -c:v mpeg4 -c:a libopus video.mkv
# AMR from its own 8 kHz file, tones of 120 ms: sox's AMR encoder runs with
# DTX, whose frames of "no data" can take 20 ms or more off a 70 ms tone, and
# sox's dithered resampling made which key lost it differ from run to run.
"$gen" $keys --rate 8000 --tone-ms 120 --gap-ms 120 -o amr_keys.wav && sox amr_keys.wav amr_keys_padded.wav pad 0.5
sox amr_keys_padded.wav -t amr-nb -C 7 keys.amr && ff -i keys.amr -c:a copy keys.3gp
for f in keys.m4a keys.aac video.mp4 keys.wma keys.webm video.mkv keys.amr keys.3gp; do
    check "$f" "$(digits "$f")" "$keys"
    check "$f on a pipe" "$(cat "$f" | digits -)" "$keys"
    check "$f: status ok" "$(status "$f")" "{\"type\":\"status\",\"file\":\"$f\",\"status\":\"ok\",\"error\":null}"
done
check "-v: an M4A" "$("$scan" -v keys.m4a 2>&1 >/dev/null)" \
      "karven-scan: keys.m4a: mov,mp4,m4a,3gp,3g2,mj2, aac through FFmpeg, 16000 Hz, 1 channel, resampled by libsoxr (live)"
check "--channel each on an M4A from a pipe" "$(cat keys.m4a | "$scan" --format digits --channel each -)" \
      "$(printf -- '-\t1\t%s' "$keys")"

# A video's audio streams: the first by default, or the one --stream names.
"$gen" 2468 --rate 16000 -o o16.wav && sox o16.wav other.wav pad 0.5
ff -f lavfi -i color=black:s=64x64:d=2 -i keys.wav -i other.wav -map 0 -map 1 -map 2 -c:v mpeg4 -c:a aac two.mp4
check "two audio streams: the first" "$(digits two.mp4)" "$keys"
check "--stream 2" "$(digits --stream 2 two.mp4)" "2468"
check "--stream 2 on a pipe" "$(cat two.mp4 | digits --stream 2 -)" "2468"
for c in "0|stream 0 is not audio" "3|has 3 streams (0 to 2), no stream 3"; do
    out=$("$scan" --stream "${c%%|*}" two.mp4 2>&1); rc=$?
    check "--stream ${c%%|*}" "$rc: $out" "1: karven-scan: two.mp4: ${c#*|}"
done
ff -f lavfi -i color=black:s=64x64:d=1 -c:v mpeg4 silent.mp4
out=$("$scan" silent.mp4 2>&1); rc=$?
check "a video without sound" "$rc: $out" "1: karven-scan: silent.mp4: mov,mp4,m4a,3gp,3g2,mj2: no audio stream"

# Cut short: truncation, with what is there.
head -c $(( $(stat -c %s keys.aac) * 2 / 3 )) keys.aac > cut.aac
out=$("$scan" --format jsonl cut.aac 2>/dev/null | tail -1); rc=$?
check "ADTS cut short" "$out" '{"type":"status","file":"cut.aac","status":"truncated","error":"truncated; decoded what is there"}'

# karven-mask writes a sample-exact copy: what only FFmpeg reads it refuses.
out=$("$mask" keys.m4a masked.wav 2>&1); rc=$?
check "karven-mask refuses an M4A" "$rc: $out" \
      "1: karven-mask: keys.m4a: Format not recognised (an MP4 file, which karven-scan reads through FFmpeg; this tool reads only what libsndfile reads)"

echo "$passes passed, $failures failed"
[ "$failures" = 0 ]
