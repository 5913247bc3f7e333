#!/bin/bash
# SPDX-License-Identifier: MIT
# The examples of README.md and of the manual's library pages, compiled and
# run exactly as they stand there (only the library's path is pointed at this
# build), each printing what its page says it prints.  With TOOLS_DIR, also
# the README's shell examples of the tools, run in a scratch folder holding a
# copy of examples/, and the output karven-scan(1) shows for its example.
#   readme_examples.sh SOURCE_DIR LIBRARY_FILE RX_LIBRARY_FILE [TOOLS_DIR]
set -uo pipefail
src=$1 lib=$2 rxlib=$3 tools=${4:-}
libdir=$(dirname "$lib") rxlibdir=$(dirname "$rxlib")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { failures=$((failures + 1)); echo "FAIL $*"; }

# blocks FILE HEADING LANG: the fenced blocks of language LANG in the
# section under HEADING (up to the next heading of its level or above),
# each followed by a line holding only an ASCII record separator (\036).
blocks() {
    awk -v head="$2" -v lang="$3" '
        function level(s) { match(s, /^#+/); return RLENGTH }
        !on && $0 == head { seen = 1; depth = level($0); next }
        seen && !on && /^#+ / && level($0) <= depth { exit }
        seen && !on && $0 == "```" lang { on = 1; next }
        on && $0 == "```" { on = 0; print "\036"; next }
        on { print }' "$1"
}
# nth FILE HEADING LANG N: the Nth such block (from 1).
nth() { blocks "$1" "$2" "$3" | awk -v n="$4" 'BEGIN { RS = "\036\n" } NR == n { printf "%s", $0 }'; }
# says FILE HEADING: what the text after the section's code says it prints,
# the quotation in "It prints `...`".
says() {
    awk -v head="$2" '
        function level(s) { match(s, /^#+/); return RLENGTH }
        $0 == head { seen = 1; depth = level($0); next }
        seen && /^#+ / && level($0) <= depth { exit }
        seen && /^It prints `/ { sub(/^It prints `/, ""); sub(/`.*/, ""); print; exit }' "$1"
}

# c_example FILE HEADING LIBDIR LIB NAME: builds and runs the section's C
# block; its output's first line must be what the text says it prints.
c_example() {
    local file=$1 head=$2 dir=$3 l=$4 name=$5 out expected
    nth "$file" "$head" c 1 > "$work/$name.c"
    [ -s "$work/$name.c" ] || { fail "$file: no C example under '$head'"; return; }
    cc -Wall -Wextra -Werror -o "$work/$name" "$work/$name.c" -I"$src/include" -L"$dir" "-l$l" -lm \
        || { fail "$file '$head': the example does not build"; return; }
    out=$(LD_LIBRARY_PATH="$dir" "$work/$name") || fail "$file '$head': the example exited $?"
    echo "$out"
    expected=$(says "$file" "$head")
    [ -n "$expected" ] || { fail "$file '$head': the text does not say what the example prints"; return; }
    [ "$(head -1 <<<"$out")" = "$expected" ] || fail "$file '$head': prints '$(head -1 <<<"$out")', the text says '$expected'"
}

c_example "$src/README.md" "### libkarven in C" "$libdir" karven dtmf_demo
[ "$(grep -c 'key 5' <<<"$(LD_LIBRARY_PATH="$libdir" "$work/dtmf_demo")")" = 8 ] \
    || fail "README's C example: expected 8 blocks of key 5, as its text says"
c_example "$src/README.md" "### libkarven-rx" "$rxlibdir" karven-rx rx_demo

c_example "$src/docs/receiver.md" "## Example: two calls in one process" "$rxlibdir" karven-rx two_calls
[ "$(LD_LIBRARY_PATH="$rxlibdir" "$work/two_calls" | sort)" = "$(printf 'call A: key 5\ncall B: key 9')" ] \
    || fail "docs/receiver.md's two-calls example: expected one press of 5 on call A and one of 9 on call B"

nth "$src/docs/library.md" "## Example in Python (ctypes)" python 1 |
    sed "s|\"build/src/libkarven.so.1\"|\"$lib\"|" > "$work/demo.py"
out=$(python3 "$work/demo.py")
echo "$out"
[ "$out" = 99999999 ] || fail "docs/library.md's ctypes example: got '$out', its comment says 99999999"

if [ -n "$tools" ]; then
    # The tools' examples: each sh block runs in a folder with a copy of
    # examples/ (karven-gen's example writes examples/call.wav), and prints
    # the text block that follows it, if any; a last line "..." stands for
    # the rest of the output.
    run=$work/run
    mkdir "$run"
    cp -r "$src/examples" "$run/"
    for head in "### karven-scan" "### karven-mask" "### karven-gen"; do
        n=0
        while :; do
            n=$((n + 1))
            code=$(nth "$src/README.md" "$head" sh $n)
            [ -n "$code" ] || break
            expected=$(nth "$src/README.md" "$head" text $n)
            out=$(cd "$run" && PATH="$tools:$PATH" bash -euo pipefail -c "$code" 2>&1) \
                || { fail "README '$head', example $n exited non-zero: $out"; continue; }
            echo "$out"
            [ -n "$expected" ] || continue
            if [ "$(tail -1 <<<"$expected")" = "..." ]; then
                expected=$(sed '$d' <<<"$expected")
                out=$(head -n "$(wc -l <<<"$expected")" <<<"$out")
            fi
            [ "$out" = "$expected" ] || fail "README '$head', example $n: prints
$out
the README shows
$expected"
        done
        [ $n -gt 1 ] || fail "README has no sh example under '$head'"
    done
    cmp -s "$run/examples/call.wav" "$src/examples/call.wav" \
        || fail "README's karven-gen example does not make examples/call.wav as it is"

    # karven-scan(1)'s example output is the bundled recording's.
    page=$(LC_ALL=C.UTF-8 groff -man -Tutf8 -P-cbou -rLL=2000n "$src/docs/man/karven-scan.1" 2>/dev/null |
           awk '/^EXAMPLES/ { on = 1; next } /^[A-Z]/ { on = 0 } on' | sed 's/^ *//; s/\xe2\x80\x90/-/g; s/\xe2\x88\x92/-/g')
    cmd=$(grep -m1 '^\$ karven-scan [a-z.]*wav$' <<<"$page")
    shown=$(awk -v c="$cmd" '$0 == c { on = 1; next } on && /^(\$|\.\.\.)/ { exit } on' <<<"$page")
    [ -n "$shown" ] || fail "karven-scan(1): no example output found"
    got=$("$tools/karven-scan" "$src/examples/call.wav" | head -n "$(wc -l <<<"$shown")")
    [ "$got" = "$shown" ] || fail "karven-scan(1)'s example shows
$shown
karven-scan on examples/call.wav prints
$got"
fi

[ $failures = 0 ] || { echo "$failures failures"; exit 1; }
echo "readme_examples: every example runs as written"
