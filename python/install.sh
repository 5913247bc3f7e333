#!/bin/bash
# SPDX-License-Identifier: MIT
# Makes a fresh venv at VENV and installs the karven package into it, the
# README's way: Debian's Python with its site packages (NumPy, Dask), built
# from this checkout, offline.
#   python/install.sh VENV
set -euo pipefail
[ $# = 1 ] || { echo "usage: python/install.sh VENV" >&2; exit 2; }
venv=$1
cd "$(dirname "$0")/.."
rm -rf "$venv"
# Debian's interpreter, not whatever python3 comes first on PATH: its
# python3-numpy and python3-dask are the packages the venv sees.
/usr/bin/python3 -m venv --system-site-packages "$venv"
# --no-index: nothing may come from the network.
PIP_DISABLE_PIP_VERSION_CHECK=1 "$venv/bin/pip" install -q --no-index --no-build-isolation ./python
