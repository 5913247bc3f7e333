#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""karven-scan on live input: a paced writer sends samples up to a press's
end plus a little padding, then pauses; the press's line must arrive while
the writer is still paused.  Then the signals: SIGINT, SIGTERM and SIGPIPE
stop the reading, the presses complete and open are reported in whole
lines, and the exit status is 128 + the signal.

No stopwatch decides anything here: the only timeout is a generous one for
a line that should come at once.  bench/latency.py measures the latency.

    live_test.py KARVEN_SCAN
"""
import json
import math
import os
import select
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time

SCAN = sys.argv[1]
TIMEOUT = 10.0  # seconds for a line that is due now; generous for busy machines
RATE = 8000
KEYS = {"1": (697, 1209), "5": (770, 1336), "9": (852, 1477), "#": (941, 1477)}

failures = []


def check(label, got, expected):
    if got == expected:
        return
    failures.append(label)
    print(f"FAIL {label}\n  got:      {got!r}\n  expected: {expected!r}")


def tone(key, ms, rate=RATE):
    lo, hi = KEYS[key]
    n = int(rate * ms / 1000)
    return [0.22 * (math.sin(2 * math.pi * lo * k / rate) + math.sin(2 * math.pi * hi * k / rate)) for k in range(n)]


def silence(ms, rate=RATE):
    return [0.0] * int(rate * ms / 1000)


def s8(samples):
    return bytes(max(-128, min(127, round(x * 128))) & 0xFF for x in samples)


def s16le(samples):
    return b"".join(struct.pack("<h", max(-32768, min(32767, round(x * 32768)))) for x in samples)


def wav_header(rate, bits, data_bytes=0x7FFFF000):
    """A WAV header as a pipe writer leaves it: sox's placeholder sizes."""
    block = bits // 8
    return (b"RIFF" + struct.pack("<I", (data_bytes + 36) & 0xFFFFFFFF) + b"WAVEfmt " +
            struct.pack("<IHHIIHH", 16, 1, 1, rate, rate * block, block, bits) + b"data" + struct.pack("<I", data_bytes))


