#!/bin/bash
# SPDX-License-Identifier: MIT
# Compiles and runs the C and Python examples of README.md exactly as they
# stand there (only the library's path is pointed at this build).
#   readme_examples.sh SOURCE_DIR LIBRARY_FILE RX_LIBRARY_FILE
set -euo pipefail
src=$1 lib=$2 rxlib=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

block() {  # prints the first block of language $1 after the heading $2
    awk -v lang="$1" -v head="$2" '$0 == head {seen=1} seen && $0 == "```" lang {on=1; next}
        on && $0 == "```" {exit} on {print}' "$src/README.md"
}

block c "### Example in C" > "$work/demo.c"
[ -s "$work/demo.c" ] || { echo "README has no C example" >&2; exit 1; }
cc -o "$work/demo" "$work/demo.c" -I"$src/include" -L"$(dirname "$lib")" -lkarven -lm
out=$(LD_LIBRARY_PATH="$(dirname "$lib")" "$work/demo")
echo "$out"
[ "$(grep -c 'key 5' <<<"$out")" = 8 ] || { echo "C example: expected 8 blocks of key 5" >&2; exit 1; }
grep -q '^block ending at sample 92: key 5$' <<<"$out" || { echo "C example: first line differs from README" >&2; exit 1; }

block python "### Example in Python (ctypes)" | sed "s|\"build/src/libkarven.so.1\"|\"$lib\"|" > "$work/demo.py"
out=$(python3 "$work/demo.py")
echo "$out"
[ "$out" = 99999999 ] || { echo "Python example: got '$out', README says 99999999" >&2; exit 1; }

block c "### Example: two calls in one process" > "$work/two_calls.c"
[ -s "$work/two_calls.c" ] || { echo "README has no two-calls example" >&2; exit 1; }
cc -Wall -Wextra -Werror -o "$work/two_calls" "$work/two_calls.c" -I"$src/include" \
   -L"$(dirname "$rxlib")" -lkarven-rx -lm
out=$(LD_LIBRARY_PATH="$(dirname "$rxlib")" "$work/two_calls")
echo "$out"
[ "$(sort <<<"$out")" = "$(printf 'call A: key 5\ncall B: key 9')" ] \
    || { echo "two-calls example: got '$out', README says one press of 5 on call A and one of 9 on call B" >&2; exit 1; }
