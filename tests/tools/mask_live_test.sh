#!/bin/bash
# SPDX-License-Identifier: MIT
# karven-mask on a live stream ('-' '-'): every key of 40 ms or more masked
# (karven-scan's raw rule, even one block long, and spandsp find none), the
# rest of the stream unchanged, and the delay it states, measured on a
# paced pipe.
#   mask_live_test.sh KARVEN_MASK KARVEN_SCAN KARVEN_GEN MASK_CHECK
set -uo pipefail
mask=$(realpath "$1") scan=$(realpath "$2") gen=$(realpath "$3") chk=$(realpath "$4")
source "$(dirname "$(realpath "$0")")/check.sh"
raw_keys() { "$scan" --rule raw --format digits "$@" 2>/dev/null | cut -f2- | tr -d '\n'; }
# One block is enough for a key here: on the keys alone (the raw rule finds
# such keys in any sound).
raw1_keys() { raw_keys --min-blocks 1 --gap-blocks 1 "$@"; }

# A sweep and a pause before the keys (the raw rule finds nothing in them):
# they must come out unchanged.
sox -n -r 8000 -c 1 -b 16 sweep.wav synth 0.5 sine 300-3000 vol 0.3 fade 0.05 0.5 0.05
sox -n -r 8000 -c 1 -b 16 pause.wav trim 0 0.2
for case in "40 ms at -20 dBm0:40:40:-20:-40" "45 ms at -28 dBm0, noisy:45:50:-28:-35" "70 ms at -6 dBm0:70:70:-6:-50"; do
    IFS=: read -r label tone gap level noise <<<"$case"
    "$gen" 4539148803436467 --tone-ms "$tone" --gap-ms "$gap" --level "$level" --noise "$noise" -o keys.wav
    sox sweep.wav pause.wav keys.wav call.wav
    check "$label: the input holds the keys (spandsp)" "$("$chk" spandsp call.wav)" "4539148803436467"
    "$mask" - - < call.wav > out.wav; rc=$?
    check "$label: WAV stream, exit 0" "$rc" "0"
    check "$label: no key for the raw rule" "$(raw_keys out.wav)" ""
    check "$label: none for spandsp" "$("$chk" spandsp out.wav)" ""
    check "$label: same length, header passed on as it is" "$(stat -c %s out.wav) $(cmp -n 44 call.wav out.wav && echo same)" \
        "$(stat -c %s call.wav) same"
    check "$label: the sweep and pause unchanged" "$(cmp -s <(head -c 11000 call.wav) <(head -c 11000 out.wav) && echo same)" "same"
    "$mask" - - < keys.wav > keys_out.wav
    check "$label: the keys alone: no key for the raw rule, even 1 block long" "$(raw1_keys keys_out.wav)" ""
done

# Raw samples through a pipe, as karven-gen writes them; stereo s16le.
"$gen" 19#0 --tone-ms 40 --gap-ms 60 -o - | "$mask" - - > out.s8
check "raw s8 from a pipe: no key left" "$(raw1_keys --raw-format s8 - < out.s8)" ""
"$gen" 2580 --channels 2 --encoding pcm16 -o st.wav
sox st.wav -t s16 st.raw
"$mask" --raw-format s16le --channels 2 - - < st.raw > st_out.raw
check "raw stereo s16le: no key in either channel" \
    "$(raw1_keys --raw-format s16le --channels 2 --channel 1 - < st_out.raw)$(raw1_keys --raw-format s16le --channels 2 --channel 2 - < st_out.raw)" ""
check "raw stereo s16le: same length" "$(stat -c %s st_out.raw)" "$(stat -c %s st.raw)"
"$gen" 123 --noise -30 -o noise_keys.wav
"$mask" --fill noise - - < noise_keys.wav > noisy.wav
check "--fill noise: no key for the raw rule" "$(raw_keys noisy.wav)" ""
check "--fill noise: at the level around the key, not silence" \
    "$(sox noisy.wav -n trim 0.16 0.03 stat 2>&1 | awk '/RMS +amplitude/ {print ($3 > 0.005 && $3 < 0.05)}')" "1"

