#!/bin/bash
# SPDX-License-Identifier: MIT
# Builds the libFuzzer targets with clang, ASan and UBSan, and runs each one
# for a bounded time on a scratch copy of its seed corpus.
#   fuzz/run.sh [SECONDS_PER_TARGET] [TARGET...]     (default 60, all targets)
# An input that runs longer than KARVEN_FUZZ_TIMEOUT seconds (default 3, or
# a quarter of the run if that is less: a run ends before a longer timeout
# could fire) is a failure, as a crash is: a loop that spins.  The slowest
# seed takes under 0.1 s under the sanitizers.
# Crash files land in build-fuzz/artifacts/; replay one with
#   build-fuzz/fuzz/TARGET_replay CRASH_FILE
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:-60}
shift || true
timeout=${KARVEN_FUZZ_TIMEOUT:-3}
[ $((secs / 4)) -ge 1 ] && [ $((secs / 4)) -lt "$timeout" ] && timeout=$((secs / 4))
build=build-fuzz
CC=clang CXX=clang++ scripts/configure "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKARVEN_BUILD_FUZZ=ON -DKARVEN_SANITIZE=address,undefined -DKARVEN_BUILD_TESTS=OFF \
    -DKARVEN_BUILD_EXAMPLES=OFF -DKARVEN_BUILD_TOOLS=ON
cmake --build "$build" -j"$(nproc)"
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    targets=()
    for d in fuzz/corpus/*/; do targets+=("$(basename "$d")"); done
fi
mkdir -p "$build/artifacts"
for t in "${targets[@]}"; do
    work="$build/corpus-$t"
    rm -rf "$work" && mkdir -p "$work" && cp fuzz/corpus/"$t"/* "$work"/
    echo "== fuzzing $t for ${secs}s"
    "$build/fuzz/${t}_fuzz" -max_total_time="$secs" -timeout="$timeout" -rss_limit_mb=2048 \
        -max_len=16384 -print_final_stats=1 -artifact_prefix="$build/artifacts/$t-" "$work" \
        2> "$build/fuzz-$t.log" || { tail -40 "$build/fuzz-$t.log" >&2; echo "fuzz: $t failed" >&2; exit 1; }
    grep -E "stat::number_of_executed_units|stat::peak_rss_mb|cov:" "$build/fuzz-$t.log" | tail -3
done
