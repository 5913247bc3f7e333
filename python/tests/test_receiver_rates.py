# SPDX-License-Identifier: MIT
# karven.Receiver at the host's own rate: the presses karven.scan() finds in
# the same file (karven-scan's path: libsoxr's high-quality recipe, then an
# 8 kHz receiver), fed in small and odd-sized buffers; audio callbacks of
# 2-D float32 frames; the channel of a 2-D array; bad rates refused.
import wave

import numpy as np
import pytest

import karven

KEYS = "0123456789*#ABCD"
ODD = [1, 7, 13, 97, 160, 441, 1023, 3, 4099, 2]


def read_wav(path):
    """A 16-bit WAV file's samples as float32 frames x channels, and its rate."""
    with wave.open(str(path)) as w:
        assert w.getsampwidth() == 2, path
        x = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").reshape(-1, w.getnchannels())
        return (x / 32768).astype(np.float32), w.getframerate()


def feed_in(rx, x, sizes):
    out, k, i = [], 0, 0
    while k < len(x):
        n = sizes[i % len(sizes)]
        out += rx.feed(x[k:k + n])
        k, i = k + n, i + 1
    return out + rx.flush()


@pytest.fixture(scope="module")
def call_at(gen):
    """call_at(rate): a file of every key at rate, with noise, and its samples."""
    made = {}

    def make(rate, channels=1):
        if (rate, channels) not in made:
            path = gen(KEYS, f"call-{rate}-{channels}.wav", "--rate", str(rate), "--channels", str(channels),
                       "--noise", "-50", "--tone-ms", "60", "--gap-ms", "60")
            made[rate, channels] = path, *read_wav(path)
        return made[rate, channels]

    return make


# karven.scan() feeds a receiver at the file's rate with the same recipe:
# the same presses, to the sample (karven.scan() times them in 8 kHz
# samples, the receiver in the host's).
@pytest.mark.parametrize("rate", [16000, 22050, 44100, 48000])
@pytest.mark.parametrize("resampler", ["hq", "live", "min-delay"])
@pytest.mark.parametrize("as_type", ["float32", "int16"])
def test_the_presses_karven_scan_finds(call_at, rate, resampler, as_type):
    path, x, got_rate = call_at(rate)
    assert got_rate == rate
    want = karven.scan(path, resample=resampler)
    assert "".join(p.key for p in want) == KEYS
    samples = x[:, 0] if as_type == "float32" else np.round(x[:, 0] * 32768).astype(np.int16)
    got = feed_in(karven.Receiver(rate=rate, resampler=resampler), samples, ODD)
    assert "".join(p.key for p in got) == KEYS
    # int16 is the file's own samples, as karven.scan() reads them; float32
    # the same values.
    tolerance = 1.0 / 8000 + 1e-9
    for g, w in zip(got, want):
        assert abs(g.start_s - w.start_s) <= tolerance, (g, w)
        end_g, end_w = g.start_s + g.duration_ms / 1000, w.start_s + w.duration_ms / 1000
        assert abs(end_g - end_w) <= tolerance, (g, w)


def test_48_khz_audio_callbacks_give_the_call(call_at):
    # As sounddevice hands them over: 1,024 frames of float32, frames x 1.
    _, x, _ = call_at(48000)
    rx = karven.Receiver(rate=48000)
    assert rx.rate == 48000
    presses = []
    for k in range(0, len(x), 1024):
        presses += rx.feed(np.ascontiguousarray(x[k:k + 1024]))
    presses += rx.flush()
    assert "".join(p.key for p in presses) == KEYS
    assert presses[1].start_s == pytest.approx(0.120, abs=0.012)
    assert rx.position >= len(x)


def test_a_channel_of_2d_frames_or_their_mix(call_at):
    _, mono, _ = call_at(44100)
    quiet = np.zeros_like(mono)
    stereo = np.hstack([quiet, mono])  # the keys in channel 2 only
    assert "".join(p.key for p in feed_in(karven.Receiver(rate=44100, channel=2), stereo, [1024])) == KEYS
    assert feed_in(karven.Receiver(rate=44100, channel=1), stereo, [1024]) == []
    mixed = feed_in(karven.Receiver(rate=44100), stereo, [1024])  # 6 dB down, still well above the threshold
    assert "".join(p.key for p in mixed) == KEYS
    assert all(p.channel == 2 for p in feed_in(karven.Receiver(rate=44100, channel=2), stereo, [4096]))
    # A strided column, and big-endian frames.
    assert "".join(p.key for p in feed_in(karven.Receiver(rate=44100, channel=1), stereo[:, ::-1], [500])) == KEYS
    assert "".join(p.key for p in feed_in(karven.Receiver(rate=44100, channel=2),
                                          stereo.astype(">f4"), [700])) == KEYS
    with pytest.raises(ValueError, match="channel 3 .* has 2 channels"):
        karven.Receiver(channel=3).feed(stereo[:10])


@pytest.mark.parametrize("settings, error, message", [
    ({"rate": 7999}, ValueError, "rate=7999 Hz is not supported"),
    ({"rate": 192001}, ValueError, "is not supported"),
    ({"rate": 0}, ValueError, "is not supported"),
    ({"rate": 2**80}, ValueError, "is not supported"),
    ({"rate": "48000"}, TypeError, "rate must be an int"),
    ({"rate": 48000.0}, TypeError, "rate must be an int"),
    ({"resampler": "fast"}, ValueError, "is not 'live', 'hq' or 'min-delay'"),
])
def test_bad_rates_are_refused(settings, error, message):
    with pytest.raises(error, match=message):
        karven.Receiver(**settings)


def test_rates_taken():
    for rate in (4000, 5512, 6000, 7350, 8000, 11025, 96000, 192000):
        assert karven.Receiver(rate=rate).rate == rate
    assert karven.Receiver().rate == karven.SAMPLE_RATE == 8000
