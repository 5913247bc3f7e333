# SPDX-License-Identifier: MIT
"""DTMF (telephone keypad) key presses in audio: NumPy buffers in, presses out.

    >>> import numpy as np, karven
    >>> rx = karven.Receiver()
    >>> presses = rx.feed(np.zeros(160, np.int16)) + rx.flush()
    >>> karven.scan("examples/call.wav")[0]   # a file, read as karven-scan reads it
    Press(key='5', start_s=0.0, duration_ms=69.875, channel=None)

A :class:`Receiver` decodes one stream at its own rate (8000 samples a
second unless ``rate=`` says otherwise; other rates are resampled to 8000
inside, by libsoxr) with libkarven-rx: libkarven's filter bank and
classifier, bit for bit, over blocks of 92 samples at 8 kHz (11.5 ms), and
by default the confirmed rule, which
counts a press only when the receiver's own measurements of the samples
agree with the library's verdicts.  :func:`scan` decodes a file through
karven-scan's own input path (libsndfile, libsoxr), and :func:`scan_many`
many files on a pool of threads or processes.

Times count from the stream's (or file's) first sample.  The confirmed rule
places a press's start and end to the sample; the raw rule gives whole
blocks of 11.5 ms, as karven-scan --rule raw does.
"""

from __future__ import annotations

import json
import os
from typing import BinaryIO, Iterable, Iterator, List, NamedTuple, Optional, Sequence, Union

from . import _core

__all__ = ["Press", "Receiver", "ScanError", "TruncatedError", "ScanWarning", "scan", "scan_many", "scan_capture",
           "status_jsonl", "SAMPLE_RATE", "BLOCK_SAMPLES", "SOURCE_CAP", "__version__"]

#: The version of the package and of the receiver built into it.
__version__: str = _core.VERSION
#: The rate of the filter bank, and a Receiver's default rate.
SAMPLE_RATE: int = _core.SAMPLE_RATE
#: Samples in one block, the unit of every time and duration (11.5 ms).
BLOCK_SAMPLES: int = _core.BLOCK_SAMPLES

PathLike = Union[str, "os.PathLike[str]", "os.PathLike[bytes]"]
#: What scan() reads: a path, the audio's bytes, or a binary file object.
Source = Union[PathLike, bytes, bytearray, memoryview, BinaryIO]

#: The most scan() takes from a file object: as much as karven-scan puts in
#: a temporary file from a pipe (its --spool-max).
SOURCE_CAP: int = 1 << 30


def _json_string(text: str) -> str:
    # As karven-scan escapes: quote and backslash, and control characters as \u00XX.
    return '"' + "".join("\\" + c if c in '"\\' else f"\\u{ord(c):04x}" if ord(c) < 0x20 else c
                         for c in text) + '"'


class Press(NamedTuple):
    """One key press: the fields of ``karven-scan --format jsonl``."""

    key: str
    """'0'-'9', '*', '#' or 'A'-'D'."""
    start_s: float
    """When it starts, in seconds from the start of the stream."""
    duration_ms: float
    """How long it lasts, in milliseconds."""
    channel: Optional[int] = None
    """The file's channel (from 1), or None for the mix; a Receiver's label."""

    def jsonl(self, file: str) -> str:
        """This press as one line of ``karven-scan --format jsonl`` for the named file
        (without the newline)."""
        channel = "null" if self.channel is None else str(int(self.channel))
        return (f'{{"type":"press","file":{_json_string(file)},"channel":{channel},'
                f'"key":"{self.key}","start_s":{self.start_s:.4f},"duration_ms":{self.duration_ms:.1f}}}')


