# SPDX-License-Identifier: MIT
# karven.scan and karven.scan_many: the same presses as karven-scan on the
# same files, and the CLI tests' bad files refused with the right exception.
import io
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import threading
import warnings
from pathlib import Path

import pytest

import karven


def keys(presses):
    return "".join(p.key for p in presses)


@pytest.fixture(scope="module")
def files(gen, tmp_path_factory):
    """A few recordings in several formats, rates and layouts."""
    folder = tmp_path_factory.mktemp("files")
    made = {
        "a.wav": gen("123", "a.wav"),
        "b.wav": gen("789", "b.wav"),
        "noisy.flac": gen("0#5*", "noisy.flac", "--noise", "-35", "--seed", "9"),
        "44k.wav": gen("4567", "44k.wav", "--rate", "44100", "--encoding", "float"),
        "quiet.aiff": gen("2580", "quiet.aiff", "--level", "-24", "--rate", "16000"),
        "ulaw.wav": gen("ABCD", "ulaw.wav", "--encoding", "ulaw"),
        "twisted.wav": gen("147", "twisted.wav", "--twist", "6"),
    }
    stereo = folder / "ab.wav"
    subprocess.run(["sox", "-M", str(made["a.wav"]), str(made["b.wav"]), str(stereo)], check=True)
    made["ab.wav"] = stereo
    return made


def karven_scan_jsonl(program, path, *options):
    out = subprocess.run([str(program), "--format", "jsonl", *options, str(path)], check=True,
                         capture_output=True, text=True).stdout
    # The presses, without the status record that closes each input.
    return [r for r in map(json.loads, out.splitlines()) if "status" not in r]


def as_jsonl(presses, path):
    # karven-scan's jsonl figures: start_s to 4 decimals, duration_ms to 1.
    return [{"type": "press", "file": str(path), "channel": p.channel, "key": p.key,
             "start_s": float(f"{p.start_s:.4f}"), "duration_ms": float(f"{p.duration_ms:.1f}")}
            for p in presses]


def cli_options(settings):
    names = {"rule": "--rule", "min_blocks": "--min-blocks", "gap_blocks": "--gap-blocks",
             "gain_db": "--gain", "channel": "--channel", "threshold_dbm0": "--threshold",
             "twist_db": "--twist", "reverse_twist_db": "--reverse-twist", "min_tone_ms": "--min-tone",
             "min_pause_ms": "--min-pause", "resample": "--resample"}
    return [a for k, v in settings.items() for a in (names[k], str(v))]


@pytest.mark.parametrize("name, settings, expected", [
    ("a.wav", {}, "123"),
    ("noisy.flac", {}, "0#5*"),
    ("44k.wav", {}, "4567"),
    ("quiet.aiff", {}, "2580"),
    ("ulaw.wav", {}, "ABCD"),
    ("ab.wav", {"channel": 1}, "123"),
    ("ab.wav", {"channel": 2}, "789"),
    ("ab.wav", {"channel": "each"}, "123789"),
    ("a.wav", {"gain_db": -12}, "123"),
    ("a.wav", {"min_blocks": 8}, ""),
    ("a.wav", {"rule": "raw"}, "123"),
    ("noisy.flac", {"rule": "raw", "gap_blocks": 1}, "0#5*"),
    ("quiet.aiff", {"threshold_dbm0": -20}, ""),
    ("quiet.aiff", {"threshold_dbm0": -30}, "2580"),
    ("a.wav", {"min_tone_ms": 80}, ""),
    ("twisted.wav", {"twist_db": 8}, "147"),
    ("twisted.wav", {"twist_db": 3}, ""),
    ("a.wav", {"reverse_twist_db": 3, "min_pause_ms": 30}, "123"),
    ("44k.wav", {"resample": "fast"}, "4567"),
])
def test_same_presses_as_karven_scan(files, karven_scan, name, settings, expected):
    path = files[name]
    presses = karven.scan(path, **settings)
    assert keys(presses) == expected
    assert as_jsonl(presses, path) == karven_scan_jsonl(karven_scan, path, *cli_options(settings))


def test_channel_each_labels_the_presses(files):
    presses = karven.scan(files["ab.wav"], channel="each")
    assert [(p.key, p.channel) for p in presses] == [("1", 1), ("2", 1), ("3", 1),
                                                      ("7", 2), ("8", 2), ("9", 2)]
    # The mix holds two keys at once, four tones: only the raw rule takes
    # anything from it, and labels it as the mix.
    assert {p.channel for p in karven.scan(files["ab.wav"], rule="raw")} == {None}


def test_bundled_example(root):
    assert keys(karven.scan(root / "examples" / "call.wav")) == "55512340987"


class BytesPath(os.PathLike):
    def __init__(self, path):
        self.path = os.fsencode(path)

    def __fspath__(self):
        return self.path


