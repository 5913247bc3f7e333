#!/bin/bash
# SPDX-License-Identifier: MIT
# karven-gen -> karven-scan round trips, and every error path of both tools.
#   cli_test.sh KARVEN_SCAN KARVEN_GEN SOURCE_DIR
set -uo pipefail
scan=$(realpath "$1") gen=$(realpath "$2") src=$(realpath "$3")
source "$(dirname "$(realpath "$0")")/check.sh"
digits() { "$scan" --format digits "$@" 2>/dev/null | cut -f2-; }

keys='0123456789*#ABCD'

# Formats and encodings, by extension and --encoding.
for spec in wav: wav:pcm8 wav:ulaw wav:alaw wav:float wav:pcm24 aiff: au:ulaw flac: ogg: caf:; do
    ext=${spec%%:*} enc=${spec#*:}
    "$gen" "$keys" ${enc:+--encoding $enc} -o "f.$ext" || { check "gen $spec" "exit $?" "exit 0"; continue; }
    check "round trip $spec" "$(digits "f.$ext")" "$keys"
done

# Sample rates, through the resampler, and levels from quiet to loud.
for rate in 8000 11025 16000 22050 44100 48000 96000; do
    "$gen" "$keys" --rate $rate -o r.wav
    check "round trip at $rate Hz" "$(digits r.wav)" "$keys"
done
"$gen" "$keys" --rate 44100 --channels 2 -o r.wav
check "round trip at 44100 Hz stereo, --resample fast" "$(digits --resample fast r.wav)" "$keys"
check "round trip at 44100 Hz stereo, --resample hq" "$(digits --resample hq r.wav)" "$keys"
check "round trip at 44100 Hz stereo, --resample min-delay" "$(digits --resample min-delay r.wav)" "$keys"
for level in -30 -20 -3; do
    "$gen" "$keys" --level $level --rate 44100 -o l.flac
    check "round trip at $level dBm0" "$(digits l.flac)" "$keys"
done
"$gen" 159 --level -40 -o quiet.wav
check "too quiet: nothing at -40 dBm0" "$(digits quiet.wav)" ""
check "--gain brings it back" "$(digits --gain 20 quiet.wav)" "159"
"$gen" 1590 --noise -30 --twist 4 --offset-pct 1.5 --seed 3 -o rough.wav
check "noise, twist and frequency offset" "$(digits rough.wav)" "1590"

# Channel layouts: the same on both, then different keys per channel.
"$gen" 2468 --channels 2 --rate 16000 -o st.wav
check "stereo, mixed" "$(digits st.wav)" "2468"
"$gen" 123 -o a.wav
"$gen" 789 -o b.wav
sox -M a.wav b.wav ab.wav
check "--channel 1" "$(digits --channel 1 ab.wav)" "123"
check "--channel 2" "$(digits --channel 2 ab.wav)" "789"
check "--channel each" "$("$scan" --format digits --channel each ab.wav)" "$(printf 'ab.wav\t1\t123\nab.wav\t2\t789')"
out=$("$scan" --channel 3 ab.wav 2>&1); rc=$?
check "--channel 3 of 2: error" "$rc: $out" "1: karven-scan: ab.wav: has 2 channels, no channel 3"

# Raw input on stdin.
check "raw s8 from karven-gen" "$("$gen" "$keys" -o - | digits --raw-format s8 -)" "$keys"
out=$("$gen" "$keys" -o - | "$scan" - 2>&1); rc=$?
check "raw samples on - without --raw-format: refused" "$rc: $out" \
      "1: karven-scan: -: Format not recognised (on a pipe: WAV, RF64, W64, AIFF, AU, CAF, FLAC, Ogg, MPEG audio, AAC (ADTS), MP4, ASF, Matroska, AMR or a packet capture; raw samples need --raw-format)"
"$gen" "$keys" --rate 16000 -o raw16.wav
sox raw16.wav -t raw -e signed -b 16 -L r16.raw
check "raw s16le at 16000 Hz" "$(digits --raw-format s16le --rate 16000 - < r16.raw)" "$keys"
sox a.wav -t raw -e u-law u.raw
check "raw ulaw" "$(digits --raw-format ulaw - < u.raw)" "123"
sox a.wav -t raw -e a-law al.raw
check "raw alaw, through a pipe" "$(cat al.raw | digits --raw-format alaw -)" "123"
sox ab.wav -t raw -e signed -b 8 st.raw
check "raw stereo, each channel, from a pipe" \
    "$(cat st.raw | "$scan" --format digits --raw-format s8 --channels 2 --channel each -)" \
    "$(printf -- '-\t1\t123\n-\t2\t789')"
# Every other raw encoding, as sox writes it, at 11025 Hz.
"$gen" "$keys" --rate 11025 -o r11.wav
while read -r enc soxargs; do
    sox r11.wav -t raw $soxargs "r11.$enc"
    check "raw $enc" "$(digits --raw-format "$enc" --rate 11025 - < "r11.$enc")" "$keys"
done <<'END'
u8 -e unsigned -b 8
s16be -e signed -b 16 -B
s24le -e signed -b 24 -L
s32le -e signed -b 32 -L
f32le -e float -b 32 -L
f64le -e float -b 64 -L
END

# karven-gen's WAV on stdout: whole sizes in the header, read through a pipe.
for enc in pcm8 pcm16 pcm24 float ulaw alaw; do
    "$gen" "$keys" --format wav --encoding $enc --rate 16000 -o - > "gw.$enc.wav"
    check "gen --format wav --encoding $enc" "$(digits "gw.$enc.wav" 2>&1)" "$keys"
done
check "gen --format wav into sox" \
      "$("$gen" "$keys" --format wav -o - | sox -t wav - -t raw -e signed -b 8 - 2>&1 | digits --raw-format s8 -)" "$keys"
check "gen --format wav: the same samples as a file" \
      "$(cmp <(sox gw.pcm16.wav -t raw -) <("$gen" "$keys" --rate 16000 -o gf.wav && sox gf.wav -t raw -) && echo same)" same

# Nothing lost at the end; files kept apart.
"$gen" 7 --gap-ms 0 -o end.wav
check "a key that ends the file" "$(digits end.wav)" "7"
"$gen" 5 --tone-ms 60 --gap-ms 0 --rate 8000 -o cut.wav   # ends inside a block and inside the tone
"$gen" , --tone-ms 50 --gap-ms 0 -o silence.wav
check "file boundary: tone, then silence" "$("$scan" --blocks cut.wav silence.wav | grep -c '^silence.wav: .* -$')" \
      "$("$scan" --blocks silence.wav | wc -l)"
check "file boundary: presses" "$("$scan" --format digits cut.wav silence.wav)" "$(printf 'cut.wav\t5\nsilence.wav\t')"

# Output formats.
# The confirmed rule measures the 70 ms tones to within a millisecond or so;
# the raw rule gives whole blocks.
check "text" "$("$scan" a.wav)" "$(printf '0.000 s  1  69.1 ms\n0.140 s  2  69.1 ms\n0.280 s  3  69.8 ms')"
check "text, raw rule" "$("$scan" --rule raw a.wav)" "$(printf '0.000 s  1  69.0 ms\n0.138 s  2  69.0 ms\n0.276 s  3  80.5 ms')"
check "several files: name first" "$("$scan" a.wav b.wav | cut -d: -f1 | uniq | tr '\n' ' ')" "a.wav b.wav "
check "jsonl" "$("$scan" --format jsonl a.wav | head -1)" \
      '{"type":"press","file":"a.wav","channel":null,"key":"1","start_s":0.0001,"duration_ms":69.1}'
if command -v python3 >/dev/null; then
    check "jsonl parses" "$("$scan" --format jsonl --channel each ab.wav | python3 -c '
import json, sys
print("".join(r["key"] for r in map(json.loads, sys.stdin) if "key" in r))')" "123789"
fi
check "--blocks" "$("$scan" --blocks a.wav | head -3)" "$(printf '0.0000 1\n0.0115 1\n0.0230 1')"
check "--blocks count" "$("$scan" --blocks a.wav | wc -l)" "$(( (3 * 1120 + 91) / 92 ))"
check "--min-blocks 8 drops 70 ms tones" "$(digits --min-blocks 8 a.wav)" ""

# Errors: the other files still run, exit 1 at the end.
echo "not audio" > text.wav
mkdir dir
out=$("$scan" --format digits missing.wav text.wav dir a.wav 2>err); rc=$?
check "bad files: exit" "$rc" 1
check "bad files: the good one" "$out" "$(printf 'a.wav\t123')"
check "bad files: messages" "$(cut -d: -f1,2 err)" \
      "$(printf 'karven-scan: missing.wav\nkarven-scan: text.wav\nkarven-scan: dir')"
check "missing file: reason" "$(head -1 err)" "karven-scan: missing.wav: No such file or directory"

# Inputs that are not audio: a message naming the file and the reason, exit 1.
: > empty.wav
"$gen" 123 -o good.wav
cp good.wav garbled.wav && printf '\xff%.0s' {1..16} | dd of=garbled.wav bs=1 seek=20 conv=notrunc 2>/dev/null
cp good.wav nochannels.wav && printf '\0\0' | dd of=nochannels.wav bs=1 seek=22 conv=notrunc 2>/dev/null
head -c 30 good.wav > halfheader.wav
printf '\xff\xff\0\0\0\0\xff\0\0\0\0\0' > mpegish.wav
while read -r file expected; do
    out=$("$scan" "$file" 2>&1 >/dev/null); rc=$?
    check "not audio: $file" "$rc: $out" "1: karven-scan: $file: $expected"
done <<'END'
empty.wav empty file
text.wav Format not recognised.
dir is a directory
garbled.wav Error in WAV/W64/RF64 file. Malformed 'fmt ' chunk.
nochannels.wav Channel count is zero.
halfheader.wav Error in WAV file. No 'data' chunk marker.
mpegish.wav Format not recognised.
END

# A file no one may read.  Root reads it anyway, so as root the probe runs
# karven-scan as an unprivileged user.
echo data > locked.wav
chmod 000 locked.wav
unpriv=()
if [ "$(id -u)" = 0 ]; then
    chmod 711 "$work"
    if command -v setpriv >/dev/null &&
       setpriv --reuid=65534 --regid=65534 --clear-groups "$scan" --version >/dev/null 2>&1; then
        unpriv=(setpriv --reuid=65534 --regid=65534 --clear-groups)
    else
        unpriv=(skip)
    fi
fi
if [ "${unpriv[0]:-}" = skip ]; then
    echo "SKIP unreadable file: running as root, and karven-scan cannot be run as an unprivileged user here"
else
    out=$("${unpriv[@]}" "$scan" locked.wav 2>&1); rc=$?
    check "unreadable file" "$rc: $out" "1: karven-scan: locked.wav: Permission denied"
fi

# Named pipes are read to their end, then decoded as files are.
mkfifo fifo.wav
cat good.wav > fifo.wav &
check "named pipe" "$(digits fifo.wav)" "123"
cat ab.wav > fifo.wav &
check "named pipe, each channel" "$("$scan" --format digits --channel each fifo.wav | cut -f2- | tr '\n' ' ')" \
      "$(printf '1\t123 2\t789 ')"

# Truncated files: what is there, a warning, and exit 1 since the input
# was not whole.
for ext in wav aiff au flac; do
    "$gen" 123456 -o "t.$ext"
    head -c $(( $(stat -c %s "t.$ext") * 2 / 3 )) "t.$ext" > "cut.$ext"
    out=$("$scan" --format digits "cut.$ext" 2>err); rc=$?
    check "truncated $ext: exit" "$rc" 1
    check "truncated $ext: warning" "$(cat err)" "karven-scan: cut.$ext: warning: truncated; decoded what is there"
    case $ext in flac) ;; *) check "truncated $ext: keys" "$out" "$(printf 'cut.%s\t1234' $ext)" ;; esac
