#!/bin/bash
# SPDX-License-Identifier: MIT
# karven-scan on calls made at test time by real programs on loopback:
# ffmpeg's RTP muxer sends G.722 and Opus legs (keys in-band), sipp plays its
# bundled RFC 2833 recordings one after another in a SIP call, tcpdump
# records them; and karven-scan reads a capture live, from tcpdump on a pipe
# and from the interface itself, a press reported while the sender still
# sends.  Needs root (capturing on lo), ffmpeg, tcpdump and sipp: skipped
# (77) without them.
#   capture_clients_test.sh KARVEN_SCAN KARVEN_GEN
set -uo pipefail
scan=$1 gen=$2
for tool in ffmpeg tcpdump sipp python3; do
    command -v "$tool" >/dev/null || { echo "capture clients test: no $tool: skipped"; exit 77; }
done
[ "$(id -u)" = 0 ] || { echo "capture clients test: not root (capturing on lo needs it): skipped"; exit 77; }
work=$(mktemp -d)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
    wait 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
cd "$work" || exit 1
passed=0 failed=0
check() {  # check NAME GOT EXPECTED
    if [ "$2" = "$3" ]; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        printf 'FAIL %s\n  got:      %s\n  expected: %s\n' "$1" "$2" "$3"
    fi
}
# Ports of this test's own, away from those of other tests.
base=$((42000 + $$ % 1000 * 10))

# tcpdump on lo until stopped; waits until it listens.
record() {  # record FILE FILTER
    tcpdump -i lo -U -n -w "$1" "$2" 2> "$1.log" &
    pids+=($!)
    for _ in $(seq 50); do grep -q "listening on" "$1.log" && return 0; sleep 0.1; done
    echo "tcpdump did not start: $(cat "$1.log")"
    return 1
}
stop_recording() { kill -INT "${pids[-1]}"; wait "${pids[-1]}" 2>/dev/null; unset 'pids[-1]'; }

# --- ffmpeg: a G.722 leg and an Opus leg, keys in-band -----------------------
"$gen" --rate 16000 --encoding pcm16 --tone-ms 100 --gap-ms 100 "147*" -o keys.wav
record legs.pcap "udp and (port $base or port $((base + 2)))" || exit 1
ffmpeg -nostdin -hide_banner -loglevel error -re -i keys.wav -c:a g722 -f rtp "rtp://127.0.0.1:$base" > /dev/null
ffmpeg -nostdin -hide_banner -loglevel error -re -i keys.wav -ar 48000 -c:a libopus -f rtp -sdp_file opus.sdp \
    "rtp://127.0.0.1:$((base + 2))"
sleep 0.3
stop_recording
"$scan" --format digits --sdp opus.sdp legs.pcap > legs.txt 2>&1
check "G.722 and Opus legs: their codecs" "$("$scan" --sdp opus.sdp legs.pcap | grep -o 'G722\|Opus' | sort | tr '\n' ' ')" "G722 Opus "
check "G.722 and Opus legs: in-band keys" "$(cut -f 2- legs.txt)" "$(printf '1\t147*\t\n2\t147*\t')"

# --- sipp: RFC 2833 recordings played one after another ---------------------
# A call whose UAC plays the bundled recordings of 1 2 3 * # 0 in that order.
# They were cut from one recording: their sequence numbers and timestamps
# go back where the order differs from it.
# A request inside the call (METHOD, CSEQ, the send element's attributes).
in_dialog() {
    cat <<XML
  <send$3><![CDATA[
$1 sip:service@127.0.0.1:$((base + 6)) SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: sipp <sip:sipp@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
To: service <sip:service@127.0.0.1:$((base + 6))>[peer_tag_param]
Call-ID: [call_id]
CSeq: $2 $1
Contact: sip:sipp@[local_ip]:[local_port]
Max-Forwards: 70
Content-Length: 0

]]></send>
XML
}
cat > uac.xml <<XML
<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="dtmf">
  <send retrans="500"><![CDATA[
INVITE sip:service@127.0.0.1:$((base + 6)) SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: sipp <sip:sipp@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
To: service <sip:service@127.0.0.1:$((base + 6))>
Call-ID: [call_id]
CSeq: 1 INVITE
Contact: sip:sipp@[local_ip]:[local_port]
Max-Forwards: 70
Content-Type: application/sdp
Content-Length: [len]

v=0
o=user1 53655765 2353687637 IN IP[local_ip_type] [local_ip]
s=-
c=IN IP[media_ip_type] [media_ip]
t=0 0
m=audio [media_port] RTP/AVP 8 101
a=rtpmap:8 PCMA/8000
a=rtpmap:101 telephone-event/8000
]]></send>
  <recv response="100" optional="true"/>
  <recv response="180" optional="true"/>
  <recv response="200" rtd="true"/>