def test_paths_bytes_and_file_objects(files):
    path = files["44k.wav"]
    expected = karven.scan(str(path))
    assert keys(expected) == "4567"
    data = path.read_bytes()

    class Upload:  # an HTTP framework's upload: a stream and the client's file name
        filename = "upload.wav"

        def __init__(self):
            self.stream = io.BytesIO(data)

        def read(self, n=-1):
            return self.stream.read(n)

    with open(path, "rb") as f:
        sources = {"Path": Path(path), "os.PathLike of bytes": BytesPath(path), "bytes": data,
                   "bytearray": bytearray(data), "memoryview": memoryview(data), "io.BytesIO": io.BytesIO(data),
                   "open file": f, "upload": Upload()}
        for kind, source in sources.items():
            assert karven.scan(source) == expected, kind
        assert karven.scan(io.BytesIO(files["ab.wav"].read_bytes()), channel="each") == karven.scan(
            files["ab.wav"], channel="each")


def test_devices_and_endless_pipes_refused_at_once():
    # As karven-scan: bytes that begin no container on a device or pipe are
    # refused before anything is spooled (/dev/zero once filled 1 GiB first).
    with pytest.raises(karven.ScanError) as e:
        karven.scan("/dev/zero")
    assert e.value.reason.startswith("Format not recognised (on a pipe: WAV,")


@pytest.mark.skipif(shutil.which("ffmpeg") is None, reason="no ffmpeg to make the files")
def test_what_ffmpeg_reads(files, tmp_path):
    # karven-scan's second reader: M4A, a video's audio, from a path and as bytes.
    made = {}
    for name, args in (("a.m4a", ["-c:a", "aac"]), ("video.mp4", ["-c:v", "mpeg4", "-c:a", "aac", "-shortest"])):
        video = ["-f", "lavfi", "-i", "color=black:s=64x64"] if name.endswith("mp4") else []
        made[name] = tmp_path / name
        subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", *video, "-i", str(files["a.wav"]), *args,
                        str(made[name])], check=True)
    for name, path in made.items():
        assert keys(karven.scan(path)) == "123", name
        assert keys(karven.scan(path.read_bytes())) == "123", name


def test_bytes_and_file_objects_refused_by_name(bad):
    cut = (bad / "cut.wav").read_bytes()
    with pytest.raises(karven.TruncatedError) as e:
        karven.scan(cut)
    assert (e.value.path, keys(e.value.presses)) == ("<bytes>", "1234")
    with pytest.raises(karven.ScanError) as e:
        karven.scan(io.BytesIO(b"hello, world"))
    assert (e.value.path, e.value.reason) == ("<BytesIO>", "Format not recognised.")
    with open(bad / "text.wav", "rb") as f, pytest.raises(karven.ScanError, match="text.wav: Format not recognised"):
        karven.scan(f)
    with open(bad / "text.wav") as f, pytest.raises(TypeError, match="binary mode"):
        karven.scan(f)
    with pytest.raises(TypeError, match="not int"):
        karven.scan(3)


def test_named_pipe_is_read_to_its_end(files, tmp_path):
    fifo = tmp_path / "fifo.wav"
    os.mkfifo(fifo)
    writer = threading.Thread(target=lambda: fifo.write_bytes(files["a.wav"].read_bytes()))
    writer.start()
    assert keys(karven.scan(fifo)) == "123"
    writer.join()