done
# Ends in mid-frame: 24-bit stereo cut one byte into a frame.
"$gen" 123456 --encoding pcm24 --channels 2 -o s24.wav
data_at=$(( $(grep -boa data s24.wav | head -1 | cut -d: -f1) + 8 ))
head -c $(( data_at + 6 * 5000 + 1 )) s24.wav > midframe.wav
out=$("$scan" --format digits midframe.wav 2>err); rc=$?
check "mid-frame: exit, keys, warning" "$rc|$out|$(cat err)" \
      "1|$(printf 'midframe.wav\t12345')|karven-scan: midframe.wav: warning: truncated; decoded what is there"
# A header that claims a gigabyte of data in a small file: truncation, found
# at once, with nothing allocated for the claim.
cp t.wav claims1g.wav
data_at=$(grep -boa data claims1g.wav | head -1 | cut -d: -f1)
printf '\0\0\0\x40' | dd of=claims1g.wav bs=1 seek=$(( data_at + 4 )) conv=notrunc 2>/dev/null
out=$("$scan" --format digits claims1g.wav 2>err); rc=$?
check "header claims 1 GiB: exit, keys, warning" "$rc|$out|$(cat err)" \
      "1|$(printf 'claims1g.wav\t123456')|karven-scan: claims1g.wav: warning: truncated; decoded what is there"
