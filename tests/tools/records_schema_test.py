#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Every jsonl record karven-scan writes against docs/karven-scan-records.schema.json:
presses and blocks of audio files (mix and each channel), status records of
good, truncated and missing inputs, and the streams, presses (in-band,
telephone-events, SIP INFO) and summaries of the captures in the capture fuzz
corpus (their two-byte prefix taken off).  Each record must match exactly one
of the schema's kinds; the kinds seen must be all of them.
    records_schema_test.py KARVEN_SCAN KARVEN_GEN SOURCE_DIR"""
import json
import os
import subprocess
import sys
import tempfile

try:
    import jsonschema
except ImportError:
    print("records_schema_test: python3-jsonschema is not installed: skipped")
    sys.exit(77)


def main():
    scan, gen, src = sys.argv[1:4]
    schema = json.load(open(os.path.join(src, "docs", "karven-scan-records.schema.json")))
    jsonschema.Draft202012Validator.check_schema(schema)
    validator = jsonschema.Draft202012Validator(schema)
    # One validator a kind, to tell which kinds a record matches.
    base = {k: v for k, v in schema.items() if k != "oneOf"}
    kinds = {name: jsonschema.Draft202012Validator({**base, "$ref": f"#/$defs/{name}"})
             for name in ("press", "capture_press", "sip_info_press", "block", "status", "stream", "summary")}
    seen, failed, records = set(), 0, 0
    with tempfile.TemporaryDirectory() as tmp:
        wav = os.path.join(tmp, "keys.wav")
        subprocess.run([gen, "159#", "--channels", "2", "-o", wav], check=True)
        cut = os.path.join(tmp, "cut.wav")
        with open(wav, "rb") as f, open(cut, "wb") as g:
            g.write(f.read()[:3000])
        runs = [[wav], ["--channel", "each", wav], ["--blocks", wav], [cut], [os.path.join(tmp, "missing.wav")]]
        corpus = os.path.join(src, "fuzz", "corpus", "capture_input")
        for name in sorted(os.listdir(corpus)):
            with open(os.path.join(corpus, name), "rb") as f:
                data = f.read()
            path = os.path.join(tmp, name + (".pcap.gz" if data[1:2] == b"\x01" else ".pcap"))
            with open(path, "wb") as g:
                g.write(data[2:])
            runs.append(["--event-pt", str(data[0] & 0x7F)] if data[0] else [])
            runs[-1].append(path)
        for args in runs:
            out = subprocess.run([scan, "--format", "jsonl", *args], capture_output=True, text=True).stdout
            for line in out.splitlines():
                records += 1
                record = json.loads(line)
                errors = list(validator.iter_errors(record))
                matched = [k for k, v in kinds.items() if v.is_valid(record)]
                if errors or len(matched) != 1:
                    failed += 1
                    print(f"FAIL {' '.join(args)}: {line}\n  {errors[0].message if errors else matched}")
                seen.update(matched)
    missing = set(kinds) - seen
    if missing:
        failed += 1
        print(f"FAIL no record of these kinds was written: {sorted(missing)}")
    print(f"records_schema_test: {records} records")
    print(f"{records - failed if failed <= records else 0} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