@pytest.fixture(scope="module")
def bad(gen, tmp_path_factory):
    """The bad files of the command-line tests, made the same way."""
    d = tmp_path_factory.mktemp("bad")
    good = gen("123", "good.wav").read_bytes()
    (d / "good.wav").write_bytes(good)
    (d / "empty.wav").write_bytes(b"")
    (d / "text.wav").write_text("not audio\n")
    (d / "dir").mkdir()

    def patched(name, at, data):
        b = bytearray(good)
        b[at:at + len(data)] = data
        (d / name).write_bytes(bytes(b))

    patched("garbled.wav", 20, b"\xff" * 16)
    patched("nochannels.wav", 22, b"\0\0")
    (d / "halfheader.wav").write_bytes(good[:30])
    (d / "mpegish.wav").write_bytes(b"\xff\xff\0\0\0\0\xff\0\0\0\0\0")
    (d / "capture.pcap").write_bytes(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 1))
    for ext in ("wav", "aiff", "au", "flac"):
        whole = gen("123456", f"t.{ext}").read_bytes()
        (d / f"cut.{ext}").write_bytes(whole[: len(whole) * 2 // 3])
    s24 = gen("123456", "s24.wav", "--encoding", "pcm24", "--channels", "2").read_bytes()
    data_at = s24.index(b"data") + 8
    (d / "midframe.wav").write_bytes(s24[: data_at + 6 * 5000 + 1])
    claims = bytearray(gen("123456", "t2.wav").read_bytes())
    at = claims.index(b"data") + 4
    claims[at:at + 4] = b"\0\0\0\x40"
    (d / "claims1g.wav").write_bytes(bytes(claims))
    return d


@pytest.mark.parametrize("name, error, reason", [
    ("missing.wav", FileNotFoundError, "No such file or directory"),
    ("dir", IsADirectoryError, "Is a directory"),
    ("empty.wav", karven.ScanError, "empty file"),
    ("text.wav", karven.ScanError, "Format not recognised."),
    ("garbled.wav", karven.ScanError, "Error in WAV/W64/RF64 file. Malformed 'fmt ' chunk."),
    ("nochannels.wav", karven.ScanError, "Channel count is zero."),
    ("halfheader.wav", karven.ScanError, "Error in WAV file. No 'data' chunk marker."),
    ("mpegish.wav", karven.ScanError, "Format not recognised."),
    ("capture.pcap", karven.ScanError,
     "a packet capture: karven-scan reads the RTP streams of captures, karven.scan audio files"),
])
def test_bad_files_raise(bad, name, error, reason, capfd):
    path = str(bad / name)
    with pytest.raises(error) as e:
        karven.scan(path)
    assert type(e.value) is error
    assert isinstance(e.value, OSError)
    if error is karven.ScanError:
        assert (e.value.path, e.value.reason) == (path, reason)
        assert str(e.value) == f"{path}: {reason}"
    else:
        assert e.value.filename == path and e.value.strerror == reason
    # Only the exception: no notes from the decoders on stderr.
    assert capfd.readouterr().err == ""


@pytest.mark.parametrize("name, found", [
    ("cut.wav", "1234"), ("cut.aiff", "1234"), ("cut.au", "1234"), ("cut.flac", None),
    ("midframe.wav", "12345"), ("claims1g.wav", "123456"),
])
def test_truncated_files_raise_with_what_was_found(bad, name, found):
    path = str(bad / name)
    with pytest.raises(karven.TruncatedError) as e:
        karven.scan(path)
    assert (e.value.path, e.value.reason) == (path, "truncated; decoded what is there")
    if found is not None:  # where a FLAC file is cut decides what is left
        assert keys(e.value.presses) == found


def test_unreadable_file(tmp_path):
    locked = tmp_path / "locked.wav"
    locked.write_text("data")
    locked.chmod(0)
    if os.geteuid() != 0:
        with pytest.raises(PermissionError):
            karven.scan(locked)
        return
    # Root reads it anyway: try it as an unprivileged user.
    setpriv = shutil.which("setpriv")
    probe = "import karven, sys\ntry: karven.scan(sys.argv[1])\nexcept PermissionError as e: print(e)"
    tmp_path.chmod(0o711)
    if setpriv is None:
        pytest.skip("running as root without setpriv")
    run = subprocess.run([setpriv, "--reuid=65534", "--regid=65534", "--clear-groups", os.sys.executable,
                          "-c", probe, str(locked)], capture_output=True, text=True)
    if run.returncode != 0 and "karven" in run.stderr and "No module" in run.stderr:
        pytest.skip("the package is not readable by an unprivileged user here")
    assert run.stdout.strip() == f"[Errno 13] Permission denied: '{locked}'", run.stderr


@pytest.mark.parametrize("settings, error, message", [
    ({"channel": 0}, ValueError, "channel=0 is neither"),
    ({"channel": "left"}, ValueError, "channel='left' is neither"),
    ({"gain_db": 200}, ValueError, "gain_db=200 is not a level"),
    ({"gain_db": "loud"}, TypeError, "gain_db must be a number"),
    ({"min_blocks": 0}, ValueError, "min_blocks=0 out of range"),
    ({"rule": "none"}, ValueError, "rule='none'"),
    ({"resample": "best"}, ValueError, "resample='best' is not 'live', 'hq' or 'min-delay'"),
    ({"rule": "raw", "min_tone_ms": 80}, ValueError, "min_tone_ms applies only to rule='confirmed'"),
])
def test_bad_settings_are_the_callers_error(files, settings, error, message):
    with pytest.raises(error) as e:
        karven.scan(files["a.wav"], **settings)
    assert message in str(e.value)


@pytest.mark.parametrize("options, expected", [
    (["--level", "3", "--encoding", "float"], r"\d+ samples clipped to 8 bits \(try a lower gain_db\)$"),
    (["--rate", "3000"], "at 3000 Hz, tones from 1500 Hz up alias onto lower ones"),
    ([], None),
])
def test_what_karven_scan_warns_about_is_a_warning(gen, options, expected, recwarn):
    path = gen("5", f"warn{len(options)}.wav", *options)
    assert keys(karven.scan(path)) == "5"
    found = [str(w.message) for w in recwarn if issubclass(w.category, karven.ScanWarning)]
    if expected is None:
        assert found == []
    else:
        assert len(found) == 1 and found[0].startswith(f"{path}: ")
        assert re.search(expected, found[0]), found[0]


def test_a_warning_names_a_file_whose_name_is_not_utf8(gen, recwarn):
    # The name holds a surrogate (os.fsdecode of the 0xFF byte), which has
    # no UTF-8 form: the warning is still made, naming the file as given.
    path = os.fsencode(gen("5", "hotname.wav", "--level", "3", "--encoding", "float"))
    odd = path.replace(b"hotname.wav", b"hot\xffname.wav")
    os.rename(path, odd)
    assert keys(karven.scan(os.fsdecode(odd))) == "5"  # a path in bytes is given decoded: bytes are audio
    found = [str(w.message) for w in recwarn if issubclass(w.category, karven.ScanWarning)]
    assert len(found) == 1 and found[0].startswith(os.fsdecode(odd) + ": ") and "clipped" in found[0]


def test_warnings_can_be_errors(gen):
    path = gen("5", "hot.wav", "--level", "3", "--encoding", "float")
    with warnings.catch_warnings():
        warnings.simplefilter("error", karven.ScanWarning)
        with pytest.raises(karven.ScanWarning, match="clipped"):
            karven.scan(path)


def test_a_channel_the_file_lacks(files):
    with pytest.raises(karven.ScanError) as e:
        karven.scan(files["ab.wav"], channel=3)
    assert e.value.reason == "has 2 channels, no channel 3"


@pytest.mark.parametrize("pool", ["thread", "process"])
def test_scan_many_equals_scan_one_by_one(files, pool):
    paths = [files[n] for n in sorted(files)] * 3
    expected = [karven.scan(p) for p in paths]
    assert karven.scan_many(paths, workers=4, pool=pool) == expected
    assert karven.scan_many(paths, pool=pool, rule="raw") == [karven.scan(p, rule="raw") for p in paths]


def test_scan_many_errors(files, bad):
    paths = [files["a.wav"], bad / "text.wav", bad / "cut.wav", files["b.wav"]]
    got = karven.scan_many(paths, workers=2, errors="return")
    assert keys(got[0]) == "123" and keys(got[3]) == "789"
    assert type(got[1]) is karven.ScanError and type(got[2]) is karven.TruncatedError
    with pytest.raises(karven.ScanError, match="text.wav: Format not recognised"):
        karven.scan_many(paths, workers=2)
    # Errors survive the trip back from a worker process.
    got = karven.scan_many(paths, workers=2, pool="process", errors="return")
    assert (type(got[1]), got[1].reason) == (karven.ScanError, "Format not recognised.")
    assert keys(got[2].presses) == "1234"
    assert karven.scan_many([]) == []


@pytest.mark.parametrize("kwargs, message", [
    ({"pool": "cluster"}, "pool='cluster'"),
    ({"errors": "ignore"}, "errors='ignore'"),
    ({"workers": 0}, "workers=0"),
    ({"min_blocks": 0}, "min_blocks=0 out of range"),
])
def test_scan_many_bad_arguments(files, kwargs, message):
    with pytest.raises(ValueError, match=message):
        karven.scan_many([files["a.wav"]], **kwargs)


def test_scan_many_refuses_one_path(files):
    # A string would be taken letter by letter, each letter a file name.
    for one in (str(files["a.wav"]), files["a.wav"], os.fsencode(files["a.wav"])):
        with pytest.raises(TypeError, match="one path, not a list"):
            karven.scan_many(one)


@pytest.mark.parametrize("name", ["good.wav", "text.wav", "cut.wav", "nochannels.wav"])
def test_status_records_as_karven_scan_writes_them(bad, karven_scan, name):
    path = str(bad / name)
    try:
        karven.scan(path)
        record = karven.status_jsonl(path, "ok")
    except karven.TruncatedError as e:
        record = karven.status_jsonl(path, "truncated", e.reason)
    except karven.ScanError as e:
        record = karven.status_jsonl(path, "error", e.reason)
    cli = subprocess.run([str(karven_scan), "--format", "jsonl", path], capture_output=True, text=True)
    assert cli.stdout.splitlines()[-1] == record


def test_scanning_loads_no_numpy(root):
    # NumPy takes longer to import than a short file takes to scan: a
    # program that feeds no arrays must not wait for it.
    code = ("import sys, karven; karven.scan(sys.argv[1]); karven.Receiver().feed(b'\\0' * 160); "
            "print(sorted(m for m in ('numpy',) if m in sys.modules))")
    out = subprocess.run([sys.executable, "-c", code, str(root / "examples" / "call.wav")], capture_output=True, text=True, check=True)
    assert out.stdout.strip() == "[]", out.stdout + out.stderr