printf '\0\0\0' | "$scan" --raw-format s16le - 2>err >/dev/null; rc=$?
check "raw: a partial frame is truncation" "$rc: $(cat err)" "1: karven-scan: -: warning: truncated; decoded what is there"

# Clipping is counted.
"$gen" 5 --level 3 --encoding float -o hot.wav
"$scan" hot.wav 2>err >/dev/null
check "clipping warning" "$(sed 's/[0-9][0-9]* samples/N samples/' err)" \
      "karven-scan: hot.wav: warning: N samples clipped to 8 bits (try a lower --gain)"

# -j: files decoded in parallel, written in input order, byte for byte as
# with -j 1, errors, warnings, exit status and stdin (decoded in its place)
# included; on stdout alone and with stderr mixed in.
for k in 1 2 3 4 5 6; do "$gen" "$k$k" --noise -30 --seed $k --rate $((8000 * k)) -o "par$k.wav"; done
"$gen" 47 --channels 2 --level 3 -o par_st.flac
par_inputs="par1.wav text.wav par2.wav par_st.flac missing.wav - par3.wav cut.flac par4.wav midframe.wav par5.wav par6.wav"
for opts in "" "--channel each" "--format jsonl" "--format digits" "--blocks"; do
    "$gen" 90 -o - | "$scan" -j 1 $opts $par_inputs >seq.out 2>seq.err; seq_rc=$?
    "$gen" 90 -o - | "$scan" $opts -j 3 $par_inputs >par.out 2>par.err; par_rc=$?
    check "-j 3 [$opts]: stdout as -j 1" "$(cmp -s seq.out par.out && echo same || diff seq.out par.out | head -20)" same
    check "-j 3 [$opts]: stderr as -j 1" "$(cmp -s seq.err par.err && echo same || diff seq.err par.err | head -20)" same
    check "-j 3 [$opts]: exit as -j 1" "$par_rc" "$seq_rc"
    "$gen" 90 -o - | "$scan" -j 1 $opts $par_inputs >seq.all 2>&1
    "$gen" 90 -o - | "$scan" --jobs 8 $opts $par_inputs >par.all 2>&1
    # (On a difference, the diff itself is what is got.)
    check "--jobs 8 [$opts]: stdout and stderr together as -j 1" \
          "$(cmp -s seq.all par.all && echo same || diff seq.all par.all | head -20)" same
