#!/bin/bash
# SPDX-License-Identifier: MIT
# docs/gstreamer.md's Python example, as written, on the bundled call: it
# prints what karven-scan prints, and a missing file ends it with an error.
#   docs_example_test.sh KARVEN_SCAN SOURCE_DIR     (GST_PLUGIN_PATH set)
set -uo pipefail
scan=$(realpath "$1") src=$(realpath "$2")
source "$src/tests/tools/check.sh"
# Debian's Python, where python3-gi lives (not a venv's).
py=/usr/bin/python3
if ! "$py" -c 'import gi; gi.require_version("Gst", "1.0")' 2>/dev/null; then
    echo "skipped: python3-gi or gir1.2-gstreamer-1.0 is not installed"
    exit 77
fi
sed -n '/^```python$/,/^```$/p' "$src/docs/gstreamer.md" | sed '1d;$d' >presses.py
check "the example prints karven-scan's presses" "$("$py" presses.py "$src/examples/call.wav")" \
    "$("$scan" "$src/examples/call.wav")"
out=$("$py" presses.py missing.wav 2>&1)
check "a missing file: exit" "$?" "1"
check "a missing file: the message names it" "$(grep -c '^missing.wav: ' <<<"$out")" "1"
check "a missing file: no GStreamer warning" "$(grep -c CRITICAL <<<"$out")" "0"
echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
