# SPDX-License-Identifier: MIT
# karven.Receiver: samples of every accepted type in, the generated keys out;
# streams kept apart; bad settings and bad buffers refused with clear errors.
import array
import os
import random
import threading

import numpy as np
import pytest

import karven

KEYS = "0123456789*#ABCD"


def keys(presses):
    return "".join(p.key for p in presses)


def decode(samples, chunk=None, **settings):
    rx = karven.Receiver(**settings)
    if chunk is None:
        return rx.feed(samples) + rx.flush()
    out = []
    for i in range(0, len(samples), chunk):
        out += rx.feed(samples[i:i + chunk])
    return out + rx.flush()


def to_int8(x):
    # What the receiver does to int16 input: /256, ties to even, clipped.
    return np.clip(np.round(x / 256), -128, 127).astype(np.int8)


# How each accepted input type is made from int16 samples.
INPUTS = {
    "int8": to_int8,
    "int16": lambda x: x,
    "float32": lambda x: (x / 32768).astype(np.float32),
    "float64": lambda x: x / 32768.0,
    "bytes as s8": lambda x: to_int8(x).tobytes(),
    "bytearray as s8": lambda x: bytearray(to_int8(x).tobytes()),
    "array.array('h')": lambda x: array.array("h", x.tobytes()),
    "big-endian int16": lambda x: x.astype(">i2"),
    "big-endian float64": lambda x: (x / 32768.0).astype(">f8"),
    "strided float32": lambda x: np.repeat((x / 32768).astype(np.float32), 2)[::2],
    "reversed twice int16": lambda x: x[::-1].copy()[::-1],
    "memoryview of float32": lambda x: memoryview((x / 32768).astype(np.float32)),
    "read-only int16": lambda x: np.frombuffer(x.tobytes(), np.int16),
}


@pytest.fixture(scope="module")
def dialled(signal):
    return signal(KEYS, "--noise", "-50")


# Whole, and as 20 ms packets: short NumPy arrays take a path of their own.
@pytest.mark.parametrize("chunk", [None, 160], ids=["whole", "packets"])
@pytest.mark.parametrize("rule", ["confirmed", "raw"])
@pytest.mark.parametrize("kind", list(INPUTS))
def test_every_input_type_finds_the_keys(dialled, kind, rule, chunk):
    presses = decode(INPUTS[kind](dialled), chunk=chunk, rule=rule)
    assert keys(presses) == KEYS, kind
    if rule == "raw" or kind not in ("int8", "bytes as s8", "bytearray as s8"):
        # The same 8-bit samples reach the library whatever the type; only
        # 8-bit input gives the confirmed rule coarser samples to measure.
        assert presses == decode(dialled, rule=rule), kind


def test_press_fields(dialled):
    presses = decode(dialled, rule="raw")
    first = presses[0]
    assert isinstance(first, karven.Press) and isinstance(first, tuple)
    assert first._fields == ("key", "start_s", "duration_ms", "channel")
    assert first.channel is None
    # Times are whole blocks: 70 ms tones, 140 ms apart.
    for i, p in enumerate(presses):
        assert p.start_s * 8000 % 92 == pytest.approx(0, abs=1e-6)
        assert p.duration_ms * 8 % 92 == pytest.approx(0, abs=1e-6)
        assert abs(p.start_s - 0.140 * i) < 0.0115 + 1e-9
        assert 57.5 <= p.duration_ms <= 80.5


def test_any_chunking_gives_the_same_presses(dialled):
    seed = int(os.environ.get("KARVEN_TEST_SEED", random.randrange(1 << 30)))
    print(f"seed {seed} (KARVEN_TEST_SEED={seed} to replay)")
    rng = random.Random(seed)
    whole = decode(dialled)
    rx = karven.Receiver()
    got, i = [], 0
    while i < len(dialled):
        n = rng.choice([0, 1, 2, 91, 92, 93, 160, 4095, 4096, 9000])
        got += rx.feed(dialled[i:i + n])
        i += n
    assert got + rx.flush() == whole, f"seed {seed}"
    for chunk in (1, 160):
        assert decode(dialled, chunk=chunk) == whole, chunk


def test_a_key_held_to_the_end_comes_with_flush(signal):
    x = signal("5", "--tone-ms", "200", "--gap-ms", "0")
    rx = karven.Receiver()
    assert rx.feed(x) == []
    (press,) = rx.flush()
    assert press.key == "5"
    assert rx.flush() == []


def test_stream_yields_presses_then_flushes(signal):
    x = signal("147", "--gap-ms", "0")
    got = list(karven.Receiver().stream(np.array_split(x, 37)))
    assert keys(got) == "147"


def test_receiver_behaves_as_a_python_class(signal):
    # Attributes of the caller's own, weak references, reference cycles the
    # collector frees, subclasses, a readable repr, stream() by keyword.
    import gc
    import weakref

    rx = karven.Receiver(channel=7)
    rx.call_id, rx.itself = "c1", rx
    assert vars(rx) == {"call_id": "c1", "itself": rx}
    assert repr(rx) == "<karven.Receiver at 8000 Hz, sample 0, channel 7>"
    gone = weakref.ref(rx)
    del rx
    gc.collect()
    assert gone() is None

    class Tagged(karven.Receiver):
        pass

    sub = Tagged()
    assert isinstance(sub, karven.Receiver) and type(karven.Receiver()) is karven.Receiver
    assert keys(sub.stream(chunks=[signal("9")])) == "9"