done
check "-j: the exit status still reports the bad inputs" "$seq_rc" 1
# More output per file than a worker hands over at once, and than a waiting
# file may hold: written while decoded, the later files waiting their turn.
"$gen" "$(printf '159D%.0s' $(seq 1 500))" --tone-ms 200 --gap-ms 200 --encoding pcm8 -o par_long.wav
"$scan" -j 1 --blocks par_long.wav par1.wav par_long.wav par_long.wav >seq.out
"$scan" -j 3 --blocks par_long.wav par1.wav par_long.wav par_long.wav >par.out
check "-j 3 --blocks, 1.5 MB a file: as -j 1" "$(cmp -s seq.out par.out && echo same) $(( $(wc -c <par.out) > 4500000 ))" "same 1"
check "-j: stdin decoded in its place" "$("$gen" 90 --format wav -o - | "$scan" -j 4 --format digits par1.wav - par2.wav | cut -f2)" \
      "$(printf '11\n90\n22')"

# Usage errors: exit 2 and a usage hint.
for args in "" "--bogus a.wav" "--format xml a.wav" "--channel 0 a.wav" "--gain loud a.wav" \
            "--min-blocks 0 a.wav" "--event-pt 128 a.wav" "--raw-format s24 -" "- -" "--blocks --format digits a.wav" \
            "--gap-blocks" "-j 0 a.wav" "--jobs many a.wav" "-j" "--resample best a.wav"; do
    "$scan" $args >/dev/null 2>err </dev/null; rc=$?
    check "usage error [$args]: exit" "$rc" 2
    check "usage error [$args]: hint" "$(tail -1 err)" "Try 'karven-scan --help' for more information."
