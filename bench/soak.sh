#!/bin/bash
# SPDX-License-Identifier: MIT
# Soak: hours of generated audio streamed through karven-scan, as raw s8 on
# stdin (karven-gen ... -o - | karven-scan --raw-format s8 -).  For each length it reports
# karven-scan's peak RSS and checks that the keys found are the keys
# generated.  The peak RSS after 1 h and after 24 h must agree within
# KARVEN_SOAK_RSS_SLACK_KIB (default 512).  Not part of the test suite.
# Writes the figures to docs/soak.txt and fills docs/performance.md's
# table from it (scripts/readme-tables).
#   bench/soak.sh [HOURS...]            (default: 1 24)
# Environment: KARVEN_SOAK_SEED (default 20261222), BUILD (default build).
#
# Presses are read from the default output, one line each: --format digits
# would hold a day's keys in memory for its one line, which is not what is
# measured here.
#
# The key sequence is random, from the printed seed, in chunks of up to 2000
# keys (one karven-gen run each; an argument cannot hold a day of keys).
# Each chunk has its own tone and gap (40 to 120 ms, the standard timings),
# level (-25 to -5 dBm0), twist (-3 to 3 dB) and white noise (-50 dBm0, own
# seed), so the stream is not one pattern repeated.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build}
seed=${KARVEN_SOAK_SEED:-20261222}
slack=${KARVEN_SOAK_RSS_SLACK_KIB:-512}
hours=("$@")
[ ${#hours[@]} -eq 0 ] && hours=(1 24)

if [ ! -x "$build/tools/karven-scan" ] || [ ! -x "$build/tools/karven-gen" ]; then
    scripts/configure "$build" -DKARVEN_BUILD_TOOLS=ON
    cmake --build "$build" -j"$(nproc)"
fi
gen=$build/tools/karven-gen scan=$build/tools/karven-scan
[ -x /usr/bin/time ] || { echo "soak: needs GNU time (/usr/bin/time; Debian package time)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# plan HOURS: one line per chunk, "TONE_MS GAP_MS LEVEL TWIST NOISE_SEED KEYS",
# until the audio lasts at least HOURS.
plan() {
    python3 - "$1" "$seed" <<'EOF'
import random, sys
hours, seed = float(sys.argv[1]), int(sys.argv[2])
rng = random.Random(seed)
total_ms, target_ms, chunk = 0, hours * 3600_000, 0
while total_ms < target_ms:
    tone, gap = rng.randint(40, 120), rng.randint(40, 120)
    n = min(2000, int((target_ms - total_ms) // (tone + gap)) + 1)
    keys = "".join(rng.choice("0123456789*#ABCD") for _ in range(n))
    print(tone, gap, rng.randint(-25, -5), rng.randint(-3, 3), chunk, keys)
    total_ms += n * (tone + gap)
    chunk += 1
EOF
}

echo "soak: seed $seed (set KARVEN_SOAK_SEED to replay)"
build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$build/CMakeCache.txt")
results=docs/soak.txt
{
    echo "# bench/soak.sh, ${build_type:-unset} build, $(date -u +%F)"
    echo "seed $seed"
} > "$results.tmp"
declare -A rss
status=0
for h in "${hours[@]}"; do
    plan "$h" > "$work/plan"
    cut -d' ' -f6 "$work/plan" | tr -d '\n' > "$work/expected"
    start=$(date +%s.%N)
    while read -r tone gap level twist nseed keys; do
        "$gen" "$keys" --tone-ms "$tone" --gap-ms "$gap" --level "$level" --twist "$twist" \
               --noise -50 --seed "$nseed" -o -
    done < "$work/plan" |
        /usr/bin/time -f %M -o "$work/rss" "$scan" --raw-format s8 - > "$work/found"
    secs=$(python3 -c "print($(date +%s.%N) - $start)")
    awk '{ printf "%s", $3 }' "$work/found" > "$work/found_keys"
    rss[$h]=$(tail -1 "$work/rss")
    n=$(wc -c < "$work/expected")
    found=$(wc -c < "$work/found_keys")
    in_order=no
    if cmp -s "$work/expected" "$work/found_keys"; then
        verdict="all $n keys found, in order"
        in_order=yes
    else
        verdict="MISMATCH: $n keys generated, $(wc -c < "$work/found_keys") found"
        python3 - "$work/expected" "$work/found_keys" <<'EOF'
import sys
a, b = (open(p).read() for p in sys.argv[1:])
i = next((k for k in range(min(len(a), len(b))) if a[k] != b[k]), min(len(a), len(b)))
print(f"  first difference at key {i}: generated ...{a[max(0, i - 10):i + 10]}..., "
      f"found ...{b[max(0, i - 10):i + 10]}...")
EOF
        status=1
    fi
    printf 'soak: %s h of audio in %.1f s (%.0fx real time): peak RSS %s KiB; %s\n' \
        "$h" "$secs" "$(python3 -c "print($h * 3600 / $secs)")" "${rss[$h]}" "$verdict"
    printf '%s_h_keys %s\n%s_h_found %s\n%s_h_same %s\n%s_h_peak_rss_kib %s\n' \
        "$h" "$n" "$h" "$found" "$h" "$in_order" "$h" "${rss[$h]}" >> "$results.tmp"
done

if [ -n "${rss[1]:-}" ] && [ -n "${rss[24]:-}" ]; then
    diff=$(( rss[24] - rss[1] ))
    if [ "${diff#-}" -le "$slack" ]; then
        echo "soak: peak RSS after 24 h differs from after 1 h by $diff KiB (limit $slack): flat"
    else
        echo "soak: peak RSS after 24 h differs from after 1 h by $diff KiB (limit $slack): GROWS"
        status=1
    fi
    echo "rss_24_h_minus_1_h_kib $diff" >> "$results.tmp"
fi
mv "$results.tmp" "$results"
echo "wrote $results"
scripts/readme-tables
exit $status
