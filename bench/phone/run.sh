#!/bin/bash
# SPDX-License-Identifier: MIT
# The real-phone-channel figures: builds karven-confirm-eval and the spandsp
# probe, makes the corpora (bench/phone/corpus.sh, in build-phone/corpus:
# made once, about ten minutes), and writes the section "Real phone
# channels" of docs/datasheet.md (from its heading to the end of the file,
# which bench/datasheet/run.sh leaves for it) from bench/phone/eval.py's
# output.  At most JOBS (6) processes.
#   bench/phone/run.sh [--part tune|report|all]
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
scripts/deps phone build tools
build=$root/build-phone
scripts/configure "$build" -DCMAKE_BUILD_TYPE=Release -DKARVEN_BUILD_TESTS=OFF -DKARVEN_BUILD_TOOLS=ON >/dev/null
cmake --build "$build" --target karven-confirm-eval karven-gen -j"${JOBS:-6}" >/dev/null
cc -O2 -o "$build/spandsp_keys" bench/phone/spandsp_keys.c -lspandsp
bench/phone/corpus.sh "$build/corpus" "$build/tools/karven-gen" >&2
heading="## Real phone channels"
sheet=docs/datasheet.md
{
    # What comes before the section, as bench/datasheet/run.sh wrote it.
    awk -v h="$heading" '$0 == h { exit } { print }' "$sheet"
    echo "$heading"
    echo
    echo "Written by \`bench/phone/run.sh\` (which \`bench/datasheet/run.sh\` runs); do not edit. karven's"
    echo "confirmed and raw rules beside spandsp and multimon-ng on recorded speech and music and on keys"
    echo "through real codecs. Corpora made by \`bench/phone/corpus.sh\`:"
    echo "recorded speech (hedgewars' voice packs, ktuberling's and klettres' words and letters in many languages),"
    echo "one file a voice or language, every other one (sorted) in the TUNE part and the rest in the REPORT part,"
    echo "and Asterisk's telephone prompts, one file a voice (English, Canadian French and both Italian voices in"
    echo "TUNE; Mexican Spanish, Russian, French (Armelle) and Colombian Spanish in REPORT); music: wesnoth's"
    echo "soundtrack (TUNE), warzone2100's, hedgewars' and extremetuxracer's (REPORT), and Asterisk's music on"
    echo "hold (every other track in TUNE)."
    echo "Variants: plain at -15 and -25 dBm0 (RMS of the whole file), MP3 (16 kbit/s, 11025 Hz) and telephone"
    echo "band (300-3400 Hz) with G.711 µ-law, both at -15 dBm0. Keys: 600 (all 16, in a seeded order) from"
    echo "karven-gen at -10 dBm0 a tone unless a level is given; the talk-down maskers are the speech and music"
    echo "of the part named, an equal stretch of each source (RMS of the whole bed against one tone). AMR-NB"
    echo "with DTX: sox's encoder, whose no-data frames cut into some tones."
    echo "The confirmed rule was tuned on the TUNE part of the talk-off corpora only; the key corpora are not"
    echo "split. spandsp: dtmf_rx, default parameters; multimon-ng: \`-a DTMF\` at 22050 Hz. Counts in brackets."
    echo
    python3 bench/phone/eval.py "$build/corpus" "$build/bench/karven-confirm-eval" "$build/spandsp_keys" "$@"
} > "$sheet.tmp"
mv "$sheet.tmp" "$sheet"
echo "phone: wrote the section \"${heading#\#\# }\" of $sheet"