def status_jsonl(file: str, status: str, error: Optional[str] = None) -> str:
    """The status record that ends an input's lines in ``karven-scan --format
    jsonl`` (without the newline): status "ok", "truncated" or "error", and
    error, why (None for "ok")."""
    if status not in ("ok", "truncated", "error"):
        raise ValueError(f"status_jsonl(): status={status!r} is not 'ok', 'truncated' or 'error'")
    return (f'{{"type":"status","file":{_json_string(file)},"status":"{status}",'
            f'"error":{"null" if error is None else _json_string(error)}}}')


class ScanError(OSError):
    """A file could be opened but not decoded: not audio, empty, damaged.

    Files that cannot be opened raise the usual OSError subclasses
    (FileNotFoundError, PermissionError, IsADirectoryError) instead; catch
    OSError for both.
    """

    def __init__(self, path: str, reason: str):
        super().__init__(f"{path}: {reason}")
        #: The file, as it was given.
        self.path = path
        #: Why it could not be decoded.
        self.reason = reason

    def __reduce__(self):
        return type(self), (self.path, self.reason)


class TruncatedError(ScanError):
    """The file was decoded only in part: it ends before its header says or in
    mid-frame, or its decoder stopped early (as libsndfile does on a VBR MP3
    without a Xing header); :attr:`reason` says which, as karven-scan does.

    :attr:`presses` holds what was found in the part decoded, which may not
    be all the recording held.
    """

    def __init__(self, path: str, reason: str, presses: Sequence[Press] = ()):
        super().__init__(path, reason)
        #: The presses in the part of the file that is there.
        self.presses: List[Press] = list(presses)

    def __reduce__(self):
        return type(self), (self.path, self.reason, self.presses)


class ScanWarning(UserWarning):
    """A file was decoded, but something about it may cost presses: a sample
    rate too low for the highest tones, samples clipped to 8 bits (lower
    gain_db), NaN or infinite samples (taken as silence).  The message names
    the file, as karven-scan's warnings do."""


def _stream(rx: "_core.Receiver", chunks: Iterable[object]) -> Iterator[Press]:
    """Receiver.stream(): each chunk fed in turn, then a flush."""
    for chunk in chunks:
        yield from rx.feed(chunk)
    yield from rx.flush()


_core._bind(Press, ScanError, TruncatedError, ScanWarning, _stream)

# The extension's own type, named karven.Receiver: a Python subclass would
# make every feed() call slower.
Receiver = _core.Receiver


def _source_name(source) -> str:
    """The name messages give a file object: its name (an open file's, an
    upload's filename), else what it is."""
    for attr in ("name", "filename"):
        name = getattr(source, attr, None)
        if isinstance(name, str) and name:
            return name
        if isinstance(name, bytes) and name:
            return os.fsdecode(name)
    return f"<{type(source).__name__}>"


def _read_source(source, name: str) -> bytes:
    """All of a binary file object, up to SOURCE_CAP bytes."""
    chunks, total = [], 0
    while True:
        chunk = source.read(1 << 20)
        if chunk is None:  # a non-blocking stream with nothing yet
            raise ScanError(name, "a non-blocking file object with no data ready: give a blocking one")
        if isinstance(chunk, str):
            raise TypeError(f"scan(): {name} is a text file object: open it in binary mode ('rb')")
        if not chunk:
            return b"".join(chunks)
        total += len(chunk)
        if total > SOURCE_CAP:
            raise ScanError(name, f"more than {SOURCE_CAP >> 20} MiB: too much to hold for decoding "
                                  "(give the file's path)")
        chunks.append(bytes(chunk))


def _scan_bytes(data, name: str, settings) -> List[Press]:
    """The audio's bytes, read as karven-scan reads a file: through an
    anonymous in-memory file (memfd, else an unlinked temporary file)."""
    import tempfile

    if hasattr(os, "memfd_create"):
        fd = os.memfd_create("karven-scan", os.MFD_CLOEXEC)
        f = os.fdopen(fd, "w+b")
    else:
        f = tempfile.TemporaryFile()
    with f:
        f.write(data)
        f.flush()
        try:
            return _core.scan(f"/proc/self/fd/{f.fileno()}", **settings)
        except TruncatedError as e:
            raise TruncatedError(name, e.reason, e.presses) from None
        except ScanError as e:
            raise ScanError(name, e.reason) from None


