#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Scans an archive of recordings for DTMF key presses on a Dask cluster.

    scan_archive_dask.py ARCHIVE -o RESULTS [--scheduler ADDRESS] [--workers N]

Every recording under the folder ARCHIVE (recursively) is scanned on a
worker by karven.scan, which reads it as karven-scan does.  For each one,
RESULTS/<its path under ARCHIVE>.jsonl receives what `karven-scan --format
jsonl` writes for it: its key presses, one JSON object a line (file,
channel, key, start_s, duration_ms), then a status record (file, status,
error), status being "ok", "truncated" (decoded as far as it goes; the
presses found are there) or "error" (not decoded: error says why).  Each
result is written whole under a temporary name and then renamed, so a result
file that exists is complete.

Without --scheduler a LocalCluster of --workers processes is started on this
machine.  With --scheduler tcp://HOST:8786 the scan runs on that cluster:
every worker needs the karven package installed and must see ARCHIVE at the
same path as this program (shared storage).  Results come back to this
program, which alone writes RESULTS.

Exit status: 0 when every recording was scanned whole; 1 when any could not
be read or was truncated (each named on stderr with the reason, as its
status record says; the others are still scanned); 2 for bad usage.
--skip-done skips the recordings whose result says "ok", so a second run
retries only the rest.
"""

import argparse
import fnmatch
import json
import logging
import os
import sys

import karven

PROGRAM = os.path.basename(sys.argv[0])
# What libsndfile reads; --pattern chooses others.
AUDIO = ["*.wav", "*.flac", "*.ogg", "*.oga", "*.opus", "*.mp3", "*.aiff", "*.aif", "*.aifc",
         "*.au", "*.snd", "*.caf", "*.w64", "*.rf64", "*.voc"]


def recordings(archive, patterns):
    """The recordings under archive, as paths that start with it, in sorted order."""
    found = []
    for folder, dirs, files in os.walk(archive, onerror=lambda e: fail(f"{e.filename}: {e.strerror}")):
        dirs.sort()
        found += [os.path.join(folder, f) for f in sorted(files)
                  if any(fnmatch.fnmatch(f.lower(), p) for p in patterns)]
    return found


def scan_one(path, settings):
    """Runs on a worker: (path, JSON lines, status, error or None)."""
    try:
        presses, status, error = karven.scan(path, **settings), "ok", None
    except karven.TruncatedError as e:
        presses, status, error = e.presses, "truncated", e.reason
    except OSError as e:  # ScanError, and the file system's errors
        presses, status, error = [], "error", getattr(e, "reason", None) or e.strerror or str(e)
    return path, [p.jsonl(path) for p in presses] + [karven.status_jsonl(path, status, error)], status, error


def done_before(target):
    """Whether a result exists and its status record says "ok"."""
    try:
        with open(target, encoding="utf-8", errors="surrogateescape") as f:
            last = f.read().splitlines()[-1:]
        return bool(last) and json.loads(last[0]).get("status") == "ok"
    except (OSError, ValueError):
        return False


def write_result(target, lines):
    os.makedirs(os.path.dirname(target), exist_ok=True)
    temporary = f"{target}.tmp{os.getpid()}"
    with open(temporary, "w", encoding="utf-8", errors="surrogateescape") as f:
        f.writelines(line + "\n" for line in lines)
    os.replace(temporary, target)


def fail(message, status=2):
    print(f"{PROGRAM}: {message}", file=sys.stderr)
    sys.exit(status)


def parse_args(argv):
    p = argparse.ArgumentParser(prog=PROGRAM, description=__doc__.split("\n\n")[0],
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("archive", help="the folder of recordings")
    p.add_argument("-o", "--output", required=True, help="the folder for the results")
    p.add_argument("--scheduler", metavar="ADDRESS",
                   help="a running Dask scheduler, e.g. tcp://10.0.0.5:8786 (default: a LocalCluster)")
    p.add_argument("--workers", type=int, default=min(os.cpu_count() or 1, 4), metavar="N",
                   help="worker processes of the LocalCluster (default: %(default)s)")
    p.add_argument("--pattern", action="append", metavar="GLOB",
                   help="file names to scan, e.g. '*.wav' (repeatable; default: the usual audio extensions)")
    p.add_argument("--skip-done", action="store_true", help="skip recordings whose result says \"ok\"")
    p.add_argument("--rule", choices=["confirmed", "raw"], default="confirmed",
                   help="how presses are found (default: %(default)s)")
    p.add_argument("--channel", default=None,
                   help="channel N (from 1) or 'each' (default: the mix of all channels)")
    args = p.parse_args(argv)
    if args.workers < 1:
        p.error(f"--workers: {args.workers} is not a positive number")
    if args.channel not in (None, "each"):
        try:
            args.channel = int(args.channel)
        except ValueError:
            p.error(f"--channel: '{args.channel}' is neither a channel number (from 1) nor 'each'")
    if not os.path.isdir(args.archive):
        p.error(f"{args.archive}: not a folder")
    return args


def main(argv=None):
    args = parse_args(argv)
    settings = {"rule": args.rule, "channel": args.channel}
    try:
        karven.Receiver(rule=args.rule)
    except (TypeError, ValueError) as e:
        fail(str(e))
    paths = recordings(args.archive, [p.lower() for p in args.pattern or AUDIO])

    def target(path):
        return os.path.join(args.output, os.path.relpath(path, args.archive) + ".jsonl")

    if args.skip_done:
        paths = [p for p in paths if not done_before(target(p))]
    if not paths:
        print(f"{PROGRAM}: nothing to scan under {args.archive}", file=sys.stderr)
        return 0

    from dask.distributed import Client, LocalCluster, as_completed

    if args.scheduler:
        client, cluster = Client(args.scheduler), None
    else:
        cluster = LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True,
                               dashboard_address=None, silence_logs=logging.WARNING)
        client = Client(cluster)
    status = 0
    try:
        # A bounded number of files in flight: an archive of millions is
        # not turned into millions of tasks at once.
        window = 8 * max(len(client.scheduler_info()["workers"]), 1)
        todo = enumerate(paths)
        running = as_completed()
        submitted = {}

        def submit():
            index, path = next(todo, (None, None))
            if path is not None:
                future = client.submit(scan_one, path, settings, key=f"karven-scan-{index}")
                submitted[future.key] = path
                running.add(future)

        for _ in range(window):
            submit()
        done = 0
        for future in running:
            try:
                path, lines, outcome, error = future.result()
            except Exception as e:  # the task itself failed, e.g. its worker died
                path, outcome, error = submitted[future.key], "error", f"not scanned: {e!r}"
                lines = [karven.status_jsonl(path, outcome, error)]
            del submitted[future.key]
            done += 1
            write_result(target(path), lines)
            if outcome != "ok":
                print(f"{PROGRAM}: {path}: {'warning: ' if outcome == 'truncated' else ''}{error}", file=sys.stderr)
                status = 1
            submit()
        print(f"{PROGRAM}: scanned {done} recording{'' if done == 1 else 's'} into {args.output}", file=sys.stderr)
    finally:
        client.close()
        if cluster is not None:
            cluster.close()
    return status


if __name__ == "__main__":
    sys.exit(main())
