# SPDX-License-Identifier: MIT
# Shared fixtures: the project's tools (karven-gen makes the test signals,
# karven-scan is the reference for karven.scan) and signal helpers.
import os
import subprocess
import wave
from pathlib import Path

import numpy as np
import pytest

ROOT = Path(__file__).resolve().parents[2]


def _build_dir() -> Path:
    return Path(os.environ.get("KARVEN_BUILD_DIR", ROOT / "build")).resolve()


def _tool(name: str) -> Path:
    path = _build_dir() / "tools" / name
    if not os.access(path, os.X_OK):
        pytest.fail(f"{path} is missing: build the project first, or set KARVEN_BUILD_DIR "
                    "to the CMake build folder")
    return path


@pytest.fixture(scope="session")
def root() -> Path:
    return ROOT


@pytest.fixture(scope="session")
def karven_scan() -> Path:
    return _tool("karven-scan")


@pytest.fixture(scope="session")
def gen(tmp_path_factory):
    """gen(keys, name, *options) writes karven-gen's signal to a file and returns its path."""
    program = _tool("karven-gen")
    folder = tmp_path_factory.mktemp("gen")

    def make(keys: str, name: str, *options: str) -> Path:
        path = folder / name
        subprocess.run([str(program), *options, keys, "-o", str(path)], check=True)
        return path

    return make


def read_wav_int16(path: Path) -> np.ndarray:
    """The samples of a 16-bit mono WAV file."""
    with wave.open(str(path)) as w:
        assert (w.getsampwidth(), w.getnchannels(), w.getframerate()) == (2, 1, 8000), path
        return np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").astype(np.int16)


@pytest.fixture(scope="session")
def signal(gen):
    """signal(keys, *options): karven-gen's samples as int16 at 8 kHz."""

    def make(keys: str, *options: str) -> np.ndarray:
        name = f"sig-{abs(hash((keys, options)))}.wav"
        return read_wav_int16(gen(keys, name, "--encoding", "pcm16", *options))

    return make
