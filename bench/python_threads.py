# SPDX-License-Identifier: MIT
"""karven.scan_many on threads: the speed-up of N threads over one on the
same files, with the runs interleaved in one process, and the machine's
core count beside it (the decoding gives up the GIL, so threads scale).

    python bench/python_threads.py BUILD_DIR [RESULTS_FILE]

Appends the speed-up to RESULTS_FILE if one is named.
"""
import os
import random
import statistics
import subprocess
import sys
import tempfile
import time

import karven

build = sys.argv[1]
results = sys.argv[2] if len(sys.argv) > 2 else None
cores = os.cpu_count() or 1
threads = min(cores, 8)
with tempfile.TemporaryDirectory() as work:
    rng = random.Random(3)
    paths = []
    for i in range(4 * threads):
        keys = "".join(rng.choice("0123456789*#ABCD") for _ in range(400))  # about a minute
        path = os.path.join(work, f"f{i}.wav")
        subprocess.run([f"{build}/tools/karven-gen", keys, "--rate", "16000", "--noise", "-40",
                        "--seed", str(i), "-o", path], check=True)
        paths.append(path)
    expected = karven.scan_many(paths, workers=1)
    times = {1: [], threads: []}
    for rep in range(5):
        for n in times:
            start = time.perf_counter()
            assert karven.scan_many(paths, workers=n) == expected
            times[n].append(time.perf_counter() - start)
one, many = statistics.median(times[1]), statistics.median(times[threads])
print(f"scan_many over {len(paths)} one-minute files: 1 thread {one * 1000:.0f} ms, {threads} threads "
      f"{many * 1000:.0f} ms (medians): {one / many:.1f}x faster on {cores} cores")
if results:
    with open(results, "a", encoding="utf-8") as f:
        f.write(f"scan_many_threads {threads}\nscan_many_over_one_thread {one / many:.1f}\n")
