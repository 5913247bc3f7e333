#!/bin/bash
# SPDX-License-Identifier: MIT
# karven-mask and the files around it: links, hard links, attributes kept,
# OUT never replaced by less than a complete masked copy, its temporaries,
# and errors that name the file at fault.
#   mask_files_test.sh KARVEN_MASK KARVEN_SCAN KARVEN_GEN
set -uo pipefail
mask=$(realpath "$1") scan=$(realpath "$2") gen=$(realpath "$3")
source "$(dirname "$(realpath "$0")")/check.sh"
digits() { "$scan" --format digits "$@" 2>/dev/null | cut -f2-; }
temps() { ls -A "${1:-.}" | grep -c '^\.karven-mask' ; }

"$gen" 159 -o call.wav

# --in-place through a symbolic link: the real file is masked, the link stays.
cp call.wav real.wav
ln -s real.wav link.wav
"$mask" --in-place link.wav link.wav
check "--in-place via a link: the real file is masked" "$(digits real.wav)" ""
check "--in-place via a link: the link stays a link" "$(stat -c %F link.wav)" "symbolic link"

# A symbolic link as OUT: written through to its target, existing or not.
echo old > target.wav
ln -s target.wav outlink.wav
ln -s new_target.wav dangling.wav
"$mask" call.wav outlink.wav
"$mask" call.wav dangling.wav
check "link OUT: stays a link" "$(stat -c %F outlink.wav) $(stat -c %F dangling.wav)" "symbolic link symbolic link"
check "link OUT: its target masked" "$(digits target.wav)/$(digits new_target.wav)/$(digits call.wav)" "//159"

# Hard links: refused, unless --hard-links; then every name is masked.
cp call.wav hl.wav
ln hl.wav hl2.wav
out=$("$mask" --in-place hl.wav hl.wav 2>&1); rc=$?
check "hard links: refused (exit 2)" "$rc $(digits hl.wav) $(digits hl2.wav)" "2 159 159"
check "hard links: says why" "$(grep -c 'hl.wav has 2 names (hard links).*--hard-links' <<<"$out")" "1"
ino=$(stat -c %i hl.wav)
"$mask" --in-place --hard-links hl.wav hl.wav
check "--hard-links: every name masked" "$(digits hl.wav)/$(digits hl2.wav)" "/"
check "--hard-links: the same file still" "$(stat -c '%i %h' hl.wav)" "$ino 2"
check "--hard-links: no temporary left" "$(temps)" "0"
cp call.wav hlout_src.wav
echo old > hlout.wav
ln hlout.wav hlout2.wav
out=$("$mask" call.wav hlout.wav 2>&1); rc=$?
check "hard-linked OUT: refused too" "$rc $(cat hlout2.wav)" "2 old"
"$mask" --hard-links call.wav hlout.wav
check "hard-linked OUT with --hard-links: both names masked" "$(digits hlout2.wav)$(cmp -s hlout.wav hlout2.wav && echo same)" "same"

