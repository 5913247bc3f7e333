#!/usr/bin/env python3
"""Writes the seed corpus of op_stream_fuzz from the signals the tests use.

    fuzz/make_seeds.py            (writes fuzz/corpus/op_stream/*)
"""
import math
import os
import struct

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "op_stream")
KEYS = {"5": (770, 1336), "0": (941, 1336), "D": (941, 1633), "*": (1000, None)}


def tone(freqs, amp, n, phase=0):
    out = []
    for k in range(n):
        s = sum(amp * math.sin(2 * math.pi * f * (k + phase) / 8000) for f in freqs if f)
        out.append(max(-128, min(127, round(s))))
    return out


def decode(samples):
    """One decode op per sample (count byte 0 means once)."""
    return b"".join(bytes([0, x & 0xFF, 0]) for x in samples)


def run(x, n):
    """A run of n (1..256) equal samples."""
    return bytes([1, x & 0xFF, n - 1])


INIT = bytes([5])
RELOAD = bytes([7])


def set_l(v):
    return bytes([6]) + struct.pack("<i", v)


seeds = {
    "key5_three_blocks": decode(tone(KEYS["5"], 40, 276)),
    "silence_block": run(0, 92),
    "constant_30": run(30, 92) * 3,
    "constant_min": run(-128, 92) * 2,
    "init_mid_block": decode(tone([1336], 60, 40)) + INIT + decode(tone([770], 40, 92, 40)),
    "init_twice": decode(tone(KEYS["0"], 45, 130)) + INIT + INIT + decode(tone(KEYS["0"], 45, 200, 130)),
    "set_l_everywhere": b"".join(set_l(v) + decode([x]) for v, x in
                                 zip([0, 1, -1, -2**31, 2**31 - 1] * 40, tone(KEYS["D"], 50, 200))),
    "reload_mid_block": decode(tone(KEYS["5"], 60, 40)) + RELOAD + run(0, 92),
    "star_1000hz": decode(tone([1000], 30, 184)),
    # init every 91 samples of a resonant full-scale tone: the resonators
    # grow past 16 and then 32 bits.
    "overflow_regime": b"".join(decode(tone([697], 127.5, 91, 91 * b)) + INIT for b in range(60)),
}

os.makedirs(OUT, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)
print(f"wrote {len(seeds)} seeds to {OUT}")