def scan(path: Source, *, channel: Union[None, int, str] = None, gain_db: float = 0.0,
         resample: str = "live", rule: str = "confirmed", threshold_dbm0: Optional[float] = None,
         twist_db: Optional[float] = None, reverse_twist_db: Optional[float] = None,
         min_tone_ms: Optional[float] = None, min_pause_ms: Optional[float] = None,
         min_blocks: Optional[int] = None, gap_blocks: Optional[int] = None) -> List[Press]:
    """The key presses in an audio file, in order.

    path: the file's path (str or os.PathLike), or the audio itself: bytes,
    bytearray or memoryview, or a binary file object (open(..., 'rb'),
    io.BytesIO, an HTTP upload), read to its end (at most SOURCE_CAP bytes).
    A device or an endless pipe is refused, as karven-scan refuses it.  (A
    path held in bytes is given as os.fsdecode(path) or a pathlib.Path.)

    The file is read exactly as karven-scan reads it, by the same code:
    every format libsndfile reads (WAV, AIFF, AU, FLAC, Ogg, MP3, ...), mixed
    to mono (or one channel) and decoded by a Receiver at the file's rate
    with the given settings (see :class:`Receiver`).  The file's
    last block is completed with silence, so a key that ends it is reported.

    channel: None for the mix of all channels, N for channel N (from 1), or
    'each' for every channel in turn (the presses of channel 1 first, each
    press carrying its channel).  gain_db adjusts the level before the
    conversion to 8 bits, as karven-scan's --gain does; resample is the
    Receiver's resampler, 'live' (default), 'hq' or 'min-delay', as
    karven-scan's --resample ('fast' is deprecated and means 'live').

    The decoding runs without the GIL, so threads scan files in parallel.
    What karven-scan warns about (a rate too low for the highest tones,
    clipping, NaN samples) comes as a ScanWarning.

    Raises FileNotFoundError, PermissionError, IsADirectoryError and the
    like when the file cannot be opened; ScanError when it is not audio that
    can be decoded (packet captures too: karven-scan reads their RTP
    streams); TruncatedError (with the presses found) when it was decoded
    only in part; ValueError or TypeError for bad settings.
    """
    settings = dict(channel=channel, gain_db=gain_db, resample=resample, rule=rule,
                    threshold_dbm0=threshold_dbm0, twist_db=twist_db, reverse_twist_db=reverse_twist_db,
                    min_tone_ms=min_tone_ms, min_pause_ms=min_pause_ms, min_blocks=min_blocks,
                    gap_blocks=gap_blocks)
    if isinstance(path, (bytes, bytearray, memoryview)):
        return _scan_bytes(path, "<bytes>", settings)
    if not isinstance(path, (str, os.PathLike)):
        if not callable(getattr(path, "read", None)):
            raise TypeError(f"scan(): expected a path, bytes or a binary file object, not {type(path).__name__}")
        name = _source_name(path)
        return _scan_bytes(_read_source(path, name), name, settings)
    return _core.scan(path, **settings)


