# SPDX-License-Identifier: MIT
"""Receiver.feed on 160-sample int16 arrays against the ctypes loop that
calls libkarven's decode_dtmf once per sample, on several kinds of audio,
with the repetitions of all of them interleaved in one run; prints the rates
and the ratios, and writes the ratios to a results file if one is named.

    python bench/python_feed.py BUILD_DIR [RESULTS_FILE]

The audio, 20 s of each at 8 kHz, made here from a fixed seed:
  idle: a quiet line, light noise only;
  speech: speech-like sound: syllables of a voice's harmonics (its pitch
      wandering between 90 and 250 Hz) shaped by moving formants, with pauses;
  music: chords of two or three notes with their harmonics, a few a second;
  call: the speech with a burst of four keys every 4 s;
  keys: keys back to back, 70 ms on and 70 ms off, for all 20 s: the most
      work the confirmed rule can be given, a measurement in every block.
The ctypes loops do the same work whatever the audio:
  ctypes host: what a host that has the int16 packets writes after the
      ctypes example of docs/library.md: each sample of each packet (as Python ints,
      through tolist) converted to 8 bits as the receiver does (scaled,
      rounded, clipped), then decode_dtmf;
  ctypes floor: samples already converted to 8 bits, in Python lists: the
      bare cost of one ctypes call per sample, the least any such loop takes.
Neither debounces: they give verdicts, not presses.  The target (100x) is
against the host loop, for the receiver's default (confirmed) rule; the raw
rule's ratios are printed beside it.  Exits 1 if the confirmed rule misses
the target on any of the audio.

Each timing lasts at least MIN_TIMING_S, as timeit's do: a loop that takes
less (Receiver.feed takes well under a millisecond for the 20 s) runs as
many times over in a row as that takes, and its time is their mean.  Timed
once, so short a run would carry the cost of starting after the other
loops, with the caches and the branch predictors full of theirs: about a
tenth of Receiver.feed's time, where the ctypes loops, a hundred times
longer, show none.
"""
import ctypes
import math
import statistics
import sys
import time

import numpy as np

import karven

SEED = 20261222
RATE = 8000
SECONDS = 20
PACKET = 160
TARGET = 100
MIN_TIMING_S = 0.02
REPETITIONS = 7

build = sys.argv[1]
results = sys.argv[2] if len(sys.argv) > 2 else None
lib = ctypes.CDLL(f"{build}/src/libkarven.so.1")
lib.decode_dtmf.argtypes = [ctypes.c_int8]
lib.decode_dtmf.restype = ctypes.c_char
decode = lib.decode_dtmf

rng = np.random.default_rng(SEED)
n = RATE * SECONDS
t = np.arange(n) / RATE
ROWS, COLUMNS = [697, 770, 852, 941], [1209, 1336, 1477, 1633]


def keys(starts, on=560):
    """Random keys, each on for `on` samples from each start."""
    x = np.zeros(n)
    for start in starts:
        seg = t[start:start + on]
        x[start:start + on] = 0.2 * (np.sin(2 * np.pi * rng.choice(ROWS) * seg) +
                                     np.sin(2 * np.pi * rng.choice(COLUMNS) * seg))
    return x


def speech():
    """Voiced syllables: harmonics of a wandering pitch under three formants
    that move from one vowel to the next, with pauses between syllables."""
    x = np.zeros(n)
    pos = 0
    while pos < n:
        length = int(rng.uniform(0.12, 0.35) * RATE)
        seg = np.arange(min(length, n - pos))
        f0 = rng.uniform(90, 250) * (1 + 0.1 * np.sin(2 * np.pi * rng.uniform(2, 6) * seg / RATE))
        phase = 2 * np.pi * np.cumsum(f0) / RATE
        formants = [np.linspace(rng.uniform(*lo_hi), rng.uniform(*lo_hi), len(seg))
                    for lo_hi in ((300, 900), (900, 2300), (2300, 3200))]
        voice = np.zeros(len(seg))
        for h in range(1, int(3500 / 90) + 1):
            fh = h * f0
            gain = sum(np.exp(-((fh - f) / 120) ** 2) * w for f, w in zip(formants, (1.0, 0.5, 0.25)))
            voice += np.where(fh < 3800, gain, 0) * np.sin(h * phase)
        envelope = np.sin(np.pi * seg / len(seg)) ** 2
        x[pos:pos + len(seg)] = 0.1 * voice * envelope / max(np.abs(voice).max(), 1e-9)
        pos += len(seg) + int(rng.uniform(0.03, 0.25) * RATE)
    return x