# Other rates: the receiver resamples to 8 kHz (its minimum-delay
# recipe); a WAV stream at 16, 44.1 and 48 kHz, and raw s16le with --rate.  spandsp takes 8 kHz: the output is
# brought there by sox for it.
"$gen" 4539148803436467 --tone-ms 40 --gap-ms 40 --level -20 --noise -40 -o keys.wav
sox sweep.wav pause.wav keys.wav call.wav
# The raw rule takes the library's verdicts alone, and on the sweep those
# are single blocks of scattered keys; through a resampler two of them may
# fall in a row (a 1 at 0.09 s with libsoxr's live recipe at 16 and 48 kHz).  That is the sweep's
# own, which the confirmed rule rightly leaves: what the raw rule finds in
# the sweep (its first 0.7 s; sox's dither varies them from run to run)
# is expected around the keys.
for rate in 16000 44100 48000; do
    sox call.wav -r $rate call-$rate.wav
    in_sweep=$("$scan" --rule raw call-$rate.wav | awk '$1 < 0.7 { printf "%s", $3 }')
    "$mask" - - < call-$rate.wav > out-$rate.wav; rc=$?
    check "$rate Hz WAV stream: exit 0" "$rc" "0"
    check "$rate Hz WAV stream: the input holds the keys (raw rule)" "$(raw_keys call-$rate.wav)" "${in_sweep}4539148803436467"
    check "$rate Hz WAV stream: no key for the raw rule" "$(raw_keys out-$rate.wav)" "$in_sweep"
    sox out-$rate.wav -r 8000 out-$rate-at-8000.wav
    check "$rate Hz WAV stream: none for spandsp" "$("$chk" spandsp out-$rate-at-8000.wav)" ""
    check "$rate Hz WAV stream: same length" "$(stat -c %s out-$rate.wav)" "$(stat -c %s call-$rate.wav)"
    sox keys.wav -r $rate keys-$rate.wav
    "$mask" - - < keys-$rate.wav > keys-out-$rate.wav
    check "$rate Hz, the keys alone: no key for the raw rule, even 1 block long" "$(raw1_keys keys-out-$rate.wav)" ""
    sox call-$rate.wav -t s16 call-$rate.raw
    "$mask" --raw-format s16le --rate $rate - - < call-$rate.raw > out-$rate.raw; rc=$?
    check "$rate Hz raw s16le (--rate): exit 0" "$rc" "0"
    check "$rate Hz raw s16le (--rate): no key for the raw rule" \
        "$(raw_keys --raw-format s16le --rate $rate - < out-$rate.raw)" "$in_sweep"
    check "$rate Hz raw s16le (--rate): same length" "$(stat -c %s out-$rate.raw)" "$(stat -c %s call-$rate.raw)"
done

# The delay: frames fed minus frames out while the stream is open, on a pipe
# paced in 50 ms writes (of s8 frames at --rate, default 8000).
lag() {
    python3 - "$mask" "$@" <<'EOF'
import os, select, subprocess, sys, time
args = sys.argv[2:]
rate = int(args[args.index("--rate") + 1]) if "--rate" in args else 8000
p = subprocess.Popen([sys.argv[1]] + args + ["--raw-format", "s8", "-", "-"],
                     stdin=subprocess.PIPE, stdout=subprocess.PIPE)
fed = got = 0
for _ in range(10):
    p.stdin.write(bytes(rate // 20)); p.stdin.flush(); fed += rate // 20
    deadline = time.time() + 0.05
    while time.time() < deadline:
        if select.select([p.stdout], [], [], max(0, deadline - time.time()))[0]:
            got += len(os.read(p.stdout.fileno(), 65536))
p.stdin.close()
rest = p.stdout.read()
p.wait()
print(fed - got, fed - got - len(rest))
EOF
}
check "delay, confirmed rule: 456 samples (57 ms), all out at the end" "$(lag)" "456 0"
check "delay, raw rule: 276 samples (34.5 ms)" "$(lag --rule raw)" "276 0"
check "delay, --margin-ms 0: 364 samples" "$(lag --margin-ms 0)" "364 0"
# At other rates the 8 kHz figures in the stream's frames, and the
# minimum-delay resampler's 3 ms (8 ms below 8000 Hz).
check "delay at 48000 Hz, confirmed rule: 2880 frames (60 ms)" "$(lag --rate 48000)" "2880 0"
check "delay at 44100 Hz, confirmed rule: 2646 frames (60 ms)" "$(lag --rate 44100)" "2646 0"
check "delay at 16000 Hz, raw rule: 600 frames (37.5 ms)" "$(lag --rate 16000 --rule raw)" "600 0"
check "delay at 4000 Hz, confirmed rule: 260 frames (65 ms)" "$(lag --rate 4000)" "260 0"

# Bad usage and bad streams.
for case in "--rate 3000:1:karven-mask: -: 3000 Hz: not a rate the receiver takes (8000 to 192000 Hz" \
            "--rate 200000:1:karven-mask: -: 200000 Hz: not a rate the receiver takes" \
            "--report r.jsonl:2:karven-mask: a live stream ('-' '-') takes no --report" \
            "--raw-format s12:2:karven-mask: --raw-format: 's12' is not one of"; do
    IFS=: read -r opts want msg <<<"$case"
    # shellcheck disable=SC2086
    err=$("$mask" $opts - - < /dev/null 2>&1 >/dev/null); rc=$?
    check "$opts: exit $want" "$rc" "$want"
    check "$opts: says why" "$(grep -cF "$msg" <<<"$err")" "1"
done
out=$("$mask" call.wav - 2>&1); rc=$?
check "a file IN with '-' OUT: usage error" "$rc" "2"
printf 'RIFF\0\0\0\0WAVEfmt \x10\0\0\0\x31\0\x01\0\x40\x1f\0\0\x41\x06\0\0\x41\0\0\0data' > gsm_head.wav
err=$("$mask" - - < gsm_head.wav 2>&1 >/dev/null); rc=$?
check "a GSM WAV stream: refused" "$rc: $err" "1: karven-mask: -: a WAV stream in format 49 with 0 bits: live masking takes PCM, float and G.711"

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
