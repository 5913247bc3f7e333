#!/bin/bash
# SPDX-License-Identifier: MIT
# The karven Python package's speed, as ratios measured in one run:
#   Receiver.feed on 160-sample int16 arrays against the ctypes
#   loop (decode_dtmf once per sample through libkarven), target >= 100x;
#   karven.scan against karven-scan on the same 10-minute 44.1 kHz file,
#   target <= 1.2x karven-scan's time (and end to end, in one hyperfine run);
#   karven.scan_many on up to 8 threads against one thread.
# Writes the ratios to docs/python-bench-results.txt, which the table of
# docs/python.md is made from (scripts/readme-tables).
#   bench/python.sh [BUILD_DIR]      (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
scripts/deps bench
[ -x "$build/tools/karven-scan" ] || { cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null; cmake --build "$build"; }
build=$(realpath "$build")
venv=$build/python-venv
build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$build/CMakeCache.txt")
# The package as the checkout has it now, not as an earlier run built it.
python/install.sh "$venv" >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
results=$work/results
echo "# bench/python.sh, ${build_type:-default} build, $(date -u +%Y-%m-%d)" > "$results"

"$venv/bin/python" bench/python_feed.py "$build" "$results" || status=$?
"$venv/bin/python" bench/python_threads.py "$build" "$results"

# The same 10 minutes of keys as bench/scan_vs_multimon.sh.
keys=$(python3 -c 'import random; r = random.Random(1); print("".join(r.choice("0123456789*#ABCD") for _ in range(4286)))')
"$build/tools/karven-gen" "$keys" --rate 44100 --noise -40 --seed 1 -o "$work/long.wav"
"$venv/bin/python" bench/python_scan.py "$build/tools/karven-scan" "$work/long.wav" "$results" || status=$?
# End to end as well, the interpreter's start and the import included.
cli="$build/tools/karven-scan --format digits $work/long.wav"
py="$venv/bin/python -c 'import karven, sys; print(\"\".join(p.key for p in karven.scan(sys.argv[1])))' $work/long.wav"
hyperfine --warmup 1 --runs 10 --export-json "$work/times.json" -n karven-scan "$cli" -n karven.scan "$py" >/dev/null
python3 - "$work/times.json" "$results" <<'PY'
import json, sys
r = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
cli, py = r["karven-scan"]["median"], r["karven.scan"]["median"]
print(f"end to end: python -c 'karven.scan(...)' {py * 1000:.1f} ms, karven-scan {cli * 1000:.1f} ms "
      f"(hyperfine medians): {py / cli:.2f}x")
with open(sys.argv[2], "a", encoding="utf-8") as f:
    f.write(f"scan_end_to_end_over_karven_scan {py / cli:.2f}\n")
PY
cp "$results" docs/python-bench-results.txt
echo "wrote docs/python-bench-results.txt"
scripts/readme-tables
exit "${status:-0}"