done
check "a missing value is named" "$("$scan" a.wav -j 2>&1 | head -1)" "karven-scan: option '-j' needs a value"
for args in "" "123" "12x -o x.wav" "123 -o x.xyz" "123 -o" "--level -5dB 1 -o x.wav" "--rate 10 1 -o x.wav" \
            "1 2 -o x.wav" "--encoding pcm16 1 -o -" "--format wav 1 -o x.wav" "--format flac 1 -o -" \
            "--format wav --encoding pcm32 --rate 768000 --tone-ms 3000000 1 -o -"; do
    "$gen" $args >/dev/null 2>err; rc=$?
    check "gen usage error [$args]: exit" "$rc" 2
done
check "gen: nothing left behind by usage errors" "$(ls x.* 2>/dev/null)" ""

# --help and --version.
version=$(sed -n 's/^#define KARVEN_VERSION "\(.*\)"/\1/p' "$src/include/karven.h")
check "scan --version" "$("$scan" --version)" "karven-scan $version"
check "gen --version" "$("$gen" --version)" "karven-gen $version"
# Into a file, not a pipe to head: head may close the pipe before the
# whole text is written, and the status would then be SIGPIPE's.
"$scan" --help >help.out; status=$?
check "scan --help" "$(head -1 help.out; echo $status)" "$(printf 'usage: karven-scan [options] FILE...\n0')"
check "gen --help" "$("$gen" --help | head -1)" "usage: karven-gen [options] KEYS -o FILE"

# A closed pipe ends quietly, with the status of SIGPIPE: not all was
# delivered.  A full disk is an error.  The outputs are far larger than a
# pipe's buffer plus what head reads, so the writer always meets the
# closed pipe, however the two processes are scheduled.
long=11111111111111111111  # 20 keys of 10 s: 200 s, 17 000 blocks
"$gen" "$long" --tone-ms 10000 --gap-ms 0 -o long.wav
"$scan" --blocks long.wav long.wav 2>err | head -1 >/dev/null
check "closed pipe: scan exit" "${PIPESTATUS[0]}" 141
check "closed pipe: scan quiet" "$(cat err)" ""
"$gen" "$long" --tone-ms 10000 --gap-ms 0 -o - 2>err | head -c 10 >/dev/null
check "closed pipe: gen exit" "${PIPESTATUS[0]}" 141
check "closed pipe: gen quiet" "$(cat err)" ""
"$scan" --blocks long.wav >/dev/full 2>err; rc=$?
check "scan to /dev/full" "$rc: $(cat err)" "1: karven-scan: write error: No space left on device"
"$gen" "$keys" -o - >/dev/full 2>err; rc=$?
check "gen to /dev/full" "$rc: $(cat err)" "1: karven-gen: -: write error: No space left on device"

