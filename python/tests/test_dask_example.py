# SPDX-License-Identifier: MIT
# examples/python/scan_archive_dask.py on a LocalCluster of worker processes:
# every recording's keys in its result, the same lines as karven-scan writes.
import json
import random
import subprocess
import sys

import pytest

EXAMPLE = ["examples", "python", "scan_archive_dask.py"]
KEYS = "0123456789*#ABCD"


@pytest.fixture(scope="module")
def archive(gen, tmp_path_factory):
    """20 recordings in two folders and three formats, each with its own keys."""
    seed = random.randrange(1 << 30)
    print(f"archive keys from seed {seed}")
    rng = random.Random(seed)
    root = tmp_path_factory.mktemp("archive")
    (root / "day2").mkdir()
    expected = {}
    for i in range(20):
        keys = "".join(rng.choice(KEYS) for _ in range(rng.randint(1, 8)))
        rel = f"{'day2/' if i % 3 == 0 else ''}call{i:02d}.{('wav', 'flac', 'au')[i % 3]}"
        made = gen(keys, f"archive-{i}.{rel.rsplit('.', 1)[1]}", "--noise", "-45", "--seed", str(i))
        (root / rel).write_bytes(made.read_bytes())
        expected[rel] = keys
    (root / "notes.txt").write_text("not a recording\n")
    return root, expected


def run(root_dir, *args):
    return subprocess.run([sys.executable, str(root_dir.joinpath(*EXAMPLE)), *map(str, args)],
                          capture_output=True, text=True, timeout=300)


def result(out, rel):
    """The keys of a result and its status record."""
    records = [json.loads(line) for line in (out / f"{rel}.jsonl").read_text().splitlines()]
    return "".join(r["key"] for r in records[:-1]), records[-1]


def result_keys(out, rel):
    keys, status = result(out, rel)
    assert status == {"type": "status", "file": status["file"], "status": "ok", "error": None}, rel
    return keys


def test_local_cluster_scans_every_recording(root, archive, karven_scan, tmp_path):
    folder, expected = archive
    (folder / "broken.wav").write_text("not audio\n")
    out = tmp_path / "results"
    try:
        done = run(root, folder, "-o", out, "--workers", 2)
        # A second run retries what did not succeed, and only that.
        again = run(root, folder, "-o", out, "--skip-done")
    finally:
        (folder / "broken.wav").unlink()
    assert done.returncode == 1, done.stderr
    assert f"scan_archive_dask.py: {folder}/broken.wav: Format not recognised." in done.stderr
    assert "scanned 21 recordings" in done.stderr
    assert again.returncode == 1 and "scanned 1 recording into" in again.stderr, again.stderr
    for rel, keys in expected.items():
        assert result_keys(out, rel) == keys, rel
    assert sorted(p.relative_to(out).as_posix() for p in out.rglob("*") if p.is_file()) == \
        sorted([f"{rel}.jsonl" for rel in expected] + ["broken.wav.jsonl"])
    assert result(out, "broken.wav") == ("", {"type": "status", "file": f"{folder}/broken.wav", "status": "error",
                                              "error": "Format not recognised."})
    # Byte for byte what karven-scan writes for the same files.
    for rel in ("day2/call00.wav", "call01.flac"):
        cli = subprocess.run([str(karven_scan), "--format", "jsonl", str(folder / rel)],
                             capture_output=True, text=True, check=True).stdout
        assert (out / f"{rel}.jsonl").read_text() == cli, rel


def test_a_running_scheduler(root, archive, tmp_path):
    from dask.distributed import LocalCluster
    folder, expected = archive
    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None) as cluster:
        done = run(root, folder, "-o", tmp_path, "--scheduler", cluster.scheduler_address, "--rule", "raw")
    assert done.returncode == 0, done.stderr
    for rel, keys in expected.items():
        assert result_keys(tmp_path, rel) == keys, rel


@pytest.mark.parametrize("args, message", [
    (["--workers", "0"], "--workers: 0 is not a positive number"),
    (["--channel", "left"], "--channel: 'left' is neither"),
    (["--rule", "loose"], "invalid choice: 'loose'"),
])
def test_bad_usage(root, archive, tmp_path, args, message):
    folder, _ = archive
    done = run(root, folder, "-o", tmp_path, *args)
    assert done.returncode == 2 and message in done.stderr


def test_not_a_folder(root, tmp_path):
    done = run(root, tmp_path / "nowhere", "-o", tmp_path / "out")
    assert done.returncode == 2 and "nowhere: not a folder" in done.stderr