def music():
    """Chords of two or three notes of an equal-tempered scale, each with
    four harmonics that decay, a new chord every 200 to 500 ms."""
    x = np.zeros(n)
    pos = 0
    while pos < n:
        seg = np.arange(min(int(rng.uniform(0.2, 0.5) * RATE), n - pos))
        chord = np.zeros(len(seg))
        for _ in range(rng.integers(2, 4)):
            f = 220 * 2 ** (rng.integers(-12, 25) / 12)
            for h in range(1, 5):
                if h * f < 3800:
                    chord += np.sin(2 * np.pi * h * f * seg / RATE + rng.uniform(0, 2 * np.pi)) / h
        x[pos:pos + len(seg)] = 0.05 * chord * np.exp(-seg / (0.3 * RATE))
        pos += len(seg)
    return x


def noise():
    return rng.normal(0, 0.003, n)


talk = speech()
call = talk.copy()
for burst in range(0, n - 4 * 1120, 4 * RATE):
    call[burst:burst + 4 * 1120] = keys(range(burst, burst + 4 * 1120, 1120))[burst:burst + 4 * 1120]
signals = {
    "idle": noise(),
    "speech": talk + noise(),
    "music": music() + noise(),
    "call": call + noise(),
    "keys": keys(range(0, n - 1120, 1120)) + noise(),
}
packets = {}
packets8 = {}
for name, x in signals.items():
    pcm = np.round(np.clip(x, -1, 32767 / 32768) * 32768).astype(np.int16)
    packets[name] = np.split(pcm, n // PACKET)
    packets8[name] = [np.clip(np.round(p / 256), -128, 127).astype(int).tolist() for p in packets[name]]


def run_feed(name, rule):
    rx = karven.Receiver(rule=rule)
    found = 0
    for p in packets[name]:
        found += len(rx.feed(p))
    return found + len(rx.flush())


def run_ctypes_host(name):
    blocks = 0
    for p in packets[name]:
        for s in p.tolist():
            v = round(s / 256)
            if decode(127 if v > 127 else -128 if v < -128 else v) != b"\0":
                blocks += 1
    return blocks


def run_ctypes_floor(name):
    blocks = 0
    for p in packets8[name]:
        for s in p:
            if decode(s) != b"\0":
                blocks += 1
    return blocks


loops = {"confirmed": lambda s: run_feed(s, "confirmed"), "raw": lambda s: run_feed(s, "raw"),
         "ctypes host": run_ctypes_host, "ctypes floor": run_ctypes_floor}
presses = {s: run_feed(s, "confirmed") for s in signals}
# How many times over each loop runs in a timing, from a first run of each.
runs = {}
for s in signals:
    for loop, fn in loops.items():
        start = time.perf_counter()
        fn(s)
        runs[s, loop] = max(1, math.ceil(MIN_TIMING_S / (time.perf_counter() - start)))
times = {(s, loop): [] for s in signals for loop in loops}
for rep in range(REPETITIONS):
    for s in signals:
        for loop, fn in loops.items():
            start = time.perf_counter()
            for _ in range(runs[s, loop]):
                fn(s)
            times[s, loop].append((time.perf_counter() - start) / runs[s, loop])
median = {k: statistics.median(v) for k, v in times.items()}
us = {k: m / (n // PACKET) * 1e6 for k, m in median.items()}

print(f"{SECONDS} s of each audio (seed {SEED}) in {PACKET}-sample int16 packets; medians of {REPETITIONS} "
      f"timings of at least {MIN_TIMING_S * 1000:.0f} ms each, interleaved, microseconds a packet, and the "
      f"ctypes host loop's time over Receiver.feed's")
print(f"{'audio':8s} {'presses':>7s} {'confirmed':>10s} {'raw':>8s} {'host':>8s} {'floor':>8s}"
      f" {'confirmed':>10s} {'raw':>6s}")
figures = []
missed = []
for s in signals:
    ratio = {rule: median[s, "ctypes host"] / median[s, rule] for rule in ("confirmed", "raw")}
    print(f"{s:8s} {presses[s]:7d} {us[s, 'confirmed']:10.2f} {us[s, 'raw']:8.2f} {us[s, 'ctypes host']:8.1f} "
          f"{us[s, 'ctypes floor']:8.1f} {ratio['confirmed']:9.0f}x {ratio['raw']:5.0f}x")
    figures.append(f"feed_{s}_confirmed_over_host {ratio['confirmed']:.0f}")
    figures.append(f"feed_{s}_raw_over_host {ratio['raw']:.0f}")
    if ratio["confirmed"] < TARGET:
        missed.append(s)
print(f"target: Receiver.feed (the default, confirmed rule) at least {TARGET}x faster than the ctypes host loop: "
      + (f"NOT met on {', '.join(missed)}" if missed else "met on all of the audio"))
if results:
    with open(results, "a", encoding="utf-8") as f:
        f.write("\n".join(figures) + "\n")
sys.exit(1 if missed else 0)