$(in_dialog ACK 1 '')
XML
for key in 1 2 3 star pound 0; do
    printf '  <nop><action><exec play_pcap_audio="/usr/share/sip-tester/dtmf_2833_%s.pcap"/></action></nop>\n  <pause milliseconds="700"/>\n' "$key" >> uac.xml
done
cat >> uac.xml <<XML
$(in_dialog BYE 2 ' retrans="500"')
  <recv response="200" crlf="true"/>
</scenario>
XML
record sipp.pcap "udp and portrange $((base + 4))-$((base + 9))" || exit 1
sipp -sn uas -i 127.0.0.1 -p $((base + 6)) -mp $((base + 8)) -bg > /dev/null 2>&1
uas=$(pgrep -n -f "sipp -sn uas -i 127.0.0.1 -p $((base + 6))")
[ -n "$uas" ] && pids+=("$uas")
timeout 30 sipp -sf uac.xml -i 127.0.0.1 -p $((base + 4)) -mp $((base + 5)) -m 1 -timeout 25 -nostdin \
    "127.0.0.1:$((base + 6))" > sipp.out 2>&1
check "sipp: the call" "$?" "0"
sleep 0.3
stop_recording
"$scan" --format jsonl sipp.pcap > sipp.jsonl 2> sipp.err
check "sipp: the keys in the order played" \
    "$(python3 -c 'import json,sys; print("".join(r["key"] for r in map(json.loads, open(sys.argv[1])) if r["type"] == "press"))' sipp.jsonl)" \
    "123*#0"
check "sipp: the Call-ID of the presses" \
    "$(python3 -c 'import json,sys; print(len({r["call_id"] for r in map(json.loads, open(sys.argv[1])) if r["type"] == "press"} - {None}))' sipp.jsonl)" "1"

# --- live: tcpdump on a pipe, and --interface ---------------------------------
# A press of 150 ms, then 4 s of silence: its line must come within 1 s of
# the packet that ends it (taken generously: 2 s after the sender started,
# which covers ffmpeg's start), and while the sender still sends.
"$gen" --rate 8000 --tone-ms 150 --gap-ms 4000 "5" -o press.wav
stamp() { while IFS= read -r line; do printf '%s %s\n' "$(date +%s.%N)" "$line"; done; }
sender() {  # sender PORT: sends press.wav; prints when it started and when it stopped
    date +%s.%N
    ffmpeg -nostdin -hide_banner -loglevel error -re -i press.wav -c:a pcm_mulaw -f rtp "rtp://127.0.0.1:$1" > /dev/null
    date +%s.%N
}
live_check() {  # live_check NAME LINES_FILE SENDER_START SENDER_END
    local first
    first=$(grep -m1 ' 5 ' "$2" | cut -d' ' -f1)
    check "$1: a press line" "$([ -n "$first" ] && echo yes)" "yes"
    [ -n "$first" ] || return
    check "$1: the press within 1 s of its end" \
        "$(python3 -c "import sys; print(float(sys.argv[1]) - float(sys.argv[2]) < 0.15 + 1 + 0.85)" "$first" "$3")" "True"
    check "$1: the press while the call runs" \
        "$(python3 -c "import sys; print(float(sys.argv[2]) - float(sys.argv[1]) >= 2)" "$first" "$4")" "True"
}

{ tcpdump -i lo -U -n -w - "udp port $((base + 3))" 2> pipe.log & echo $! > pipe.pid; wait; } |
    "$scan" - 2>&1 | stamp > pipe.lines &
pids+=($!)
for _ in $(seq 50); do grep -q "listening on" pipe.log && break; sleep 0.1; done
times=($(sender $((base + 3))))
live_check "tcpdump -w - | karven-scan -" pipe.lines "${times[0]}" "${times[1]}"
kill -INT "$(cat pipe.pid)" 2>/dev/null

"$scan" --interface lo --filter "udp port $((base + 1))" 2>&1 | stamp > iface.lines &
pids+=($!)
sleep 1.5  # karven-scan opens the interface
times=($(sender $((base + 1))))
live_check "--interface lo" iface.lines "${times[0]}" "${times[1]}"
kill -INT "$(pgrep -n -f "karven-scan --interface lo --filter udp port $((base + 1))")" 2>/dev/null
wait "${pids[-1]}" 2>/dev/null
check "--interface lo: SIGINT ends it with the summary" "$(grep -c 'summary: .* 1 inband' iface.lines)" "1"

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
