#!/bin/bash
# SPDX-License-Identifier: MIT
# karven-gen's output files: size limits of the formats, the temporary file
# under signals and file size limits, long names, types by extension.
#   gen_output_test.sh KARVEN_SCAN KARVEN_GEN FAULT_SHIM
set -uo pipefail
scan=$(realpath "$1") gen=$(realpath "$2") shim=$(realpath "$3")
source "$(dirname "$(realpath "$0")")/check.sh"
# Everything in the folder but the files named.
others() { ls -A | grep -vxF -f <(printf '%s\n' err "$@"); }

# Sizes: 3.07e9 frames (two keys of 2000 s at 768 kHz) fit a WAV header as
# 8-bit samples (2.9 GiB) but not as 16-bit ones (5.7 GiB): the limit counts
# bytes.  Formats with 64-bit sizes take them.  What is not refused is
# written until the file size limit (64 KiB) stops it, which shows it was
# accepted; the write error then removes the temporary file.
long=(11 --tone-ms 2000000 --gap-ms 0 --rate 768000)
"$gen" "${long[@]}" -o big.wav 2>err
check "16-bit WAV over 4 GiB: refused" "$?: $(head -1 err)" \
      "2: karven-gen: big.wav: 5.7 GiB of samples, more than the 4 GiB this file type's header can count (use .rf64, .w64 or .caf, or a shorter signal)"
"$gen" "${long[@]}" --encoding float -o big.aiff 2>err
check "float AIFF over 4 GiB: refused" "$?" 2
for spec in wav:pcm8 w64:pcm16 rf64:pcm16 caf:pcm16; do
    ext=${spec%%:*} enc=${spec#*:}
    ( ulimit -f 64; "$gen" "${long[@]}" --encoding "$enc" -o "big.$ext" 2>err )
    check "$spec: accepted, stopped by the file size limit" "$?: $(grep -c 'write error' err)" "1: 1"
done
check "nothing left by refused or failed writes" "$(others)" ""

# Signals while writing, once the output is open: nothing is left but the
# old file, and the exit status is that of the signal.  (env restores
# SIGINT, which a shell's background jobs ignore.)  Where the file system
# has O_TMPFILE the file has no name until complete, so even SIGKILL leaves
# nothing; without it (the shim takes it away) the named temporary file is
# removed on SIGINT, SIGTERM and SIGHUP.
# interrupted LABEL SIGNALS [ENV...]
interrupted() {
    local label=$1 sig pid status
    for sig in $2; do
        echo old > out.wav
        env --default-signal=INT "${@:3}" "$gen" 159 --tone-ms 3600000 -o out.wav 2>err &
        pid=$!
        for _ in $(seq 500); do
            # The output: out.wav.XXXXXX, or an unnamed file (#inode)
            ls -l /proc/$pid/fd 2>/dev/null | grep -qE -- "-> $work/(out\.wav\.|#)" && break
            sleep 0.01
        done
        kill -"$sig" $pid
        { wait $pid; } 2>/dev/null
        status=$?
        check "$label, SIG$sig while writing: status" "$status" $((128 + $(kill -l "$sig")))
        check "$label, SIG$sig while writing: nothing left, old file kept" "$(others out.wav): $(head -c 8 out.wav)" ": old"
    done
    rm -f out.wav
}
if python3 -c 'import os; os.close(os.open(".", os.O_TMPFILE | os.O_WRONLY))' 2>/dev/null; then
    interrupted "unnamed" "INT TERM HUP KILL"
else
    echo "note: this file system has no O_TMPFILE; the unnamed file is not tried"
fi
no_tmpfile=(ASAN_OPTIONS=verify_asan_link_order=0 LD_PRELOAD="$shim" KARVEN_FAULT=tmpfile)
interrupted "named" "INT TERM HUP" "${no_tmpfile[@]}"
env "${no_tmpfile[@]}" "$gen" 1590 -o named.wav
check "named temporary file: written" "$("$scan" --format digits named.wav | cut -f2): $(others named.wav)" "1590: "
rm -f named.wav

# A signal ignored when karven-gen starts (nohup) stays ignored.
( trap '' HUP; "$gen" 1 -o hup.wav & wait )
check "ignored SIGHUP: written" "$(ls hup.wav)" hup.wav
rm -f hup.wav

# Names up to the 255 bytes a file system allows, with no room left for a
# temporary suffix; one byte longer is refused cleanly.
name=$(printf 'n%.0s' $(seq 251)).wav
"$gen" 1590 -o "$name" 2>err
check "255-byte name" "$?: $("$scan" --format digits "$name" | cut -f2)" "0: 1590"
rm -f "$name"
"$gen" 1590 -o "x$name" 2>err
check "256-byte name: refused" "$?: $(grep -c 'File name too long' err)" "1: 1"
check "256-byte name: nothing left" "$(others)" ""

# The type by extension, in any case.
for name in x.opus x.OPUS x.Opus; do
    "$gen" 123 -o "$name"
    check "$name is Opus" "$(file -b "$name" | grep -o 'Opus audio')" "Opus audio"
done
"$gen" 123 -o x.OGG
check "x.OGG is Vorbis" "$(file -b x.OGG | grep -o 'Vorbis audio')" "Vorbis audio"
check "x.OPUS decodes" "$("$scan" --format digits x.OPUS | cut -f2)" 123

echo "$passes passed, $failures failed"
[ $failures = 0 ]
