# SPDX-License-Identifier: MIT
# Builds karven._core from the project's own C++ sources: the analysis code,
# the receiver and its confirmation, and karven-scan's input path, compiled
# into the extension, so the package needs no installed libkarven-rx.  The
# version is the receiver's, read from its public header.
import os
import platform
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


def cmake_sources(folder, target):
    """The C++ sources of a library target, read from folder/CMakeLists.txt (the
    build's own list, so the two cannot drift apart); generator expressions
    (other targets' objects, other platforms' files) are left out."""
    cmakelists = ROOT / folder / "CMakeLists.txt"
    match = re.search(rf"add_library\(\s*{target}\s+(?:STATIC|SHARED|OBJECT)\s+([^)]*)\)", cmakelists.read_text())
    if not match:
        raise SystemExit(f"karven: no add_library({target} ...) in {cmakelists}")
    return [ROOT / folder / item for item in match.group(1).split() if not item.startswith("$<")]


def required_pkg_config_modules():
    """The pkg-config modules the tools (karven-scan's input path among them) require."""
    text = (ROOT / "tools" / "CMakeLists.txt").read_text()
    return [re.split(r"[<>=]", m)[0] for m in
            re.findall(r"pkg_check_modules\(\w+\s+REQUIRED\s+IMPORTED_TARGET\s+([^\s)]+)", text)]


def header_only_pkg_config_modules():
    """The modules whose headers alone the tools build against (FFmpeg's: the reader
    loads the libraries when it needs them)."""
    text = (ROOT / "tools" / "CMakeLists.txt").read_text()
    return [m for block in re.findall(r"pkg_check_modules\(\w+_HEADERS\s+REQUIRED\s+([^)]*)\)", text)
            for m in block.split()]


def pkg_config(packages, what=("--cflags", "--libs")):
    try:
        out = subprocess.run(["pkg-config", *what, *packages], check=True,
                             capture_output=True, text=True).stdout.split()
    except FileNotFoundError:
        raise SystemExit("karven: pkg-config is needed to find " + ", ".join(packages))
    except subprocess.CalledProcessError as e:
        raise SystemExit(f"karven: pkg-config cannot find {' '.join(packages)} "
                         f"(scripts/deps installs them): {e.stderr.strip()}")
    flags = {"include_dirs": [], "library_dirs": [], "libraries": [], "extra": []}
    for f in out:
        key = {"-I": "include_dirs", "-L": "library_dirs", "-l": "libraries"}.get(f[:2])
        if key:
            flags[key].append(f[2:])
        else:
            flags["extra"].append(f)
    return flags


def sources():
    """The C++ files of the extension, relative to this folder (as setuptools wants):
    its own, then those of libkarven-rx and of karven-scan's input path."""
    files = sorted((HERE / "src").glob("*.cpp"))
    for folder, target in (("src", "karven_analysis"), ("src", "karven_confirm"), ("src/receiver", "karven_rx"),
                           ("tools", "karven_tools_common"), ("tools", "karven_ffmpeg_reader"),
                           ("tools", "karven_scan_core")):
        files += cmake_sources(folder, target)
    return [os.path.relpath(f, HERE) for f in files]


def headers():
    """Every header the sources include: a change to one rebuilds the extension."""
    files = sorted((HERE / "src").glob("*.h"))
    for folder in ("include", "src/analysis", "src/receiver", "src/confirm", "tools/common", "tools/scan",
                   "tools/scan/capture"):
        files += sorted((ROOT / folder).glob("*.h"))
    return [os.path.relpath(f, HERE) for f in files]


def avx2_sources():
    """The files compiled with -mavx2 on x86-64, read from src/CMakeLists.txt (each
    instruction set's files take their own flags there)."""
    cmakelists = ROOT / "src" / "CMakeLists.txt"
    match = re.search(r"set\(KARVEN_AVX2_SOURCES\s+([^)]*?)\s+CACHE", cmakelists.read_text())
    if not match:
        raise SystemExit(f"karven: no set(KARVEN_AVX2_SOURCES ...) in {cmakelists}")
    prefix = "${CMAKE_CURRENT_SOURCE_DIR}/"
    return {(ROOT / "src" / item[len(prefix):]).resolve() for item in match.group(1).split()
            if item.startswith(prefix)}


class BuildExt(build_ext):
    """Compiles the sources in parallel unless told otherwise, each instruction set's
    files with their flags."""

    def finalize_options(self):
        super().finalize_options()
        if not self.parallel:
            self.parallel = min(os.cpu_count() or 1, 6)

    def build_extensions(self):
        if platform.machine() in ("x86_64", "AMD64"):
            avx2 = avx2_sources()
            compile_one = self.compiler._compile

            def compile_with_flags(obj, src, ext, cc_args, extra_postargs, pp_opts):
                extra = extra_postargs + (["-mavx2"] if (HERE / src).resolve() in avx2 else [])
                compile_one(obj, src, ext, cc_args, extra, pp_opts)

            self.compiler._compile = compile_with_flags
        super().build_extensions()


def numpy_c_api():
    """NumPy's headers, for the fast path of feed() on short arrays; without them
    the extension reads every array through the buffer protocol."""
    try:
        import numpy
    except ImportError:
        return [], []
    return [numpy.get_include()], [("KARVEN_NUMPY_C_API", "1")]


audio = pkg_config(required_pkg_config_modules())
ffmpeg_headers = pkg_config(header_only_pkg_config_modules(), ("--cflags",))
numpy_include, numpy_macros = numpy_c_api()
core = Extension(
    "karven._core",
    sources=sources(),
    depends=headers(),
    include_dirs=[str(ROOT / "include"), str(ROOT / "src"), str(ROOT / "src" / "analysis"), str(ROOT / "tools" / "scan"),
                  str(ROOT / "tools" / "common")] + audio["include_dirs"] + ffmpeg_headers["include_dirs"] + numpy_include,
    define_macros=numpy_macros,
    library_dirs=audio["library_dirs"],
    # libgsm has no pkg-config file.
    libraries=audio["libraries"] + ["gsm"],
    # As CMake's release build: -O3 (vector code for the sample loops) and
    # no fused multiply-adds (every spectrum kernel rounds alike).  Python's
    # own flags bring -fwrapv, which its interpreter needs and this code does
    # not (no signed overflow: the library's sources run under UBSan in the
    # C++ suites): with it the compiler may not assume that int counters do
    # not wrap, and the sample loops came out about a tenth slower.
    extra_compile_args=["-std=c++17", "-O3", "-ffp-contract=off", "-fno-wrapv", "-Wall", "-Wextra", "-fvisibility=hidden", "-fvisibility-inlines-hidden"]
    + audio["extra"],
    language="c++",
)

setup(version=header_version(), ext_modules=[core], cmdclass={"build_ext": BuildExt})
