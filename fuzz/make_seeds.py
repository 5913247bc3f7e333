#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes the seed corpora of the fuzz targets from the signals the tests use.

    fuzz/make_seeds.py [--karven-gen PATH] [TARGET...]     (default: every target)

op_stream: sample streams built here, written to fuzz/corpus/op_stream/.
rx_ops: receiver call streams built here, written to fuzz/corpus/rx_ops/.
scan_input: small files made by karven-gen (default build/tools/karven-gen,
built from this tree) in the formats the tests use, then truncated, garbled
and given headers that claim gigabytes; and raw samples.  Each seed carries
the prefix that scan_input_fuzz.cpp reads (source, raw format, channel,
gain).  Written to fuzz/corpus/scan_input/, replacing what was there.  (Ogg
files carry a random stream serial and float WAVs a time stamp, so those few
differ from run to run.)
capture_input: pcap and pcapng captures built here (RTP with G.711 tones,
telephone-events, SIP with SDP over UDP and TCP, IP fragments, RFC 2198,
SIP INFO, loss, reordering, wrap-around, damage, gzip), each after the
two-byte prefix that capture_input_fuzz.cpp reads.
"""
import argparse
import gzip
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
MEMORY, MEMFD, PIPE, STDIN = 0, 1, 2, 3
RAW_ENC = {"s8": 0, "s16le": 1, "ulaw": 2, "alaw": 3, "u8": 4, "s16be": 5, "s24le": 6, "s32le": 7,
           "f32le": 8, "f64le": 9}
RATES = [8000, 1000, 11025, 16000, 44100, 48000, 768000, 7999]


def file_prefix(source=MEMORY, channel=None):
    return bytes([source | (0 if channel is None else (4 + channel) << 3)])


def raw_prefix(enc, rate=8000, channels=1, source=MEMORY, gain=0):
    e = RAW_ENC[enc]
    return bytes([source | 4 | gain << 6, (e & 3) | (channels - 1) << 2 | (e >> 2) << 5, RATES.index(rate)])


def gen(karven_gen, tmp, keys, ext, *args):
    path = os.path.join(tmp, "seed." + ext)
    subprocess.run([karven_gen, keys, "--tone-ms", "40", "--gap-ms", "20", *args, "-o", path], check=True)
    with open(path, "rb") as f:
        return f.read()


def claim(data, tag, size):
    """The 32-bit little-endian size after the first chunk tag `tag`, set to size."""
    at = data.index(tag) + 4
    return data[:at] + struct.pack("<I", size) + data[at + 4:]


def w64_claim(data, tag, size):
    """The 64-bit size after the W64 chunk GUID that begins with `tag`, set to size."""
    at = data.index(tag + b"\xf3\xac\xd3\x11") + 16
    return data[:at] + struct.pack("<Q", size) + data[at + 8:]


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
        # On '-': sniffed, and WAV or AU read as they arrive.
        "stdin_wav": file_prefix(STDIN) + wav,
        "stdin_wav_placeholder": file_prefix(STDIN) + claim(claim(wav, b"RIFF", 0x7FFFF024), b"data", 0x7FFFF000),
        "stdin_wav_float_stereo": file_prefix(STDIN) + files["wav_float_16k"],
        "stdin_au": file_prefix(STDIN) + files["au_ulaw"],
        "stdin_flac": file_prefix(STDIN) + files["flac"],
        "stdin_raw": file_prefix(STDIN) + raw_s8,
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
        # Found by the fuzzer: raw input whose reader handed over no frames
        # (and no buffer) to the conversion.
        "raw_no_frames": b"\xff\xf9\xff\xbb\0\0",
        # Found by the fuzzer: a W64 chunk size whose rounding up to 8
        # bytes wraps to 0, so the header walk on a pipe read the same chunk
        # for ever (and a size of 2^64 - 40 led it back to the start).
        "stdin_w64_chunk_size_wraps": file_prefix(STDIN) + w64_claim(files["w64"], b"fmt ", 2**64 - 1),
        "stdin_w64_chunk_back_to_start": file_prefix(STDIN) + w64_claim(files["w64"], b"fmt ", 2**64 - 40),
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
        "raw_s24le_stereo": raw_prefix("s24le", 16000, 2) + b"".join(struct.pack("<i", (b - 128) << 16)[:3] * 2 for b in raw[44:1644]),
        "raw_f32le": raw_prefix("f32le") + b"".join(struct.pack("<f", (b - 128) / 128) for b in raw[44:1644]),
        "raw_f64le_nan_inf": raw_prefix("f64le") + struct.pack("<4d", float("nan"), float("inf"), -1e300, 0.5) * 50,
        "raw_s16be_u8_odd": raw_prefix("s16be") + bytes(range(255)),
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


# capture_input: pcap files of UDP over Ethernet (or Linux cooked capture).
def ulaw(x):
    """G.711 mu-law of a 16-bit sample."""
    sign = 0x7F if x < 0 else 0xFF
    v = min(abs(x) >> 2, 8159) + 33
    seg = next((i for i in range(8) if v <= (0x3F << i | ((1 << i) - 1))), 8)
    return (0x7F ^ sign) if seg >= 8 else ((seg << 4) | ((v >> (seg + 1)) & 0xF)) ^ sign


def g711_tone(freqs, n, amp=7000):
    return bytes(ulaw(round(sum(amp * math.sin(2 * math.pi * f * k / 8000) for f in freqs))) for k in range(n))


def rtp(pt, seq, ts, ssrc, payload, marker=False):
    return struct.pack(">BBHII", 0x80, pt | (0x80 if marker else 0), seq & 0xFFFF, ts & 0xFFFFFFFF, ssrc) + payload


def ip_frame(src, dst, proto, l4, ident=0, frag=0x4000, cooked=False):
    ip = struct.pack(">BBHHHBBH4s4s", 0x45, 0, 20 + len(l4), ident, frag, 64, proto, 0, bytes(src), bytes(dst)) + l4
    if cooked:
        return struct.pack(">HHH8sH", 0, 1, 6, bytes(8), 0x0800) + ip
    return bytes(6) + bytes([2, 0, 0, 0, 0, 1]) + b"\x08\x00" + ip


def udp_frame(src, dst, sport, dport, payload, cooked=False):
    return ip_frame(src, dst, 17, struct.pack(">HHHH", sport, dport, len(payload) + 8, 0) + payload, cooked=cooked)


def udp_fragments(src, dst, sport, dport, payload, piece=64, ident=9):
    """A datagram as IPv4 fragments, the last first."""
    udp = struct.pack(">HHHH", sport, dport, len(payload) + 8, 0) + payload
    parts = [ip_frame(src, dst, 17, udp[at:at + piece], ident, (at // 8) | (0x2000 if at + piece < len(udp) else 0))
             for at in range(0, len(udp), piece)]
    return parts[::-1]


def tcp_frame(src, dst, sport, dport, seq, flags, data):
    return ip_frame(src, dst, 6, struct.pack(">HHIIBBHHH", sport, dport, seq, 0, 0x50, flags, 65535, 0, 0) + data)


def pcap(frames, linktype=1):
    out = struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, linktype)
    for t, f in frames:
        out += struct.pack("<IIII", int(t), int((t % 1) * 1e6), len(f), len(f)) + f
    return out


def pcapng(frames):
    out = struct.pack("<IIIHHqI", 0x0A0D0D0A, 28, 0x1A2B3C4D, 1, 0, -1, 28)
    out += struct.pack("<IIHHII", 1, 20, 1, 0, 65535, 20)
    for t, f in frames:
        us = int(t * 1e6)
        pad = (4 - len(f) % 4) % 4
        n = 32 + len(f) + pad
        out += struct.pack("<IIIIIII", 6, n, 0, us >> 32, us & 0xFFFFFFFF, len(f), len(f)) + f + bytes(pad) + struct.pack("<I", n)
    return out


A, B = [192, 0, 2, 1], [198, 51, 100, 2]


def call(ssrc=0x11223344, seq=65500, ts=2**32 - 4000, event_pt=101, keys=((697, 1209), (852, 1477))):
    """(time, frame) pairs: 20 ms packets of tones and silence, with an
    event per tone and its three end packets."""
    frames, t = [], 0.0
    for i, freqs in enumerate(keys):
        for part in (g711_tone(freqs, 560), bytes([0xFF]) * 560):
            for at in range(0, len(part), 160):
                frames.append((t, udp_frame(A, B, 4000, 5000, rtp(0, seq, ts, ssrc, part[at:at + 160], at == 0))))
                seq, ts, t = seq + 1, ts + 160, t + 0.02
        start = ts - 1120
        code = [1, 9][i]
        for d in (400, 560, 560, 560):
            frames.append((t, udp_frame(A, B, 4000, 5000,
                                        rtp(event_pt, seq, start, ssrc, struct.pack(">BBH", code, 0x8A if d == 560 else 10, d)))))
            seq += 1
    return frames


def sip_message(port, event_pt):
    sdp = (f"v=0\r\no=- 1 1 IN IP4 198.51.100.2\r\ns=-\r\nc=IN IP4 198.51.100.2\r\nt=0 0\r\n"
           f"m=audio {port} RTP/AVP 0 {event_pt} 100\r\na=rtpmap:0 PCMU/8000\r\na=rtpmap:{event_pt} telephone-event/8000\r\n"
           f"a=rtpmap:100 red/8000\r\n")
    return (f"SIP/2.0 200 OK\r\nCall-ID: seed\r\nContent-Type: application/sdp\r\nContent-Length: {len(sdp)}\r\n\r\n"
            f"{sdp}").encode()


def sip(port, event_pt):
    return udp_frame(B, A, 5060, 5060, sip_message(port, event_pt))


def red_events(ssrc=3, seq=1, ts=8000):
    """Events in RFC 2198 blocks (payload type 100), each packet carrying the one before."""
    frames, prev = [], None
    for i, d in enumerate((400, 800, 800, 800)):
        now = struct.pack(">BBH", 5, 0x8A if d == 800 else 10, d)
        old = prev or now
        payload = struct.pack(">BBBB", 0x80 | 101, 0, 0, len(old)) + bytes([101]) + old + now
        frames.append((1 + i * 0.02, udp_frame(A, B, 4000, 5000, rtp(100, seq + i, ts, ssrc, payload))))
        prev = now
    return frames


def codec_sip():
    """An SDP naming a stream per decoder: G.722, Opus, G.729, GSM, AMR (both forms), AMR-WB."""
    sdp = ("v=0\r\nc=IN IP4 198.51.100.2\r\nm=audio 6000 RTP/AVP 9 111 18 3 97 98 99\r\n"
           "a=rtpmap:111 opus/48000/2\r\na=rtpmap:97 AMR/8000\r\na=rtpmap:98 AMR/8000\r\na=fmtp:98 octet-align=1\r\n"
           "a=rtpmap:99 AMR-WB/16000\r\n")
    return udp_frame(B, A, 5060, 5060, (f"SIP/2.0 200 OK\r\nContent-Type: application/sdp\r\n"
                                        f"Content-Length: {len(sdp)}\r\n\r\n{sdp}").encode())


def codec_streams():
    """A few packets of each of codec_sip's payload types, each from its own port."""
    frames = []
    payloads = {9: bytes(range(160)), 111: bytes([0x78]) + bytes(40), 18: bytes(20), 3: bytes([0xD8]) + bytes(32),
                97: bytes([0xF3, 0xC0]) + bytes(30), 98: bytes([0xF0, 0x3C]) + bytes(31), 99: bytes([0xF1, 0x00]) + bytes(58)}
    for n, (pt, payload) in enumerate(payloads.items()):
        for i in range(4):
            frames.append((1 + i * 0.02 + n * 0.001, udp_frame(A, B, 7000 + n, 6000, rtp(pt, i, 160 * i, 100 + n, payload))))
    return sorted(frames)


