# SPDX-License-Identifier: MIT
# Builds karven._core from the project's own C++ sources: the analysis code,
# the receiver and its confirmation, and karven-scan's input path, compiled
# into the extension, so the package needs no installed libkarven-rx.  The
# version is the receiver's, read from its public header.
import os
import re
import subprocess
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent


def header_version():
    header = ROOT / "include" / "karven_rx.h"
    match = re.search(r'^#define KARVEN_RX_VERSION "([^"]+)"', header.read_text(), re.M)
    if not match:
        raise SystemExit(f"karven: no KARVEN_RX_VERSION in {header}")
    return match.group(1)


def pkg_config(*packages):
    try:
        out = subprocess.run(["pkg-config", "--cflags", "--libs", *packages], check=True,
                             capture_output=True, text=True).stdout.split()
    except FileNotFoundError:
        raise SystemExit("karven: pkg-config is needed to find libsndfile and libsoxr")
    except subprocess.CalledProcessError as e:
        raise SystemExit(f"karven: pkg-config cannot find {' '.join(packages)} "
                         f"(Debian: libsndfile1-dev libsoxr-dev): {e.stderr.strip()}")
    flags = {"include_dirs": [], "library_dirs": [], "libraries": [], "extra": []}
    for f in out:
        key = {"-I": "include_dirs", "-L": "library_dirs", "-l": "libraries"}.get(f[:2])
        if key:
            flags[key].append(f[2:])
        else:
            flags["extra"].append(f)
    return flags


def sources():
    """The C++ files of the extension, relative to this folder (as setuptools wants)."""
    files = sorted((HERE / "src").glob("*.cpp"))
    for folder in ("src/analysis", "src/receiver", "src/confirm", "tools/common"):
        files += sorted((ROOT / folder).glob("*.cpp"))
    files.append(ROOT / "tools" / "scan" / "scan_core.cpp")
    return [os.path.relpath(f, HERE) for f in files]


def headers():
    """Every header the sources include: a change to one rebuilds the extension."""
    files = sorted((HERE / "src").glob("*.h"))
    for folder in ("include", "src/analysis", "src/receiver", "src/confirm", "tools/common", "tools/scan"):
        files += sorted((ROOT / folder).glob("*.h"))
    return [os.path.relpath(f, HERE) for f in files]


class BuildExt(build_ext):
    """Compiles the sources in parallel unless told otherwise."""

    def finalize_options(self):
        super().finalize_options()
        if not self.parallel:
            self.parallel = min(os.cpu_count() or 1, 6)


audio = pkg_config("sndfile", "soxr")
core = Extension(
    "karven._core",
    sources=sources(),
    depends=headers(),
    include_dirs=[str(ROOT / "include"), str(ROOT / "src"), str(ROOT / "tools" / "scan"),
                  str(ROOT / "tools" / "common")] + audio["include_dirs"],
    library_dirs=audio["library_dirs"],
    libraries=audio["libraries"],
    extra_compile_args=["-std=c++17", "-O2", "-Wall", "-Wextra", "-fvisibility=hidden", "-fvisibility-inlines-hidden"]
    + audio["extra"],
    language="c++",
)

setup(version=header_version(), ext_modules=[core], cmdclass={"build_ext": BuildExt})
