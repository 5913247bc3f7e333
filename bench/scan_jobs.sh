#!/bin/bash
# SPDX-License-Identifier: MIT
# Times karven-scan -j (one file per CPU at a time) against -j 1 on 200
# one-minute files, in one hyperfine run, and prints the speed-up beside the
# number of CPUs.  The files are 16 kHz WAVs with noise (so each goes through
# the resampler), eight different ones under 200 names.  Checks that both
# runs print the same bytes.  Writes the figures, with the load average
# before and after, to docs/scan-jobs.txt and fills docs/performance.md's
# table from it (scripts/readme-tables).  The CPUs are those nproc counts,
# so `taskset -c 0-5 bench/scan_jobs.sh` measures on six.
#   bench/scan_jobs.sh [BUILD_DIR] [JOBS]      (defaults: build, nproc)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
cpus=$(nproc)
jobs=${2:-$cpus}
scripts/deps bench
[ -x "$build/tools/karven-scan" ] || { scripts/configure "$build" -DKARVEN_BUILD_TOOLS=ON; cmake --build "$build"; }
scan=$(realpath "$build/tools/karven-scan") gen=$(realpath "$build/tools/karven-gen")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# One minute of keys: 428 keys of 70 ms tone and 70 ms gap.
for v in 1 2 3 4 5 6 7 8; do
    keys=$(python3 -c "import random; r = random.Random($v); print(''.join(r.choice('0123456789*#ABCD') for _ in range(428)))")
    "$gen" "$keys" --rate 16000 --noise -40 --seed $v -o "$work/v$v.wav"
done
for i in $(seq 1 200); do cp "$work/v$(( (i - 1) % 8 + 1 )).wav" "$work/f$i.wav"; done
files=$(for i in $(seq 1 200); do printf '%s ' "$work/f$i.wav"; done)
echo "input: 200 files of $(soxi -d "$work/f1.wav") at $(soxi -r "$work/f1.wav") Hz; $cpus CPUs, -j $jobs"

"$scan" -j 1 $files >"$work/one.out"
"$scan" -j "$jobs" $files >"$work/many.out"
cmp -s "$work/one.out" "$work/many.out" || { echo "scan_jobs.sh: -j $jobs printed other bytes than -j 1" >&2; exit 1; }

load_before=$(cut -d' ' -f1 /proc/loadavg)
runs=5
hyperfine --warmup 1 --runs $runs --export-json "$work/times.json" \
    -n one "$scan -j 1 $files" -n many "$scan -j $jobs $files" >/dev/null
load_after=$(cut -d' ' -f1 /proc/loadavg)
build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$build/CMakeCache.txt")
results=docs/scan-jobs.txt
python3 - "$work/times.json" "$cpus" "$jobs" "$results" "${build_type:-unset}" "$(grep -c ^processor /proc/cpuinfo)" \
    "$load_before" "$load_after" "$runs" <<'PY'
import datetime, json, sys
r = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
cpus, jobs = int(sys.argv[2]), int(sys.argv[3])
results, build_type, machine_cpus, load_before, load_after, runs = sys.argv[4:10]
one, many = r["one"]["median"], r["many"]["median"]
speedup = one / many
print(f"-j 1 {one:.2f} s, -j {jobs} {many:.2f} s (medians): speed-up {speedup:.2f} "
      f"on {cpus} CPUs = {speedup / cpus:.2f} x the CPUs (aim: 0.6)")
with open(results + ".tmp", "w") as f:
    f.write(f"# bench/scan_jobs.sh, {build_type} build, {datetime.datetime.now(datetime.timezone.utc).date().isoformat()}\n")
    for key, value in (("cpus", cpus), ("machine_cpus", machine_cpus), ("jobs", jobs), ("runs", runs),
                       ("load_before", load_before), ("load_after", load_after),
                       ("speedup", f"{speedup:.2f}"), ("speedup_per_cpu", f"{speedup / cpus:.2f}")):
        f.write(f"{key} {value}\n")
PY
mv "$results.tmp" "$results"
echo "wrote $results"
scripts/readme-tables
