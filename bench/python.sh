#!/bin/bash
# SPDX-License-Identifier: MIT
# The karven Python package's speed, as ratios measured in one run:
#   Receiver.feed on 160-sample int16 arrays against the README's ctypes
#   loop (decode_dtmf once per sample through libkarven), target >= 100x;
#   karven.scan against karven-scan on the same 10-minute 44.1 kHz file,
#   target <= 1.2x karven-scan's time (and end to end, in one hyperfine run);
#   karven.scan_many on up to 8 threads against one thread.
#   bench/python.sh [BUILD_DIR]      (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
scripts/deps bench
[ -x "$build/tools/karven-scan" ] || { cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null; cmake --build "$build"; }
build=$(realpath "$build")
venv=$build/python-venv
[ -x "$venv/bin/python" ] && "$venv/bin/python" -c "import karven" 2>/dev/null || python/install.sh "$venv"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$venv/bin/python" bench/python_feed.py "$build" || status=$?
"$venv/bin/python" bench/python_threads.py "$build"

# The same 10 minutes of keys as bench/scan_vs_multimon.sh.
keys=$(python3 -c 'import random; r = random.Random(1); print("".join(r.choice("0123456789*#ABCD") for _ in range(4286)))')
"$build/tools/karven-gen" "$keys" --rate 44100 --noise -40 --seed 1 -o "$work/long.wav"
"$venv/bin/python" bench/python_scan.py "$build/tools/karven-scan" "$work/long.wav" || status=$?
# End to end as well, the interpreter's start and the import included.
cli="$build/tools/karven-scan --format digits $work/long.wav"
py="$venv/bin/python -c 'import karven, sys; print(\"\".join(p.key for p in karven.scan(sys.argv[1])))' $work/long.wav"
hyperfine --warmup 1 --runs 10 --export-json "$work/times.json" -n karven-scan "$cli" -n karven.scan "$py" >/dev/null
python3 - "$work/times.json" <<'PY'
import json, sys
r = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
cli, py = r["karven-scan"]["median"], r["karven.scan"]["median"]
print(f"end to end: python -c 'karven.scan(...)' {py * 1000:.1f} ms, karven-scan {cli * 1000:.1f} ms "
      f"(hyperfine medians): {py / cli:.2f}x")
PY
exit "${status:-0}"
