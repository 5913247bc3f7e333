#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Latency of karven-scan on a live stream: from a press's end in the input
to its line on stdout.

A writer sends raw samples to `karven-scan -` in real time, 1 ms at a time:
silence, a key's tones, silence.  The press ends in the input when the last
tone sample is written; the latency is the time from then until its line
arrives.  It includes what the debounce must wait for by design (the block
in progress and the gap blocks that end a press: 23 to 35 ms with the
defaults) and karven-scan's own delay (reading, decoding, output).

    bench/latency.py [--scan build/tools/karven-scan] [--presses 40] [--wav] [ARGS...]

ARGS go to karven-scan before '-' (e.g. --raw-format s16le --rate 48000).
--wav sends a WAV stream instead (16-bit, at --rate), with the placeholder
sizes of a writer on a pipe.
Prints the median, the 90th percentile and the largest latency, and the
part of it that is not the debounce's own wait.
"""
import argparse
import math
import os
import select
import statistics
import struct
import subprocess
import sys
import time

ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
ap.add_argument("--scan", default=os.path.join(os.path.dirname(__file__), "..", "build", "tools", "karven-scan"))
ap.add_argument("--presses", type=int, default=40)
ap.add_argument("--wav", action="store_true", help="a WAV stream of 16-bit samples instead of raw ones")
ap.add_argument("args", nargs="*")
a = ap.parse_args()

rate = 8000
encoding = "s8"
for i, x in enumerate(a.args):
    if x == "--rate":
        rate = int(a.args[i + 1])
    if x == "--raw-format":
        encoding = a.args[i + 1]
if a.wav:
    encoding = "s16le"
    a.args = [x for i, x in enumerate(a.args) if x != "--rate" and (i == 0 or a.args[i - 1] != "--rate")]
if encoding not in ("s8", "s16le"):
    sys.exit("latency.py: s8 or s16le only")
if not a.wav and "--raw-format" not in a.args:
    a.args = ["--raw-format", encoding, *a.args]  # '-' takes raw samples only when told
KEYS = "1234567890*#ABCD"
FREQS = {k: (lo, hi) for k, lo, hi in zip(KEYS, [697, 697, 697, 770, 770, 770, 852, 852, 852, 941, 941, 941, 697, 770, 852, 941],
                                         [1209, 1336, 1477, 1209, 1336, 1477, 1209, 1336, 1477, 1336, 1209, 1477, 1633, 1633, 1633, 1633])}


def encode(xs):
    if encoding == "s8":
        return bytes(max(-128, min(127, round(x * 128))) & 0xFF for x in xs)
    return b"".join(struct.pack("<h", max(-32768, min(32767, round(x * 32768)))) for x in xs)


def tone(key, n, phase):
    lo, hi = FREQS[key]
    return [0.22 * (math.sin(2 * math.pi * lo * (k + phase) / rate) + math.sin(2 * math.pi * hi * (k + phase) / rate))
            for k in range(n)]


p = subprocess.Popen([a.scan, *a.args, "-"], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
if a.wav:
    p.stdin.write(b"RIFF" + struct.pack("<I", 0x7FFFF024) + b"WAVEfmt " +
                  struct.pack("<IHHIIHH", 16, 1, 1, rate, rate * 2, 2, 16) + b"data" + struct.pack("<I", 0x7FFFF000))
out = p.stdout.fileno()
chunk = rate // 1000  # 1 ms
t0 = time.monotonic()
sent = 0  # samples written
buf = b""
latencies = []
waits = []


def pace():
    """Waits until the stream's clock catches up with what was sent."""
    due = t0 + sent / rate
    now = time.monotonic()
    if due > now:
        time.sleep(due - now)


def send(samples):
    global sent
    for at in range(0, len(samples), chunk):
        part = samples[at:at + chunk]
        pace()
        p.stdin.write(encode(part))
        p.stdin.flush()
        sent += len(part)


for i in range(a.presses):
    key = KEYS[i % len(KEYS)]
    send([0.0] * (int(rate * 0.15) + (i * 13 * rate // 8000) % (92 * rate // 8000)))  # tone ends in each block phase
    send(tone(key, int(rate * 0.08), sent))
    ended = time.monotonic()
    sent_at_end = sent * 8000 // rate  # in 8 kHz samples
    # Silence in real time until the line comes (or 1 s); between chunks,
    # wait on the output, so its arrival is timed to the millisecond.
    got = None
    while got is None and time.monotonic() < ended + 1:
        send([0.0] * chunk)
        next_due = t0 + (sent + chunk) / rate
        while b"\n" not in buf:
            left = next_due - time.monotonic()
            if left <= 0 or not select.select([out], [], [], left)[0]:
                break
            data = os.read(out, 65536)
            if not data:
                break
            buf += data
        if b"\n" in buf:
            got = time.monotonic()
            line, buf = buf.split(b"\n", 1)
            if line.split()[2:3] != [key.encode()]:
                sys.exit(f"latency.py: expected key {key}, got line {line!r}")
    if got is None:
        sys.exit(f"latency.py: no line for key {key} within 1 s")
    latencies.append((got - ended) * 1000)
    # The press can end only when the block holding the tone's end and two
    # gap blocks after it are complete: the debounce's own wait.
    tone_end = sent_at_end
    waits.append(((-(-tone_end // 92) + 2) * 92 - tone_end) * 1000 / 8000)
p.stdin.close()
p.wait()

latencies.sort()
med = statistics.median(latencies)
p90 = latencies[int(len(latencies) * 0.9) - 1]
what = f" of a WAV stream at {rate} Hz" if a.wav else ""
print(f"karven-scan {' '.join(a.args + ['-'])}: {len(latencies)} presses{what}, latency from a press's end to its line:")
print(f"  median {med:.1f} ms, 90th percentile {p90:.1f} ms, largest {latencies[-1]:.1f} ms (target: under 50 ms)")
own = sorted(l - w for l, w in zip(latencies, waits))
print(f"  the debounce waits up to the end of the block in progress and 2 gap blocks: {min(waits):.1f} to {max(waits):.1f} ms;")
print(f"  beyond that wait (reading, resampling, decoding, output): median {statistics.median(own):.1f} ms, "
      f"largest {own[-1]:.1f} ms")
sys.exit(0 if p90 < 50 else 1)