# karven-gen writes a temporary file and renames it: a failed write leaves
# the old file as it was, and no temporary behind.
echo old > keep.wav
( ulimit -f 4; trap '' XFSZ; "$gen" "$keys$keys" --rate 48000 -o keep.wav 2>err ); rc=$?
check "failed write: exit" "$rc" 1
check "failed write: message" "$(cut -d: -f1,2 err)" "karven-gen: keep.wav"
check "failed write: old file kept" "$(cat keep.wav)" old
check "failed write: no temporary left" "$(ls keep.wav.* 2>/dev/null)" ""
# A disk that fills up: a 64 KiB tmpfs, mounted in a user namespace of our own.
mkdir small
if unshare -rm true 2>/dev/null; then
    unshare -rm bash -c 'mount -t tmpfs -o size=64k tmpfs small || exit 99
        echo old > small/keep.wav
        "$1" "$2" --rate 48000 -o small/keep.wav 2>err; echo $? > rc
        "$1" "$2" --rate 48000 -o small/new.flac 2>>err; echo $? >> rc
        cat small/keep.wav > kept; ls small > left' _ "$gen" "$keys$keys"
    check "full disk: exits" "$(tr '\n' ' ' < rc)" "1 1 "
    check "full disk: messages" "$(cut -d: -f1,2,3 err)" \
          "$(printf 'karven-gen: small/keep.wav: write error\nkarven-gen: small/new.flac: write error')"
    check "full disk: old file kept" "$(cat kept)" old
    check "full disk: nothing else left" "$(cat left)" keep.wav
else
    echo "SKIP full disk on a small filesystem: no user namespaces here (the /dev/full probes still ran)"
fi
"$gen" 1 -o nodir/x.wav 2>err; rc=$?
check "unwritable place: exit" "$rc" 1
check "generated file permissions follow umask" "$(umask 022; "$gen" 1 -o perm.wav; stat -c %a perm.wav)" 644

# The bundled recording: the command in the README makes it.
made=$(sed -n 's/^karven-gen \(.*\) -o examples\/call.wav$/\1/p' "$src/README.md")
check "README names the command that made examples/call.wav" "$([ -n "$made" ] && echo yes)" yes
eval "\"$gen\" $made -o call.wav"
check "examples/call.wav is what that command makes" "$(cmp -s call.wav "$src/examples/call.wav" && echo same)" same

# Paths that once had no test of their own.
# The resampler's tail is flushed: a key that ends a 44.1 kHz file is found.
"$gen" "$keys" --gap-ms 0 --rate 44100 -o end44.wav
check "a key that ends a 44.1 kHz file" "$(digits end44.wav)" "$keys"
# A WAV written through a pipe carries placeholder sizes (sox: 0x7ffff000);
# they are not truncation, in a file or read from a pipe.
"$gen" 123 -o - | sox -t raw -e signed -b 8 -r 8000 -c 1 - -t wav -e signed -b 16 - 2>/dev/null > piped.wav
out=$("$scan" --format digits piped.wav 2>err); rc=$?
check "WAV written to a pipe: placeholder sizes" "$rc|$out|$(cat err)" "$(printf '0|piped.wav\t123|')"
out=$(cat piped.wav | "$scan" --format digits /dev/stdin 2>err); rc=$?
check "WAV written to a pipe, read from one" "$rc|$out|$(cat err)" "$(printf '0|/dev/stdin\t123|')"
# File names with quotes, backslashes and control characters come out as
# valid JSON strings that decode to the name.
odd=$(printf 'q"b\\s\tt\001.wav')
cp a.wav "$odd"
if command -v python3 >/dev/null; then
    check "jsonl: file names escaped" "$("$scan" --format jsonl "$odd" | python3 -c '
import json, sys
names = {json.loads(l)["file"] for l in sys.stdin}
print(names == {sys.argv[1]})' "$odd")" True
    # --blocks with jsonl: one object a block, the same verdicts as the text form.
    check "--blocks --format jsonl" "$("$scan" --blocks --format jsonl a.wav | python3 -c '
import json, sys
rows = [r for r in map(json.loads, sys.stdin) if "block" in r]
print(len(rows), [r["block"] for r in rows] == list(range(len(rows))),
      "".join(r["verdict"] or "-" for r in rows))')" \
        "$("$scan" --blocks a.wav | awk '{ v = v $2 } END { print NR, "True", v }')"