class Scan:
    """karven-scan reading from a pipe (or a named pipe) we write to."""

    def __init__(self, args, fifo=None):
        self.fifo = fifo
        stdin = None if fifo else subprocess.PIPE
        self.p = subprocess.Popen([SCAN, *args], stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.w = open(fifo, "wb", buffering=0) if fifo else self.p.stdin
        self.buf = b""

    def send(self, data):
        self.w.write(data)
        self.w.flush()

    def line(self, timeout=TIMEOUT):
        """The next line of output, or None if none comes in time."""
        end = time.monotonic() + timeout
        while b"\n" not in self.buf:
            left = end - time.monotonic()
            if left <= 0 or not select.select([self.p.stdout], [], [], left)[0]:
                return None
            chunk = os.read(self.p.stdout.fileno(), 65536)
            if not chunk:
                return None
            self.buf += chunk
        line, self.buf = self.buf.split(b"\n", 1)
        return line.decode()

    def no_line_yet(self, wait=0.3):
        """True if nothing is printed within a short wait (before a press ends)."""
        return not select.select([self.p.stdout], [], [], wait)[0] and b"\n" not in self.buf

    def close(self):
        self.w.close()
        rest = self.buf + self.p.stdout.read()
        err = self.p.stderr.read().decode()
        return self.p.wait(timeout=TIMEOUT), rest.decode(), err

    def signal(self, sig):
        self.p.send_signal(sig)
        rest = self.buf + self.p.stdout.read()
        err = self.p.stderr.read().decode()
        rc = self.p.wait(timeout=TIMEOUT)
        try:
            self.w.close()
        except BrokenPipeError:
            pass
        return rc, rest.decode(), err


# Padding after a tone that lets a press end: the block in progress, the
# two gap blocks of the default debounce, and one more block.
PAD_MS = 4 * 92 * 1000 / RATE + 5
# Resampled input also waits for libsoxr, which gives its output in pieces
# of up to 1024 samples (128 ms at 8 kHz).
RESAMPLER_MS = 160


def paced(label, args, encode, header=b"", rate=RATE, fifo=None):
    """Two presses, each sent up to its end plus padding, then a pause."""
    s = Scan(args, fifo)
    if header:
        s.send(header)
    pad = PAD_MS + (RESAMPLER_MS if rate != RATE else 0)
    for key in "19":
        s.send(encode(silence(100, rate) + tone(key, 80, rate)))
        check(f"{label}: no line before {key} ends", s.no_line_yet(), True)
        s.send(encode(silence(pad, rate)))
        got = s.line()
        check(f"{label}: {key} while the writer pauses", (got or "").split()[2:3] if got else None, [key])
    rc, rest, err = s.close()
    check(f"{label}: exit", (rc, rest, err), (0, "", ""))


paced("raw s8 on -", ["--raw-format", "s8", "-"], s8)
paced("raw s16le at 48 kHz on -", ["--raw-format", "s16le", "--rate", "48000", "-"], s16le, rate=48000)
paced("WAV on -", ["-"], s16le, header=wav_header(RATE, 16))
paced("WAV at 16 kHz on -", ["-"], s16le, header=wav_header(16000, 16), rate=16000)
with tempfile.TemporaryDirectory() as tmp:
    fifo = os.path.join(tmp, "live.raw")
    os.mkfifo(fifo)
    paced("raw s8 on a named pipe", ["--raw-format", "s8", fifo], s8, fifo=fifo)
    fifo = os.path.join(tmp, "live.wav")
    os.mkfifo(fifo)
    paced("WAV on a named pipe", [fifo], s16le, header=wav_header(RATE, 16), fifo=fifo)

# Signals: one press complete and reported, a second one open; then the
# signal.  Both presses come out in whole lines, and the status record.
for sig, status in ((signal.SIGINT, 130), (signal.SIGTERM, 143), (signal.SIGPIPE, 141)):
    name = signal.Signals(sig).name
    s = Scan(["--format", "jsonl", "--raw-format", "s8", "-"])
    s.send(s8(tone("5", 80) + silence(PAD_MS)))
    first = s.line()
    s.send(s8(silence(50) + tone("#", 150)))
    check(f"{name}: the open press is not out yet", s.no_line_yet(), True)
    rc, rest, err = s.signal(sig)
    lines = ([first] if first else []) + rest.splitlines()
    check(f"{name}: exit", rc, status)
    check(f"{name}: output ends with a newline", rest.endswith("\n"), True)
    try:
        records = [json.loads(l) for l in lines]
    except ValueError as e:
        records = []
        check(f"{name}: every line is JSON", str(e), "")
    check(f"{name}: presses", [r.get("key") for r in records if "key" in r], ["5", "#"])
    check(f"{name}: status record", [r for r in records if "status" in r],
          [{"type": "status", "file": "-", "status": "truncated", "error": f"interrupted by {name}"}])
    check(f"{name}: stderr", err, "")

# Text output: the open press on SIGINT too, then exit 130.  (The first
# press's line shows that karven-scan runs, its handlers in place.)
s = Scan(["--raw-format", "s8", "-"])
s.send(s8(tone("1", 80) + silence(PAD_MS)))
first = s.line()
s.send(s8(tone("9", 100)))
rc, rest, err = s.signal(signal.SIGINT)
check("text: SIGINT reports the open press", (rc, [l.split()[2] for l in [first or "- - -"] + rest.splitlines()]),
      (130, ["1", "9"]))

# Many files, then '-' waiting on a pipe, then more files; -j 4.  SIGINT
# while '-' waits: the files before it are reported whole, '-' as far as it
# went, none after it; every line is JSON.
with tempfile.TemporaryDirectory() as tmp:
    names = []
    for i in range(12):
        name = os.path.join(tmp, f"call{i}.wav")
        pcm = s16le(tone("1", 80) + silence(100) + tone("5", 80) + silence(100))
        with open(name, "wb") as f:
            f.write(wav_header(RATE, 16, len(pcm)) + pcm)
        names.append(name)
    s = Scan(["-j", "4", "--format", "jsonl", *names[:8], "-", *names[8:]])
    s.send(wav_header(RATE, 16) + s16le(tone("9", 80) + silence(PAD_MS)))
    lines = []
    while True:
        line = s.line()
        if line is None:
            break
        lines.append(line)
        if '"key":"9"' in line:
            break
    rc, rest, err = s.signal(signal.SIGINT)
    lines += rest.splitlines()
    try:
        records = [json.loads(l) for l in lines]
    except ValueError as e:
        records = []
        check("many files, SIGINT: every line is JSON", str(e), "")
    check("many files, SIGINT: exit", rc, 130)
    check("many files, SIGINT: status records",
          [(os.path.basename(r["file"]), r["status"]) for r in records if "status" in r],
          [(f"call{i}.wav", "ok") for i in range(8)] + [("-", "truncated")])
    check("many files, SIGINT: keys of the files", "".join(r["key"] for r in records if "key" in r), "15" * 8 + "9")

# A W64 stream whose fmt chunk claims 2^64 - 1 bytes: rounded up to 8 bytes
# the size wrapped to 0, and the header walk read the same chunk for ever.
W64_GUID_TAIL = bytes([0xF3, 0xAC, 0xD3, 0x11, 0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A])
W64_HEAD = (b"riff" + bytes([0x2E, 0x91, 0xCF, 0x11, 0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0, 0]) +
            struct.pack("<Q", 1000) + b"wave" + W64_GUID_TAIL)
s = Scan(["--format", "jsonl", "-"])
s.send(W64_HEAD + b"fmt " + W64_GUID_TAIL + struct.pack("<Q", 2**64 - 1) + bytes(300))
# A generous bound, only so that a spin fails the test instead of hanging it.
killer = threading.Timer(TIMEOUT, s.p.kill)
killer.start()
rc, rest, err = s.close()
killer.cancel()
check("W64 chunk size near 2^64: ends with an error", (rc, [json.loads(l)["status"] for l in rest.splitlines()]),
      (1, ["error"]))

# SIGINT in the states before any sample: waiting for a writer to open a
# named pipe, and for the rest of a W64 header on stdin.  Each is an input
# interrupted, as one that is being decoded is (the open once gave status
# "error", "Interrupted system call").
with tempfile.TemporaryDirectory() as tmp:
    fifo = os.path.join(tmp, "nobody.wav")
    os.mkfifo(fifo)
    for label, args, head in (("waiting for a named pipe's writer", [fifo], None),
                              ("waiting for the rest of a W64 header", ["-"], W64_HEAD)):
        p = subprocess.Popen([SCAN, "--format", "jsonl", *args], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE)
        if head:
            p.stdin.write(head)
            p.stdin.flush()
        time.sleep(0.5)  # not a measurement: the signal works in any state, this lets it reach the wait
        p.send_signal(signal.SIGINT)
        out, err = p.communicate(timeout=TIMEOUT)
        name = args[0]
        check(f"SIGINT {label}", (p.returncode, out.decode(), err.decode()),
              (130, json.dumps({"type": "status", "file": name, "status": "truncated", "error": "interrupted by SIGINT"},
                               separators=(",", ":")) + "\n", ""))

print(f"live_test: {len(failures)} failed")
sys.exit(1 if failures else 0)
