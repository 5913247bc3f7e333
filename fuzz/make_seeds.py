#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes the seed corpora of the fuzz targets from the signals the tests use.

    fuzz/make_seeds.py [--karven-gen PATH]

op_stream: sample streams built here, written to fuzz/corpus/op_stream/.
rx_ops: receiver call streams built here, written to fuzz/corpus/rx_ops/.
scan_input: small files made by karven-gen (default build/tools/karven-gen,
built from this tree) in the formats the tests use, then truncated, garbled
and given headers that claim gigabytes; and raw samples.  Each seed carries
the prefix that scan_input_fuzz.cpp reads (source, raw format, channel,
gain).  Written to fuzz/corpus/scan_input/, replacing what was there.  (Ogg
files carry a random stream serial and float WAVs a time stamp, so those few
differ from run to run.)
"""
import argparse
import math
import os
import shutil
import struct
import subprocess
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "corpus", "op_stream")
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



def write_corpus(out, corpus):
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    for name, data in corpus.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)
    print(f"wrote {len(corpus)} seeds ({sum(map(len, corpus.values()))} bytes) to {out}")


# scan_input prefixes (see scan_input_fuzz.cpp).
MEMORY, MEMFD, PIPE = 0, 1, 2
RAW_ENC = {"s8": 0, "s16le": 1, "ulaw": 2, "alaw": 3}
RATES = [8000, 1000, 11025, 16000, 44100, 48000, 768000, 7999]


def file_prefix(source=MEMORY, channel=None):
    return bytes([source | (0 if channel is None else (4 + channel) << 3)])


def raw_prefix(enc, rate=8000, channels=1, source=MEMORY, gain=0):
    return bytes([source | 4 | gain << 6, RAW_ENC[enc] | (channels - 1) << 2, RATES.index(rate)])


def gen(karven_gen, tmp, keys, ext, *args):
    path = os.path.join(tmp, "seed." + ext)
    subprocess.run([karven_gen, keys, "--tone-ms", "40", "--gap-ms", "20", *args, "-o", path], check=True)
    with open(path, "rb") as f:
        return f.read()


def claim(data, tag, size):
    """The 32-bit little-endian size after the first chunk tag `tag`, set to size."""
    at = data.index(tag) + 4
    return data[:at] + struct.pack("<I", size) + data[at + 4:]


def garble(data, start, length, seed):
    """length bytes from start replaced by a fixed pattern."""
    noise = bytes((seed * 37 + 11 * k) & 0xFF for k in range(length))
    return data[:start] + noise + data[start + length:]


def scan_input_seeds(karven_gen):
    seeds = {}
    with tempfile.TemporaryDirectory() as tmp:
        files = {
            "wav_pcm16": gen(karven_gen, tmp, "15", "wav"),
            "wav_ulaw": gen(karven_gen, tmp, "2", "wav", "--encoding", "ulaw"),
            "wav_alaw": gen(karven_gen, tmp, "3", "wav", "--encoding", "alaw"),
            "wav_float_16k": gen(karven_gen, tmp, "4", "wav", "--encoding", "float", "--rate", "16000"),
            "wav_pcm8": gen(karven_gen, tmp, "6", "wav", "--encoding", "pcm8"),
            "wav_pcm24_stereo": gen(karven_gen, tmp, "7", "wav", "--encoding", "pcm24", "--channels", "2"),
            "aiff": gen(karven_gen, tmp, "8", "aiff"),
            "au_ulaw": gen(karven_gen, tmp, "9", "au", "--encoding", "ulaw"),
            "flac": gen(karven_gen, tmp, "0*", "flac"),
            "flac_44k_stereo": gen(karven_gen, tmp, "#", "flac", "--rate", "44100", "--channels", "2"),
            "ogg": gen(karven_gen, tmp, "A", "ogg"),
            "caf": gen(karven_gen, tmp, "B", "caf"),
            "w64": gen(karven_gen, tmp, "C", "w64"),
        }
        raw = gen(karven_gen, tmp, "D5", "wav", "--encoding", "pcm8")
    # karven-gen's 8-bit WAV is unsigned; as raw s8, take its data flipped.
    raw_s8 = bytes(b ^ 0x80 for b in raw[raw.index(b"data") + 8:])

    for name, data in files.items():
        seeds[name] = file_prefix() + data
    wav = files["wav_pcm16"]
    data_at = wav.index(b"data") + 8
    seeds.update({
        # The same file through a seekable fd and a pipe.
        "wav_pcm16_memfd": file_prefix(MEMFD) + wav,
        "wav_pcm16_pipe": file_prefix(PIPE) + wav,
        "flac_pipe": file_prefix(PIPE) + files["flac"],
        "wav_pcm24_stereo_ch2": file_prefix(channel=1) + files["wav_pcm24_stereo"],
        # Truncated: the header only, half the header, mid-frame.
        "wav_header_only": file_prefix() + wav[:data_at],
        "wav_half_header": file_prefix() + wav[:22],
        "wav_mid_frame": file_prefix() + wav[:data_at + 301],
        "wav_pcm24_mid_frame": file_prefix() + files["wav_pcm24_stereo"][:len(files["wav_pcm24_stereo"]) // 2 + 1],
        "flac_cut": file_prefix() + files["flac"][:len(files["flac"]) * 2 // 3],
        "ogg_cut": file_prefix() + files["ogg"][:len(files["ogg"]) // 2],
        "aiff_cut": file_prefix() + files["aiff"][:len(files["aiff"]) // 2 + 1],
        # Headers that claim gigabytes.
        "wav_claims_1gib": file_prefix() + claim(claim(wav, b"RIFF", 0x40000024), b"data", 0x40000000),
        "wav_claims_4gib": file_prefix() + claim(wav, b"data", 0xFFFFFFF0),
        "wav_claims_1gib_pipe": file_prefix(PIPE) + claim(wav, b"data", 0x40000000),
        "aiff_claims_1gib": file_prefix() + files["aiff"][:4] + struct.pack(">I", 0x40000000) + files["aiff"][8:],
        # Garbled headers: the fmt chunk, the FLAC stream info, the Ogg page.
        "wav_garbled_fmt": file_prefix() + garble(wav, 20, 16, 1),
        "wav_zero_channels": file_prefix() + wav[:22] + b"\0\0" + wav[24:],
        "wav_rate_zero": file_prefix() + wav[:24] + b"\0\0\0\0" + wav[28:],
        "flac_garbled_streaminfo": file_prefix() + garble(files["flac"], 8, 20, 2),
        "ogg_garbled": file_prefix() + garble(files["ogg"], 28, 40, 3),
        "text": file_prefix() + b"not audio\n",
        # Found by the fuzzer: libsndfile's own pipe reader read before its
        # buffer probing these bytes as MPEG; pipes are spooled since.
        "pipe_mpeg_probe": bytes([PIPE | (4 << 3) | 1 << 6]) + b"\xff\xff\0\0\0\0\xff\0\0\0\0\0",
        # Raw samples.
        "raw_s8": raw_prefix("s8") + raw_s8,
        "raw_s8_pipe": raw_prefix("s8", source=PIPE) + raw_s8,
        "raw_s8_memfd_gain": raw_prefix("s8", source=MEMFD, gain=1) + raw_s8,
        "raw_s16le_16k": raw_prefix("s16le", 16000) + b"".join(struct.pack("<h", (b - 128) * 256) for b in raw[44:1644:1]),
        "raw_s16le_odd": raw_prefix("s16le") + bytes(301),
        "raw_ulaw_stereo": raw_prefix("ulaw", channels=2) + bytes(range(256)) * 3,
        "raw_alaw_1000": raw_prefix("alaw", 1000) + bytes(range(256)),
        "raw_s8_768k": raw_prefix("s8", 768000) + raw_s8,
        "raw_empty": raw_prefix("s8"),
    })
    return seeds


def rx_feed(kind, xs):
    """rx_ops feed ops of one input type (0 int8, 1 int16, 2 float, 3 double), 255 samples at most each."""
    out = b""
    for i in range(0, len(xs), 255):
        c = xs[i:i + 255]
        if kind == 0:
            body = b"".join(struct.pack("b", max(-128, min(127, round(x * 128)))) for x in c)
        elif kind == 1:
            body = b"".join(struct.pack("<h", max(-32768, min(32767, round(x * 32768)))) for x in c)
        else:
            body = b"".join(struct.pack("<f" if kind == 2 else "<d", x) for x in c)
        out += bytes([kind, len(c)]) + body
    return out


def rx_ops_seeds():
    """Receiver call streams: byte 0 the settings (rule, queue, block counts), then ops."""
    RAW, FLUSH, RESET, DRAIN = 1, 4, 5, 6
    def pair(lo, hi, n, amp=0.3):
        return [amp * (math.sin(2 * math.pi * lo * k / 8000) + math.sin(2 * math.pi * hi * k / 8000)) for k in range(n)]
    specials = [float("nan"), float("inf"), -float("inf"), 1e300, 127.5 / 128, -1.0]
    return {
        "raw_s16_key5_flush": bytes([RAW | 2 << 1]) + rx_feed(1, pair(770, 1336, 800) + [0] * 400) + bytes([FLUSH, DRAIN]),
        "confirmed_float_keys": bytes([7 << 1]) + rx_feed(2, pair(941, 1477, 700) + [0] * 300 + pair(697, 1209, 700))
        + bytes([FLUSH, DRAIN]),
        "double_specials": bytes([RAW]) + rx_feed(3, specials + pair(852, 1633, 500, 0.9)) + bytes([FLUSH]),
        "s8_reset_midblock": bytes([RAW | 1 << 1]) + rx_feed(0, pair(770, 1209, 300)) + bytes([RESET])
        + rx_feed(0, pair(770, 1209, 600)) + bytes([FLUSH, DRAIN]),
        "long_tone_queue_overflow": bytes([RAW | 1 << 1]) + rx_feed(0, (pair(852, 1336, 400) + [0] * 300) * 4)
        + bytes([FLUSH]),
        "empty_feeds_and_flushes": bytes([0, 0, 0, 1, 0, 2, 0, 3, 0, FLUSH, FLUSH, 7, 0, 1, FLUSH, DRAIN]),
    }


parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
parser.add_argument("--karven-gen", default=os.path.join(HERE, "..", "build", "tools", "karven-gen"),
                    help="karven-gen to make the scan_input seeds with (default: %(default)s)")
args = parser.parse_args()
write_corpus(OUT, seeds)
write_corpus(os.path.join(HERE, "corpus", "rx_ops"), rx_ops_seeds())
if os.access(args.karven_gen, os.X_OK):
    write_corpus(os.path.join(HERE, "corpus", "scan_input"), scan_input_seeds(args.karven_gen))
else:
    print(f"{args.karven_gen}: not found; scan_input seeds not written (build karven-gen first)")