def info(key):
    body = f"Signal={key}\r\nDuration=160\r\n"
    msg = (f"INFO sip:b@example.com SIP/2.0\r\nCall-ID: seed\r\nCSeq: 2 INFO\r\nContent-Type: application/dtmf-relay\r\n"
           f"Content-Length: {len(body)}\r\n\r\n{body}")
    return udp_frame(A, B, 5060, 5060, msg.encode())


def capture_input_seeds():
    frames = call()
    whole = pcap(frames)
    lossy = [f for i, f in enumerate(frames) if i % 7 != 3]
    shuffled = frames[:]
    for i in range(0, len(shuffled) - 1, 5):
        shuffled[i], shuffled[i + 1] = shuffled[i + 1], shuffled[i]
    two = sorted(call() + [(t + 0.005, udp_frame(B, A, 5000, 4000, f[42:])) for t, f in call(ssrc=7, seq=1, ts=0)])
    msg = sip_message(5000, 96)
    third = len(msg) // 3
    tcp = [(0, tcp_frame(B, A, 5060, 5060, 99, 0x02, b""))] + [
        (0.001 * i, tcp_frame(B, A, 5060, 5060, 100 + at, 0x18, msg[at:at + third + (len(msg) if i == 2 else 0)]))
        for i, at in ((0, 0), (2, 2 * third), (1, third))]
    seeds = {
        "pcmu_events": bytes([0]) + whole,
        "pcapng": bytes([0]) + pcapng(frames),
        "loss": bytes([0]) + pcap(lossy),
        "reordered": bytes([0]) + pcap(shuffled),
        "two_streams": bytes([0]) + pcap(two),
        "sdp_event_pt": bytes([0]) + pcap([(0, sip(5000, 96))] + call(event_pt=96)),
        "event_pt_option": bytes([96]) + pcap(call(event_pt=96)),
        "cooked": bytes([0]) + pcap([(t, udp_frame(A, B, 4000, 5000, f[42:], cooked=True)) for t, f in frames], 113),
        "cut": bytes([0]) + whole[:len(whole) * 2 // 3],
        "header_only": bytes([0]) + whole[:24],
        "not_a_capture": bytes([0]) + b"not a capture\n",
        "timestamp_jump": bytes([0]) + pcap([(0, udp_frame(A, B, 1, 2, rtp(8, 1, 0, 5, bytes([0xD5]) * 160))),
                                             (1, udp_frame(A, B, 1, 2, rtp(8, 2, 2**31, 5, bytes([0xD5]) * 160)))]),
        "sip_tcp": bytes([0]) + pcap(tcp + call(event_pt=96)),
        "sip_fragments": bytes([0]) + pcap([(0, f) for f in udp_fragments(B, A, 5060, 5060, msg)] + call(event_pt=96)),
        "red_events": bytes([0]) + pcap([(0, sip(5000, 101))] + red_events()),
        "sip_info": bytes([0]) + pcap([(0, info("5")), (1, info("#"))]),
        "codecs": bytes([0]) + pcap([(0, codec_sip())] + codec_streams()),
        "snap_cut": bytes([0]) + pcap(frames)[:24] + b"".join(
            struct.pack("<IIII", int(t), int((t % 1) * 1e6), 60, len(f)) + f[:60] for t, f in frames),
    }
    # The second prefix byte: bit 0 says gzipped.
    out = {name: seed[:1] + b"\x00" + seed[1:] for name, seed in seeds.items()}
    out["gzip"] = bytes([0, 1]) + gzip.compress(whole, mtime=0)
    return out


parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
parser.add_argument("--karven-gen", default=os.path.join(HERE, "..", "build", "tools", "karven-gen"),
                    help="karven-gen to make the scan_input seeds with (default: %(default)s)")
parser.add_argument("targets", nargs="*", help="the targets whose seeds to write (default: all)")
args = parser.parse_args()
wanted = set(args.targets) or {"op_stream", "scan_input", "capture_input", "rx_ops"}
if "op_stream" in wanted:
    write_corpus(OUT, seeds)
if "rx_ops" in wanted:
    write_corpus(os.path.join(HERE, "corpus", "rx_ops"), rx_ops_seeds())
if "scan_input" in wanted:
    if os.access(args.karven_gen, os.X_OK):
        write_corpus(os.path.join(HERE, "corpus", "scan_input"), scan_input_seeds(args.karven_gen))
    else:
        print(f"{args.karven_gen}: not found; scan_input seeds not written (build karven-gen first)")
if "capture_input" in wanted:
    write_corpus(os.path.join(HERE, "corpus", "capture_input"), capture_input_seeds())
