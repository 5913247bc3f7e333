#!/bin/bash
# SPDX-License-Identifier: MIT
# A program's manual page and bash completion against its --help: each
# option --help lists is described in the page's OPTIONS section and offered
# by the completion, and neither names an option --help does not know; the
# values the completion offers for an option are words of --help.  The page
# must also render without warnings.
#   docs_test.sh PROGRAM MANPAGE COMPLETION
set -uo pipefail
prog=$1 page=$2 completion=$(realpath "$3")
name=$(basename "$prog")
failures=0
fail() { failures=$((failures + 1)); echo "FAIL $name: $*"; }

# Options from --help: every long option anywhere in it, and the short ones
# that start an option line ("  -h, --help", "  -j N").
help=$("$prog" --help) || { echo "FAIL $name: --help exited $?"; exit 1; }
help_opts=$( { grep -oE -- '--[A-Za-z0-9][A-Za-z0-9-]*' <<<"$help"
               grep -oE -- '^ +-[A-Za-z0-9]([ ,]|$)' <<<"$help" | tr -d ' ,'; } | sort -u)
[ -n "$help_opts" ] || fail "no options found in --help"

# The page, rendered on lines too long to wrap (so nothing is hyphenated):
# warnings first, then the option headings of its OPTIONS section.
warnings=$(LC_ALL=C.UTF-8 groff -man -Tutf8 -ww -z -rLL=2000n "$page" 2>&1)
[ -z "$warnings" ] || fail "$page renders with warnings: $warnings"
text=$(LC_ALL=C.UTF-8 groff -man -Tutf8 -P-cbou -rLL=2000n "$page" 2>/dev/null | sed 's/\xe2\x80\x90/-/g; s/\xe2\x88\x92/-/g')
headings=$(awk '/^[A-Z]/ { in_opts = ($0 == "OPTIONS") } in_opts && /^       -/' <<<"$text")
[ -n "$headings" ] || fail "$page has no OPTIONS section with option headings"
page_opts=$( { grep -oE -- '--[A-Za-z0-9][A-Za-z0-9-]*' <<<"$headings"
               grep -oE -- '(^ +|, )-[A-Za-z0-9]([ ,]|$)' <<<"$headings" | tr -d ' ,'; } | sort -u)

# complete WORD...: what the completion offers for the last word, run in an
# empty folder so that file names do not count.
empty=$(mktemp -d)
trap 'rm -rf "$empty"' EXIT
complete_words() {
    (cd "$empty" && bash -c '
        source "$1" || exit 1
        shift
        COMP_WORDS=("$@") COMP_CWORD=$(($# - 1)) COMP_LINE="$*" COMP_POINT=${#COMP_LINE}
        func=$(complete -p "$1" | sed -n "s/.*-F \([^ ]*\).*/\1/p")
        [ -n "$func" ] || exit 1
        "$func" "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
        printf "%s\n" "${COMPREPLY[@]}"' _ "$completion" "$name" "$@")
}
offered=$(complete_words -) || fail "$completion does not register a completion function for $name"
offered=$(sort -u <<<"$offered")

# The values it offers for an option are words of --help (so a renamed or
# dropped value cannot linger there).
for o in $help_opts; do
    for v in $(complete_words "$o" ""); do
        grep -qwF -- "$v" <<<"$help" || fail "the completion offers '$v' after $o, which --help does not mention"
    done
done

for o in $help_opts; do
    grep -qxF -- "$o" <<<"$page_opts" || fail "--help lists $o, the man page's OPTIONS do not"
    grep -qxF -- "$o" <<<"$offered" || fail "--help lists $o, the completion does not offer it"
done
for o in $page_opts; do
    grep -qxF -- "$o" <<<"$help_opts" || fail "the man page describes $o, which --help does not list"
done
for o in $offered; do
    grep -qxF -- "$o" <<<"$help_opts" || fail "the completion offers $o, which --help does not list"
done

if [ $failures -gt 0 ]; then
    echo "$name: $failures failures"
    exit 1
fi
echo "$name: man page and completion match --help ($(wc -w <<<"$help_opts") options)"
