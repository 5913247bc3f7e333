#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""karven-scan's memory on captures: it depends on the streams open at once,
not on the capture's length or its timestamps.  A capture of about 850 KB
whose RTP timestamps jump every few packets (forward by hours, back, by
exactly 2^31) once made karven-scan fill each jump with up to ten minutes of
silence and hold it all (5.9 GB); then the same capture, five times longer,
on a pipe.  Each must stay under 100 MB of peak resident memory.  The
capture is made here, from a seeded generator (its seed is printed).
    capture_memory_test.py KARVEN_SCAN"""
import os
import random
import struct
import subprocess
import sys
import tempfile

LIMIT_KB = 100 * 1024


def frame(sport, dport, payload):
    udp = struct.pack(">HHHH", sport, dport, len(payload) + 8, 0) + payload
    ip = struct.pack(">BBHHHBBH4s4s", 0x45, 0, 20 + len(udp), 0, 0x4000, 64, 17, 0, bytes([192, 0, 2, 1]),
                     bytes([198, 51, 100, 2])) + udp
    return bytes(6) + bytes([2, 0, 0, 0, 0, 1]) + b"\x08\x00" + ip


def packets(rng, count):
    """(time, frame) of one PCMU stream whose timestamp jumps every few packets."""
    seq, ts, t = 1, 0, 1.0e9
    for i in range(count):
        if i and i % 5 == 0:
            # Mostly forward by minutes to days; now and then back, or by 2^31.
            jump = rng.choice([2**31, -rng.randrange(8000, 2**30)] + [rng.randrange(2**22, 2**31)] * 8)
            ts = (ts + jump) % 2**32
        rtp = struct.pack(">BBHII", 0x80, 0, seq % 65536, ts, 0x5EED) + bytes([0xFF]) * 160
        yield t, frame(4000, 5000, rtp)
        seq, ts, t = seq + 1, (ts + 160) % 2**32, t + 0.02


def write_pcap(out, frames):
    out.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 1))
    for t, f in frames:
        out.write(struct.pack("<IIII", int(t), int(t % 1 * 1e6), len(f), len(f)) + f)


def peak_kb(args, stdin=None):
    """Runs karven-scan; its exit status and peak resident memory in KiB."""
    p = subprocess.Popen(args, stdin=stdin, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(p.pid, 0)
    return os.waitstatus_to_exitcode(status), usage.ru_maxrss


def main():
    scan = sys.argv[1]
    seed = int(os.environ.get("KARVEN_TEST_SEED", "31"))
    print(f"capture_memory_test: seed {seed}")
    failed = 0
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "jumps.pcap")
        with open(path, "wb") as f:
            write_pcap(f, packets(random.Random(seed), 3900))
        size = os.path.getsize(path)
        rc, kb = peak_kb([scan, "--format", "jsonl", path])
        print(f"file of {size // 1000} KB with a jump every 5 packets: exit {rc}, peak {kb // 1024} MB")
        failed += rc != 0 or kb > LIMIT_KB
        # Five times as long, written to karven-scan's stdin as it is made.
        p = subprocess.Popen([scan, "-"], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        write_pcap(p.stdin, packets(random.Random(seed), 5 * 3900))
        p.stdin.close()
        _, status, usage = os.wait4(p.pid, 0)
        rc, kb = os.waitstatus_to_exitcode(status), usage.ru_maxrss
        print(f"five times that on a pipe: exit {rc}, peak {kb // 1024} MB")
        failed += rc != 0 or kb > LIMIT_KB
    print(f"{2 - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
