#!/bin/bash
# SPDX-License-Identifier: MIT
# The fuzzing figures of docs/fuzzing.md: runs every libFuzzer target (or
# those named) for SECONDS each through fuzz/run.sh, then takes from each
# target's log libFuzzer's final statistics (inputs run, peak RSS) and its
# last status line (coverage edges, corpus entries).  Writes them to
# docs/fuzz-stats.txt and fills docs/fuzzing.md's table from it
# (scripts/readme-tables).  fuzz/run.sh builds with every CPU nproc counts:
# `taskset -c 0-5 bench/fuzz_stats.sh` keeps it to six.
#   bench/fuzz_stats.sh [SECONDS] [TARGET...]     (default 60, all targets)
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:-60}
shift || true
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    for d in fuzz/corpus/*/; do targets+=("$(basename "$d")"); done
fi
fuzz/run.sh "$secs" "${targets[@]}"

results=docs/fuzz-stats.txt
build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' build-fuzz/CMakeCache.txt)
python3 - "$results" "${build_type:-unset}" "$secs" "${targets[@]}" <<'PY'
import datetime, re, sys
results, build_type, secs, targets = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
lines = [f"# bench/fuzz_stats.sh, {build_type} build, {datetime.datetime.now(datetime.timezone.utc).date().isoformat()}"]
for t in targets:
    log = open(f"build-fuzz/fuzz-{t}.log", encoding="utf-8", errors="replace").read()
    stat = dict(re.findall(r"^stat::(\w+):\s*(\d+)", log, re.M))
    status = re.findall(r"^#\d+\s+\w+\s+cov: (\d+) ft: \d+ corp: (\d+)/", log, re.M)
    if "number_of_executed_units" not in stat or "peak_rss_mb" not in stat or not status:
        sys.exit(f"fuzz_stats.sh: build-fuzz/fuzz-{t}.log: no final statistics; {results} not written")
    edges, corpus = status[-1]
    for key, value in (("seconds", secs), ("inputs", stat["number_of_executed_units"]), ("edges", edges),
                       ("corpus", corpus), ("peak_rss_mb", stat["peak_rss_mb"])):
        lines.append(f"{t}_{key} {value}")
with open(results + ".tmp", "w") as f:
    f.write("\n".join(lines) + "\n")
PY
mv "$results.tmp" "$results"
echo "wrote $results"
scripts/readme-tables