# --in-place and an existing OUT keep mode, owner, group, extended
# attributes and ACLs.
acl() {  # acl FILE: sets an ACL that gives user 65534 read access
    python3 -c "
import os, struct, sys
e = lambda tag, perm, uid=0xffffffff: struct.pack('<HHI', tag, perm, uid)
os.setxattr(sys.argv[1], 'system.posix_acl_access',
            struct.pack('<I', 2) + e(1, 6) + e(2, 4, 65534) + e(4, 4) + e(0x10, 4) + e(0x20, 0))" "$1"
}
attrs() { python3 -c "
import os, sys
st = os.stat(sys.argv[1])
print(oct(st.st_mode & 0o7777), st.st_uid, st.st_gid,
      sorted((n, os.getxattr(sys.argv[1], n).hex()) for n in os.listxattr(sys.argv[1])))" "$1"; }
for case in in-place existing-out; do
    cp call.wav "a_$case.wav"
    f="a_$case.wav"
    chmod 0640 "$f"
    if [ "$(id -u)" = 0 ]; then chown 65534:65534 "$f"; fi
    if python3 -c "import os, sys; os.setxattr(sys.argv[1], 'user.origin', b'call centre 3')" "$f" 2>/dev/null; then
        acl "$f" 2>/dev/null || echo "note: no ACLs on this file system"
    else
        echo "note: no extended attributes on this file system"
    fi
    before=$(attrs "$f")
    if [ $case = in-place ]; then "$mask" --in-place "$f" "$f"; else "$mask" call.wav "$f"; fi
    check "$case: masked" "$(digits "$f")" ""
    check "$case: mode, owner, group, attributes and ACLs kept" "$(attrs "$f")" "$before"
done
umask 027
"$mask" call.wav new_out.wav
check "a new OUT: mode from the umask" "$(stat -c %a new_out.wav)" "640"
umask 022

# An input that yields no audio, or is truncated, never replaces OUT.
"$gen" 123 -o f.flac
python3 -c "
d = open('f.flac', 'rb').read()
i = 4
while True:  # past the metadata blocks: the frames are cut off
    h = d[i]; i += 4 + int.from_bytes(d[i + 1:i + 4], 'big')
    if h & 0x80: break
open('noframes.flac', 'wb').write(d[:i])"
"$gen" 77777 -o long.wav
head -c 6000 long.wav > cut.wav
for case in "no audio:noframes.flac:noframes.flac: no audio" "truncated:cut.wav:cut.wav: truncated"; do
    IFS=: read -r label in msg <<<"$case"
    echo old > kept.wav
    err=$("$mask" "$in" kept.wav 2>&1); rc=$?
    check "$label: exit 1, OUT untouched" "$rc $(cat kept.wav)" "1 old"
    check "$label: names IN" "$(grep -c "karven-mask: $msg.*OUT is left alone" <<<"$err")" "1"
    check "$label: no temporary left" "$(temps)" "0"
done
err=$("$mask" --partial cut.wav kept.wav 2>&1); rc=$?
check "--partial: exit 1" "$rc" "1"
check "--partial: says OUT holds part of IN" "$(grep -c 'cut.wav: warning: truncated; OUT holds its first [0-9]* frames' <<<"$err")" "1"
check "--partial: what is there is masked" "$(file -b kept.wav | cut -c1-4) $(digits kept.wav)" "RIFF "

# --report may name neither IN nor OUT, under any name.
cp call.wav r.wav
ln -s r.wav r_link.wav
for rep in r.wav ./r.wav r_link.wav; do
    out=$("$mask" --report "$rep" r.wav r_out.wav 2>&1); rc=$?
    check "--report $rep (IN): refused, IN kept" "$rc $(digits r.wav)" "2 159"
done
echo old > r_out.wav
out=$("$mask" --report ./r_out.wav r.wav r_out.wav 2>&1); rc=$?
check "--report naming OUT: refused" "$rc $(cat r_out.wav)" "2 old"
out=$("$mask" --report later.wav r.wav later.wav 2>&1); rc=$?
check "--report naming an OUT yet to be made: refused" "$rc $(test -e later.wav && echo made)" "2 "

# Temporaries: a recognisable name; stale ones of karven-mask's own are
# removed, anything else kept.
mkdir tmpdir
host=$(python3 -c "import socket, re; print(re.sub('[^A-Za-z0-9-]', '-', socket.gethostname())[:32] or 'host')")
: > "tmpdir/.karven-mask-$host-999999999-aB3dE9.tmp"   # its process is gone
: > "tmpdir/.karven-mask-$host-$$-Zz9yX8.tmp"          # alive: kept
: > "tmpdir/.karven-mask-$host-1-old000.tmp"           # alive, but old
touch -d '2 days ago' "tmpdir/.karven-mask-$host-1-old000.tmp"
: > "tmpdir/.karven-mask-otherhost-999999999-qQ1wW2.tmp"  # another host's, new: kept
: > "tmpdir/.karven-mask-notes.txt"                   # not the pattern
ln -s /nonexistent "tmpdir/.karven-mask-$host-999999998-lnk000.tmp"  # not a regular file
"$mask" call.wav tmpdir/out.wav
check "stale temporaries: only dead or old ones of the pattern removed" "$(ls -A tmpdir | sort | tr '\n' ' ')" \
    "$(printf '%s\n' ".karven-mask-$host-$$-Zz9yX8.tmp" ".karven-mask-$host-999999998-lnk000.tmp" .karven-mask-notes.txt \
        .karven-mask-otherhost-999999999-qQ1wW2.tmp out.wav | sort | tr '\n' ' ')"
# A run stopped by SIGKILL leaves its temporary under that name.
sox -n -r 8000 -c 1 -b 16 big.wav synth 600 sine 700 2>/dev/null
"$mask" big.wav tmpdir2_out.wav & pid=$!
# Waited for without a fork per look (a loaded machine may take seconds to
# get to the write), and killed as soon as the temporary is there.
shopt -s nullglob dotglob
for _ in $(seq 30000); do
    tmps=(.karven-mask-"$host"-$pid-??????.tmp)
    [ ${#tmps[@]} -gt 0 ] && break
    kill -0 $pid 2>/dev/null || break
    sleep 0.002
done
shopt -u nullglob dotglob
kill -KILL $pid; wait $pid 2>/dev/null
check "SIGKILL: the temporary has the pattern's name" "$(ls -A | grep -c "^\.karven-mask-$host-$pid-......\.tmp$")" "1"
"$mask" call.wav after_kill.wav
check "SIGKILL: the next run beside it removes it" "$(temps)" "0"

# Errors name the file at fault.
sox call.wav -e gsm-full-rate gsm.wav 2>/dev/null
err=$("$mask" gsm.wav gsm_out.wav 2>&1); rc=$?
check "GSM WAV: masked" "$rc $(digits gsm_out.wav)" "0 "
check "GSM WAV: the note names IN" "$(grep -c '^karven-mask: gsm.wav: note:' <<<"$err")" "1"
out=$("$mask" call.wav nodir/x.wav 2>&1); rc=$?
check "OUT in a missing folder: names OUT" "$rc $(grep -c '^karven-mask: nodir/x.wav: ' <<<"$out")" "1 1"
ln -s loop1.wav loop2.wav; ln -s loop2.wav loop1.wav
out=$("$mask" call.wav loop1.wav 2>&1); rc=$?
check "OUT a loop of links: names OUT" "$rc: $out" "1: karven-mask: loop1.wav: too many levels of symbolic links"

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
