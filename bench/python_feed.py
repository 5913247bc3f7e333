# SPDX-License-Identifier: MIT
"""Receiver.feed on 160-sample int16 arrays against the ctypes loop that
calls libkarven's decode_dtmf once per sample, with the repetitions of the
two interleaved in one run; prints both rates and the ratio.

    python bench/python_feed.py BUILD_DIR

Two ctypes loops over the same packets:
  ctypes host: what a host that has the int16 packets writes after the
      README's ctypes example: each sample of each packet (as Python ints,
      through tolist) converted to 8 bits as the receiver does (scaled,
      rounded, clipped), then decode_dtmf;
  ctypes floor: samples already converted to 8 bits, in Python lists: the
      bare cost of one ctypes call per sample, the least any such loop takes.
Neither debounces: they give verdicts, not presses.  The target ratio is
against the host loop, for the receiver's default (confirmed) rule; the
floor's ratio and the raw rule's are printed beside it.
"""
import ctypes
import random
import statistics
import sys
import time

import numpy as np

import karven

build = sys.argv[1]
lib = ctypes.CDLL(f"{build}/src/libkarven.so.1")
lib.decode_dtmf.argtypes = [ctypes.c_int8]
lib.decode_dtmf.restype = ctypes.c_char
decode = lib.decode_dtmf

# 20 s of keys over noise, as 20 ms packets.
rng = np.random.default_rng(1)
n = 8000 * 20
t = np.arange(n) / 8000
x = np.zeros(n)
for k, start in enumerate(range(0, n - 1120, 1120)):
    low, high = random.Random(k).choice([697, 770, 852, 941]), random.Random(-k).choice([1209, 1336, 1477])
    seg = t[start:start + 560]
    x[start:start + 560] = 0.2 * (np.sin(2 * np.pi * low * seg) + np.sin(2 * np.pi * high * seg))
x += rng.normal(0, 0.003, n)
pcm = np.round(x * 32767).astype(np.int16)
packets = np.split(pcm, n // 160)
packets8 = [np.clip(np.round(p / 256), -128, 127).astype(int).tolist() for p in packets]


def run_feed(rule="confirmed"):
    rx = karven.Receiver(rule=rule)
    found = 0
    for p in packets:
        found += len(rx.feed(p))
    return found + len(rx.flush())


def run_ctypes_host():
    blocks = 0
    for p in packets:
        for s in p.tolist():
            v = round(s / 256)
            if decode(127 if v > 127 else -128 if v < -128 else v) != b"\0":
                blocks += 1
    return blocks


def run_ctypes_floor():
    blocks = 0
    for p in packets8:
        for s in p:
            if decode(s) != b"\0":
                blocks += 1
    return blocks


runs = {"Receiver.feed": run_feed, "feed, raw rule": lambda: run_feed("raw"), "ctypes host": run_ctypes_host,
        "ctypes floor": run_ctypes_floor}
times = {name: [] for name in runs}
for rep in range(7):
    for name, fn in runs.items():
        start = time.perf_counter()
        fn()
        times[name].append(time.perf_counter() - start)
median = {name: statistics.median(ts) for name, ts in times.items()}
seconds = n / 8000
for name, m in median.items():
    print(f"{name:15s} {m * 1000:8.1f} ms for {seconds:.0f} s of audio in 160-sample packets: "
          f"{seconds / m:10.0f}x real time, {m / len(packets) * 1e6:7.2f} us a packet")
ratio = median["ctypes host"] / median["Receiver.feed"]
print(f"Receiver.feed (the default, confirmed rule) is {ratio:.0f}x faster than the ctypes host loop "
      f"(target >= 100) and {median['ctypes floor'] / median['Receiver.feed']:.0f}x faster than the ctypes floor; "
      f"with the raw rule {median['ctypes host'] / median['feed, raw rule']:.0f}x and "
      f"{median['ctypes floor'] / median['feed, raw rule']:.0f}x")
sys.exit(0 if ratio >= 100 else 1)