fi
check "jsonl: no raw control characters" "$("$scan" --format jsonl "$odd" | tr -d '\n' | LC_ALL=C grep -c '[[:cntrl:]]')" 0
# --channel each: text lines carry the channel as chN.
check "--channel each: chN prefix" "$("$scan" --channel each ab.wav | cut -c1-5 | uniq | tr '\n' ' ')" "ch1:  ch2:  "
check "--channel each: chN, several files" "$("$scan" --channel each ab.wav a.wav | cut -d' ' -f1,2 | uniq | tr '\n' ' ')" \
      "ab.wav ch1: ab.wav ch2: a.wav ch1: "

# Containers on '-', found by their first bytes (raw samples only with --raw-format).
for spec in wav: wav:ulaw wav:float flac: ogg: au: aiff: w64: rf64: caf:; do
    ext=${spec%%:*} enc=${spec#*:}
    "$gen" 1590 ${enc:+--encoding $enc} --rate 16000 -o "pipe.$ext"
    check "'-' holds $spec" "$(cat "pipe.$ext" | digits -)" "1590"
done
check "sox -t wav - | karven-scan -" "$(sox a.wav -t wav - | digits -)" "123"
check "sox -t wav - at 44.1 kHz, stereo" "$(sox ab.wav -r 44100 -t wav - | digits --channel 2 -)" "789"
# A pipe and a file give the same presses, to the sample, at a rate the
# receiver resamples (both through its live recipe), as a WAV stream and as
# raw samples; and so do --resample hq and min-delay.
"$gen" 1590 --rate 44100 --noise -30 --seed 4 -o same44.wav
sox same44.wav -t s16 same44.raw
for opt in "" "--resample hq" "--resample min-delay"; do
    file=$("$scan" $opt same44.wav 2>&1)
    check "44.1 kHz ${opt:-live}: the file's presses" "$(cut -d' ' -f4 <<<"$file" | tr -d '\n')" "1590"
    check "44.1 kHz ${opt:-live}: a WAV pipe gives the file's presses" "$(cat same44.wav | "$scan" $opt - 2>&1)" "$file"
    check "44.1 kHz ${opt:-live}: raw s16le on a pipe gives them too" \
        "$(cat same44.raw | "$scan" $opt --raw-format s16le --rate 44100 - 2>&1)" "$file"
done
"$gen" 1590 -o pipe.mp3
check "'-' holds MP3" "$(cat pipe.mp3 | digits -)" "1590"
check "'-' redirected from a WAV file" "$(digits - < a.wav)" "123"
check "named pipe of raw samples with --raw-format" "$(digits --raw-format ulaw <(cat u.raw))" "123"
check "/dev/stdin of raw samples" "$(cat u.raw | digits --raw-format ulaw /dev/stdin)" "123"
# The raw options on a named file; a raw stream that begins like a container.
check "--raw-format on a named file" "$(digits --raw-format s16le --rate 16000 r16.raw)" "$keys"
out=$("$scan" --format digits --raw-format s8 a.wav 2>&1 >/dev/null); rc=$?
check "raw options on a WAV: warning" "$rc: $out" "0: karven-scan: a.wav: warning: begins like a WAV file; decoded as raw s8, as the raw options say"
out=$( (printf 'RIFF'; cat u.raw) | "$scan" --format digits --raw-format ulaw - 2>&1 >/dev/null)
check "raw stream that begins with RIFF: warning" "$out" "karven-scan: -: warning: begins like a WAV file; decoded as raw ulaw, as the raw options say"
# Not audio on a pipe, and endless input: an error at once, nothing spooled.
out=$(timeout 10 "$scan" /dev/zero 2>&1); rc=$?
check "/dev/zero: refused at once" "$rc: $out" \
      "1: karven-scan: /dev/zero: Format not recognised (on a pipe: WAV, RF64, W64, AIFF, AU, CAF, FLAC, Ogg, MPEG audio, AAC (ADTS), MP4, ASF, Matroska, AMR or a packet capture; raw samples need --raw-format)"
out=$( (cat pipe.flac; head -c 3000000 /dev/zero) | timeout 20 "$scan" --spool-max 1 - 2>&1); rc=$?
check "a FLAC pipe beyond --spool-max" "$rc: $out" \
      "1: karven-scan: -: more than 1 MiB arrived through a pipe: too much to hold in a temporary file for decoding (give the file itself, or raw samples with --raw-format)"
check "a FLAC pipe within --spool-max" "$(cat pipe.flac | digits --spool-max 1 -)" "1590"

# Headers that claim far more than the file holds: truncation, unless the
# size is a pipe writer's placeholder.
python3 - <<'PY'
import struct
w = bytearray(open("a.wav", "rb").read())
d = w.index(b"data")
for name, size in (("claims3g.wav", 3 << 30), ("claims2g.wav", 2 << 30)):
    x = bytearray(w); struct.pack_into("<I", x, d + 4, size); open(name, "wb").write(x)
r = bytearray(open("pipe.rf64", "rb").read())
struct.pack_into("<Q", r, r.index(b"ds64") + 16, 1 << 40); open("claims2p40.rf64", "wb").write(r)
g = bytearray(open("pipe.w64", "rb").read())
at = g.index(bytes([0x64, 0x61, 0x74, 0x61, 0xF3, 0xAC, 0xD3, 0x11])) + 16
struct.pack_into("<Q", g, at, (1 << 40) + 24); open("claims2p40.w64", "wb").write(g)
PY
while read -r f keys; do
    out=$("$scan" --format digits "$f" 2>err); rc=$?
    check "header claims more: $f" "$rc|$out|$(cat err)" \
          "1|$(printf '%s\t%s' "$f" "$keys")|karven-scan: $f: warning: truncated; decoded what is there"
done <<'END'
claims3g.wav 123
claims2g.wav 123
claims2p40.rf64 1590
claims2p40.w64 1590
END
# A decoder that stops early: MP3 frames, then a megabyte of something else.
(cat pipe.mp3; head -c 1000000 /dev/zero) > stops.mp3
out=$("$scan" --format digits stops.mp3 2>err); rc=$?
check "decoder stops early: exit and keys" "$rc|$out" "$(printf '1|stops.mp3\t1590')"
check "decoder stops early: warning" "$(sed 's/only [0-9.]* s/only N s/' err)" \
      "karven-scan: stops.mp3: warning: only N s of audio in $(stat -c %s stops.mp3) bytes: the decoder stopped early (as libsndfile does on a VBR MP3 without a Xing header); the rest was not decoded"

# Status records: one per input, ok, error or truncated.
if command -v python3 >/dev/null; then
    check "status records" "$("$scan" --format jsonl a.wav missing.wav cut.wav quiet.wav 2>/dev/null | python3 -c '
import json, sys
for r in map(json.loads, sys.stdin):
    if "status" in r:
        print(r["file"], r["status"], r["error"])')" \
        "$(printf 'a.wav ok None\nmissing.wav error No such file or directory\ncut.wav truncated truncated; decoded what is there\nquiet.wav ok None')"
    # Names that are not UTF-8: valid UTF-8 JSON, and the bytes come back
    # through surrogateescape.
    latin=$(printf 'caf\351.wav')
    cp a.wav "$latin"
    check "jsonl: a name that is not UTF-8" "$("$scan" --format jsonl "$latin" | python3 -c '
import json, os, sys
data = sys.stdin.buffer.read()
names = {json.loads(l)["file"] for l in data.decode("utf-8").splitlines()}
print([os.fsencode(n) for n in names] == [os.fsencode(sys.argv[1])])' "$latin")" True
fi
# Tabs and newlines in names stay inside their line in the text formats.
tabbed=$(printf 'a\tb\nc.wav')
cp a.wav "$tabbed"
check "digits: tab and newline in a name" "$("$scan" --format digits "$tabbed")" "$(printf '%s\t%s' 'a\tb\nc.wav' 123)"
check "text: tab and newline in a name" "$("$scan" "$tabbed" a.wav | head -1)" 'a\tb\nc.wav: 0.000 s  1  69.1 ms'

echo "$passes passed, $failures failed"
[ "$failures" = 0 ]
