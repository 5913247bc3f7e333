#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Adds the metadata recorders and archives put in audio files, in place:
   add_metadata.py FILE
WAV: LIST/INFO, bext and cue chunks before the data, an id3 chunk after it.
AIFF: NAME and ANNO chunks before the sound data, an ID3 chunk after it.
AU: an annotation in the header.  FLAC: Vorbis comments, a picture,
application data, a cue sheet, a seek table and padding."""
import struct
import sys

ID3 = b"ID3\x04\x00\x00\x00\x00\x00\x14" + b"TIT2\x00\x00\x00\x0a\x00\x00\x03Call 4242"


def chunk(tag, body, big=False):
    size = struct.pack(">I" if big else "<I", len(body))
    return tag + size + body + (b"\0" if len(body) % 2 else b"")


def riff_chunks(data, start, big=False):
    at, out = start, []
    while at + 8 <= len(data):
        size = struct.unpack(">I" if big else "<I", data[at + 4:at + 8])[0]
        out.append((data[at:at + 4], data[at:at + 8 + size + size % 2]))
        at += 8 + size + size % 2
    return out


def wav(data):
    info = chunk(b"LIST", b"INFO" + chunk(b"INAM", b"Call 4242\0") + chunk(b"ICMT", b"agent 7, queue B\0"))
    bext = chunk(b"bext", b"Card payment".ljust(256, b"\0") + b"karven".ljust(32, b"\0") + b"ref 1".ljust(32, b"\0")
                 + b"2024-01-02" + b"08:51:00" + bytes(8) + struct.pack("<H", 1) + bytes(64 + 10 + 180)
                 + b"A=PCM,F=8000,W=16,M=mono\r\n")
    cue = chunk(b"cue ", struct.pack("<I", 1) + struct.pack("<II4sIII", 1, 800, b"data", 0, 0, 800))
    out = b""
    for tag, c in riff_chunks(data, 12):
        if tag == b"data":
            out += info + bext + cue + c + chunk(b"id3 ", ID3)
        else:
            out += c
    return b"RIFF" + struct.pack("<I", 4 + len(out)) + b"WAVE" + out


def aiff(data):
    out = b""
    for tag, c in riff_chunks(data, 12, big=True):
        if tag == b"SSND":
            out += chunk(b"NAME", b"Call 4242", True) + chunk(b"ANNO", b"agent 7, queue B", True) + c
            out += chunk(b"ID3 ", ID3, True)
        else:
            out += c
    return b"FORM" + struct.pack(">I", 4 + len(out)) + data[8:12] + out


def au(data):
    offset, size, enc, rate, channels = struct.unpack(">IIIII", data[4:24])
    note = b"call 4242, agent 7\0".ljust(24, b"\0")
    return b".snd" + struct.pack(">IIIII", 24 + len(note), size, enc, rate, channels) + note + data[offset:]


def flac(data):
    at, blocks = 4, []
    while True:
        head = data[at]
        size = int.from_bytes(data[at + 1:at + 4], "big")
        blocks.append((head & 0x7F, data[at + 4:at + 4 + size]))
        at += 4 + size
        if head & 0x80:
            break
    frames = data[at:]
    streaminfo = [b for t, b in blocks if t == 0][0]
    vendor = b"karven test"
    tags = [b"TITLE=Call 4242", b"COMMENT=agent 7, queue B"]
    vorbis = struct.pack("<I", len(vendor)) + vendor + struct.pack("<I", len(tags))
    vorbis += b"".join(struct.pack("<I", len(t)) + t for t in tags)
    png = bytes.fromhex("89504e470d0a1a0a0000000d4948445200000001000000010806000000"
                        "1f15c4890000000d49444154789c6360000002000154a24f5d0000000049454e44ae426082")
    mime, desc = b"image/png", b"queue B"
    picture = struct.pack(">I", 3) + struct.pack(">I", len(mime)) + mime + struct.pack(">I", len(desc)) + desc
    picture += struct.pack(">IIIII", 1, 1, 32, 0, len(png)) + png
    application = b"kRvN" + b"call=4242"
    # A cue sheet (not a CD's): one track at 0 with one index, and the lead-out.
    cuesheet = bytes(128) + struct.pack(">Q", 0) + bytes(259) + bytes([2])
    cuesheet += struct.pack(">Q", 0) + bytes([1]) + bytes(12) + bytes([0]) + bytes(13) + bytes([1])
    cuesheet += struct.pack(">Q", 0) + bytes([1]) + bytes(3)
    total = int.from_bytes(streaminfo[13:18], "big") & 0xFFFFFFFFF
    cuesheet += struct.pack(">Q", total) + bytes([255]) + bytes(12) + bytes([0]) + bytes(13) + bytes([0])
    seektable = struct.pack(">QQH", 0, 0, 4096)
    new = [(0, streaminfo), (4, vorbis), (6, picture), (2, application), (5, cuesheet), (3, seektable), (1, bytes(64))]
    out = b"fLaC"
    for i, (t, b) in enumerate(new):
        out += bytes([t | (0x80 if i == len(new) - 1 else 0)]) + len(b).to_bytes(3, "big") + b
    return out + frames


def main():
    path = sys.argv[1]
    data = open(path, "rb").read()
    kinds = {b"RIFF": wav, b"FORM": aiff, b".snd": au, b"fLaC": flac}
    make = kinds.get(data[:4])
    if not make:
        sys.exit(f"add_metadata.py: {path}: not WAV, AIFF, AU or FLAC")
    open(path, "wb").write(make(data))


if __name__ == "__main__":
    main()