def scan_capture(path: PathLike, *, event_pt: int = 101, sdp: Sequence[str] = (), rule: str = "confirmed",
                 threshold_dbm0: Optional[float] = None, twist_db: Optional[float] = None,
                 reverse_twist_db: Optional[float] = None, min_tone_ms: Optional[float] = None,
                 min_pause_ms: Optional[float] = None, min_blocks: Optional[int] = None,
                 gap_blocks: Optional[int] = None) -> List[dict]:
    """The records of a packet capture (pcap or pcapng, gzipped or not), as
    ``karven-scan --format jsonl`` writes them and by the same code: for each
    RTP stream a ``stream`` record, its ``press`` records (``via`` inband,
    rfc4733, or sip-info for SIP INFO digits) with their capture time and
    Call-ID, and a ``summary``; without the status record that ends
    karven-scan's lines.  Each record is a dict of the members that
    docs/karven-scan-records.schema.json describes.

    event_pt: the payload type of telephone-events in streams whose SDP the
    capture does not hold (karven-scan's --event-pt); sdp: SDP bodies that
    name the streams' payload types (its --sdp).  The rest are the
    receiver's settings, as for :func:`scan`.

    Raises OSError when the file cannot be opened; ScanError when it is not
    a capture libpcap reads; TruncatedError (its ``presses`` the records
    found) when the capture ends early.  Warnings come as ScanWarning.
    """
    try:
        lines = _core.scan_capture(path, event_pt, list(sdp), rule=rule, threshold_dbm0=threshold_dbm0,
                                   twist_db=twist_db, reverse_twist_db=reverse_twist_db, min_tone_ms=min_tone_ms,
                                   min_pause_ms=min_pause_ms, min_blocks=min_blocks, gap_blocks=gap_blocks)
    except TruncatedError as e:
        e.presses = [json.loads(line) for line in e.presses]
        raise
    return [json.loads(line) for line in lines]


def _scan_or_error(path, settings):
    try:
        return scan(path, **settings)
    except (OSError, ValueError, TypeError) as e:
        return e


def scan_many(paths: Iterable[Source], workers: Optional[int] = None, *, pool: str = "thread",
              errors: str = "raise", **settings) -> List[Union[List[Press], Exception]]:
    """Scans files in parallel; returns each file's presses, in the order of paths.

    paths: a list (or any iterable) of what :func:`scan` takes; a lone path
    is refused with TypeError.
    workers: the number of threads or processes (default: the CPUs).
    pool: 'thread' (default; the decoding releases the GIL, so threads run
    in parallel) or 'process'.  settings: those of :func:`scan`.

    errors: 'raise' (default) scans every file, then raises the error of
    the first file (in the order of paths) that failed; 'return' puts each
    failed file's exception in its place in the result instead.
    """
    if isinstance(paths, (str, bytes, os.PathLike)):
        # One path is not a list of them (a string would be scanned letter by letter).
        raise TypeError(f"scan_many(): paths={paths!r} is one path, not a list of them: "
                        f"give [path], or call scan()")
    if pool not in ("thread", "process"):
        raise ValueError(f"scan_many(): pool={pool!r} is not 'thread' or 'process'")
    if errors not in ("raise", "return"):
        raise ValueError(f"scan_many(): errors={errors!r} is not 'raise' or 'return'")
    if workers is not None and (not isinstance(workers, int) or isinstance(workers, bool) or workers < 1):
        raise ValueError(f"scan_many(): workers={workers!r} is not a positive int")
    # Imported here: they take longer to import than the rest of the package.
    import concurrent.futures
    import multiprocessing

    paths = list(paths)
    if not paths:
        return []
    # Settings errors are the caller's: raise them before any work starts.
    _core.Receiver(**{k: v for k, v in settings.items() if k not in ("channel", "gain_db", "resample")})
    workers = min(workers or os.cpu_count() or 1, len(paths))
    if pool == "thread":
        executor = concurrent.futures.ThreadPoolExecutor(max_workers=workers)
    else:
        # Workers started by a server process, not forked from this one,
        # which may have threads of its own (a fork copies their locks).
        context = multiprocessing.get_context("forkserver" if "forkserver" in
                                              multiprocessing.get_all_start_methods() else "spawn")
        executor = concurrent.futures.ProcessPoolExecutor(max_workers=workers, mp_context=context)
    with executor as ex:
        results = list(ex.map(_scan_or_error, paths, [settings] * len(paths)))
    if errors == "raise":
        for r in results:
            if isinstance(r, Exception):
                raise r
    return results
