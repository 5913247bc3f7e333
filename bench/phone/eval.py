#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Real-phone-channel figures: karven's confirmed and raw rules beside
spandsp's dtmf_rx and multimon-ng, on the corpora of bench/phone/corpus.sh.

    eval.py CORPUS KARVEN_CONFIRM_EVAL SPANDSP_KEYS [--out FILE.md] [--part tune|report|all]

Talk-off: false keys an hour on each corpus (kind, source, variant).  Keys:
keys lost and extra against the 600 sent (matched in order, as difflib
aligns the two strings).  The peers' results are kept in CORPUS/peers.json
(they do not change while karven is tuned); at most JOBS (6) processes.
"""
import argparse
import collections
import difflib
import json
import os
import re
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

JOBS = int(os.environ.get("JOBS", "6"))
SECONDS_PER_BYTE = 1 / 16000


def karven(prog, path):
    out = subprocess.run([prog, "detect", path], check=True, capture_output=True, text=True).stdout.split()
    return {"raw": "" if out[1] == "-" else out[1], "confirmed": "" if out[2] == "-" else out[2]}


def spandsp(prog, path):
    with open(path, "rb") as f:
        return subprocess.run([prog], stdin=f, check=True, capture_output=True, text=True).stdout.strip()


def multimon(path):
    sox = subprocess.Popen(["sox", "-t", "raw", "-e", "signed", "-b", "16", "-c", "1", "-r", "8000", path,
                            "-t", "raw", "-e", "signed", "-b", "16", "-r", "22050", "-"], stdout=subprocess.PIPE)
    out = subprocess.run(["multimon-ng", "-q", "-c", "-t", "raw", "-a", "DTMF", "-"], stdin=sox.stdout,
                         check=True, capture_output=True, text=True).stdout
    sox.wait()
    return "".join(re.findall(r"DTMF: (\S)", out))


def lost_extra(sent, got):
    matched = sum(b.size for b in difflib.SequenceMatcher(None, sent, got, autojunk=False).get_matching_blocks())
    return len(sent) - matched, len(got) - matched


# The codecs of the key corpora (bench/phone/corpus.sh's names), and the
# targets the confirmed rule is held to on them.
CODECS = {"dtxamr": "AMR-NB (sox, with DTX)", "amr": "AMR-NB", "gsm": "GSM 06.10", "ulaw_gsm_ulaw": "µ-law, GSM 06.10, µ-law",
          "g723.1": "G.723.1 6.3 kbit/s", "g726": "G.726 32 kbit/s", "g722": "G.722", "speex": "Speex narrowband",
          "opus": "Opus narrowband"}
TARGETS = {("amr12.2", "40"): "at most 6 lost", ("gsm", "50"): "at most 6 lost",
           ("ulaw_gsm_ulaw", "50"): "at most 6 lost", ("dtxamr12.2", "40"): "at most 6 lost", ("dtxamr12.2", "70"): "0 lost", ("amr7.4", "70"): "0 lost", ("g723.1", "70"): "0 lost",
           ("speex", "70"): "0 lost", ("opus8", "70"): "0 lost", ("opus12", "70"): "0 lost",
           ("g726", "70"): "0 lost", ("g722", "70"): "0 lost"}
DETECTORS = ["confirmed", "raw", "spandsp", "multimon-ng"]
HEAD = "karven confirmed | karven raw | spandsp | multimon-ng"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("corpus")
    ap.add_argument("karven")
    ap.add_argument("spandsp")
    ap.add_argument("--out")
    ap.add_argument("--part", default="all", choices=["tune", "report", "all"])
    a = ap.parse_args()
    talk, keys = [], []
    for part in ("tune", "report"):
        if a.part in (part, "all"):
            d = os.path.join(a.corpus, "talkoff", part)
            talk += [(part, os.path.join(d, f)) for f in sorted(os.listdir(d)) if f.endswith(".raw")]
    kd = os.path.join(a.corpus, "keys")
    keys = [os.path.join(kd, f) for f in sorted(os.listdir(kd)) if f.endswith(".raw") and not f.startswith("clean_")]
    files = [p for _, p in talk] + keys

    cache_path = os.path.join(a.corpus, "peers.json")
    cache = json.load(open(cache_path)) if os.path.exists(cache_path) else {}

    def run(path):
        r = karven(a.karven, path)
        stamp = str(os.stat(path).st_mtime_ns)
        c = cache.get(path)
        if not c or c["stamp"] != stamp:
            c = {"stamp": stamp, "spandsp": spandsp(a.spandsp, path), "multimon-ng": multimon(path)}
        r.update({"spandsp": c["spandsp"], "multimon-ng": c["multimon-ng"]})
        return path, r, c

    results = {}
    with ThreadPoolExecutor(JOBS) as pool:
        for path, r, c in pool.map(run, files):
            results[path] = r
            cache[path] = c
    json.dump(cache, open(cache_path, "w"), indent=0)

    lines = []
    # Talk-off by part, kind and variant, and by source.
    lines.append("### Talk-off: false keys an hour\n")
    lines.append("| part | corpus | variant | hours | " + HEAD + " |")
    lines.append("|---|---|---|---:|---:|---:|---:|---:|")
    groups = collections.OrderedDict()
    worst = collections.defaultdict(float)
    for part, path in talk:
        name = os.path.basename(path)[:-4]
        m = re.match(r"(speech|music)_(.+)_([a-z0-9-]+)$", name)
        kind, source, variant = m.groups()
        hours = os.path.getsize(path) * SECONDS_PER_BYTE / 3600
        g = groups.setdefault((part, kind, variant), [0.0] + [0] * 4)
        g[0] += hours
        for i, det in enumerate(DETECTORS):
            g[1 + i] += len(results[path][det])
        rate = len(results[path]["confirmed"]) / hours if hours else 0
        worst[(part, kind)] = max(worst[(part, kind)], rate)
    for (part, kind, variant), g in groups.items():
        lines.append(f"| {part.upper()} | {kind} | {variant} | {g[0]:.2f} | " +
                     " | ".join(f"{n / g[0]:.2f} ({n})" for n in g[1:]) + " |")
    lines.append("")
    lines.append("Worst single source (karven confirmed, false keys an hour): " +
                 ", ".join(f"{p.upper()} {k} {v:.1f}" for (p, k), v in sorted(worst.items())) + ".\n")
    # Keys: one table for the codecs, one for offsets and hum, one for maskers.
    def cells(path):
        sent = open(path[:-4] + ".keys").read().strip()
        return " | ".join("%d / %d" % lost_extra(sent, results[path][det]) for det in DETECTORS)

    by_name = {os.path.basename(p)[:-4]: p for p in keys}
    lines.append("### Keys through codecs: lost / extra of 600\n")
    lines.append("| codec | tone / pause | level | target | " + HEAD + " |")
    lines.append("|---|---|---|---|---:|---:|---:|---:|")
    for name, path in by_name.items():
        m = re.match(r"(.+?)_([0-9]+)(?:_(-[0-9]+))?$", name)
        codec = m and next((c for c in CODECS if m.group(1).startswith(c)), None)
        if not codec:
            continue
        chain, tone, level = m.groups()
        rate = chain[len(codec):]
        label = CODECS[codec] + (f" {rate} kbit/s" if rate else "")
        target = "" if level else TARGETS.get((chain, tone), "")
        lines.append(f"| {label} | {tone} / {tone} ms | {level or -10} dBm0 | {target} | {cells(path)} |")
    lines.append("")
    lines.append("### Keys on a DC offset or mains hum (70 / 70 ms): lost / extra of 600\n")
    lines.append("| under the keys | keys' level | target | " + HEAD + " |")
    lines.append("|---|---|---|---:|---:|---:|---:|")
    for name, path in by_name.items():
        m = re.match(r"(dc|hum)([0-9]+)_(-[0-9]+)$", name)
        if m:
            what = f"DC offset {m.group(2)} % of full scale" if m.group(1) == "dc" else \
                f"{m.group(2)} Hz hum at -20 dBm0"
            lines.append(f"| {what} | {m.group(3)} dBm0 | 0 lost | {cells(path)} |")
    lines.append("")
    lines.append("### Talk-down: keys (70 / 70 ms, -10 dBm0 a tone) under speech or music: lost / extra of 600\n")
    lines.append("| part | masker | below one tone | target | " + HEAD + " |")
    lines.append("|---|---|---|---|---:|---:|---:|---:|")
    maskers = [(re.match(r"(speech|music)(-tune)?_([0-9]+)$", n), p) for n, p in by_name.items()]
    for m, path in sorted(((m, p) for m, p in maskers if m),
                          key=lambda mp: (not mp[0].group(2), mp[0].group(1), int(mp[0].group(3)))):
        target = {"10": "at most 1 lost", "6": "at most 6 lost"}.get(m.group(3), "")
        part = "TUNE" if m.group(2) else "REPORT"
        lines.append(f"| {part} | {m.group(1)} | {m.group(3)} dB | {target} | {cells(path)} |")
    text = "\n".join(lines) + "\n"
    if a.out:
        open(a.out, "w").write(text)
    sys.stdout.write(text)


if __name__ == "__main__":
    main()
