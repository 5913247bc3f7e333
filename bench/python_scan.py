# SPDX-License-Identifier: MIT
"""karven.scan against karven-scan on the same file, the runs interleaved in
one process: the call's own time against the program's whole run (its start
included, as a user of either waits for it).  Fails above 1.2x.

    python bench/python_scan.py KARVEN_SCAN FILE [RESULTS_FILE]

Appends the ratio to RESULTS_FILE if one is named.
"""
import statistics
import subprocess
import sys
import time

import karven

program, path = sys.argv[1], sys.argv[2]
results = sys.argv[3] if len(sys.argv) > 3 else None
cli = subprocess.run([program, "--format", "digits", path], capture_output=True, text=True, check=True)
assert cli.stdout.split("\t")[1].strip() == "".join(p.key for p in karven.scan(path)), "the two disagree"
ours, theirs = [], []
for rep in range(9):
    start = time.perf_counter()
    karven.scan(path)
    ours.append(time.perf_counter() - start)
    start = time.perf_counter()
    subprocess.run([program, "--format", "digits", path], stdout=subprocess.DEVNULL, check=True)
    theirs.append(time.perf_counter() - start)
py, cl = statistics.median(ours), statistics.median(theirs)
print(f"karven.scan {py * 1000:.1f} ms in the call, karven-scan {cl * 1000:.1f} ms a run (medians): "
      f"karven.scan takes {py / cl:.2f}x karven-scan's time (target <= 1.2)")
if results:
    with open(results, "a", encoding="utf-8") as f:
        f.write(f"scan_over_karven_scan {py / cl:.2f}\n")
sys.exit(0 if py / cl <= 1.2 else 1)
