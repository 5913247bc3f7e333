# SPDX-License-Identifier: MIT
# Sourced by the tools' shell tests, after they have resolved their
# arguments: a scratch folder to work in (removed on exit), and
# check LABEL GOT EXPECTED, which counts the cases and prints each failure
# with what it got and what was expected.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
failures=0 passes=0

check() {
    if [ "$2" == "$3" ]; then
        passes=$((passes + 1))
    else
        failures=$((failures + 1))
        printf 'FAIL %s\n  got:      %q\n  expected: %q\n' "$1" "$2" "$3"
    fi
}