def test_two_receivers_fed_interleaved_streams(signal):
    a = signal("123456", "--noise", "-45", "--seed", "3")
    b = signal("987", "--tone-ms", "90", "--gap-ms", "110", "--noise", "-45", "--seed", "4")
    rx_a, rx_b = karven.Receiver(channel=1), karven.Receiver(channel=2)
    got_a, got_b = [], []
    for i in range(0, max(len(a), len(b)), 160):
        got_a += rx_a.feed(a[i:i + 160])
        got_b += rx_b.feed(b[i:i + 160])
    got_a += rx_a.flush()
    got_b += rx_b.flush()
    assert (keys(got_a), keys(got_b)) == ("123456", "987")
    assert {p.channel for p in got_a} == {1} and {p.channel for p in got_b} == {2}
    assert got_a == decode(a, channel=1) and got_b == decode(b, channel=2)


def test_receivers_in_threads_match_one_thread(signal):
    streams = [signal(k, "--noise", "-40", "--seed", str(i)) for i, k in
               enumerate(["12", "345", "6789", "*#", "ABCD", "0", "5555", "1D"])]
    # Long buffers: the receiver gives up the GIL while it decodes them.
    streams = [np.tile(x, 6) for x in streams]
    expected = [decode(x) for x in streams]
    results = [None] * len(streams)

    def work(i):
        results[i] = decode(streams[i])

    threads = [threading.Thread(target=work, args=(i,)) for i in range(len(streams))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == expected


def test_one_receiver_in_two_threads_at_once_is_refused(signal):
    x = np.tile(signal("1", "--noise", "-40"), 400)  # a few seconds of work
    rx = karven.Receiver()
    done = threading.Event()
    result = []
    t = threading.Thread(target=lambda: (result.append(rx.feed(x)), done.set()))
    t.start()
    refused = 0
    while not done.is_set():
        try:
            rx.stats()
        except RuntimeError as e:
            assert "another thread" in str(e)
            refused += 1
    t.join()
    assert refused > 0, "never saw the receiver busy: the buffer decoded too fast to probe"
    assert keys(result[0] + rx.flush()) == "1" * 400


def test_reset_starts_over(signal):
    x = signal("42")
    rx = karven.Receiver()
    first = rx.feed(x[: len(x) // 3])
    rx.reset()
    assert rx.position == 0 and rx.stats()["samples"] == 0
    assert first + rx.feed(x) + rx.flush() == first + decode(x)


def test_position_and_stats(signal):
    x = signal("9")
    rx = karven.Receiver()
    rx.feed(x)
    stats = rx.stats()
    assert rx.position == stats["samples"] == len(x)
    assert stats["blocks"] == len(x) // 92
    rx.flush()
    assert rx.position == -(-len(x) // 92) * 92
    hot = karven.Receiver()
    hot.feed(np.array([0.0, 2.0, -3.0, np.nan], np.float32))
    assert (hot.stats()["clipped"], hot.stats()["not_a_number"]) == (2, 1)


@pytest.mark.parametrize("settings, error, message", [
    ({"bogus": 1}, TypeError, "unexpected keyword argument 'bogus'"),
    ({"rule": "loose"}, ValueError, "rule='loose' is not 'confirmed' or 'raw'"),
    ({"min_blocks": 0}, ValueError, "min_blocks=0 out of range"),
    ({"gap_blocks": 100000}, ValueError, "gap_blocks=100000 out of range"),
    ({"min_blocks": 2.5}, TypeError, "min_blocks must be an int"),
    ({"min_blocks": True}, TypeError, "min_blocks must be an int"),
    ({"min_blocks": 1 << 40}, ValueError, "min_blocks=1099511627776 is out of range"),
    ({"twist_db": "4"}, TypeError, "twist_db must be a number"),
    ({"twist_db": float("nan")}, ValueError, "twist_db=nan is not a finite number"),
    ({"channel": "left"}, TypeError, "channel must be an int or None"),
    ({"rule": "raw", "twist_db": 4}, ValueError, "twist_db applies only to rule='confirmed'"),
    ({"threshold_dbm0": 50}, ValueError, "threshold_dbm0=50 out of range"),
    ({"min_tone_ms": -1, "twist_db": 6}, ValueError, "Receiver(): min_tone_ms=-1 out of range"),
])
def test_bad_settings_are_refused(settings, error, message):
    with pytest.raises(error) as e:
        karven.Receiver(**settings)
    assert message in str(e.value)


def test_settings_are_keywords_and_none_is_the_default(dialled):
    with pytest.raises(TypeError, match="keyword arguments only"):
        karven.Receiver("raw")
    assert decode(dialled, rule="raw", min_blocks=None, twist_db=None) == decode(dialled, rule="raw")


@pytest.mark.parametrize("samples, error, message", [
    (np.zeros(4, np.uint8), TypeError, "format 'B'"),
    (np.zeros(4, np.int32), TypeError, "format 'i'"),
    (np.zeros(4, np.complex64), TypeError, "are not supported"),
    (np.zeros((4, 2, 2), np.int16), ValueError, "not 3-D"),
    (np.zeros((4, 0), np.int16), ValueError, "needs a channel"),
    (np.int16(3), ValueError, "not a single value"),
    ([1, 2, 3], TypeError, "not list"),
    ("abc", TypeError, "not str"),
])
def test_bad_buffers_are_refused(samples, error, message):
    rx = karven.Receiver()
    with pytest.raises(error) as e:
        rx.feed(samples)
    assert message in str(e.value)
    assert rx.position == 0


def test_version_comes_from_the_header(root):
    header = (root / "include" / "karven_rx.h").read_text()
    assert f'#define KARVEN_RX_VERSION "{karven.__version__}"' in header
    assert karven._core.library_version() == karven.__version__
