#!/bin/bash
# SPDX-License-Identifier: MIT
# Installs the karven package into a fresh venv in the build folder
# (python/install.sh) and runs its pytest suite.
#   python/tests/run.sh [BUILD_DIR] [PYTEST_ARGS...]    BUILD_DIR: the CMake build (default: build)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(realpath "${1:-build}")
shift || true
[ -x "$build/tools/karven-gen" ] || { echo "python tests: $build/tools/karven-gen is missing: build the project first" >&2; exit 1; }

venv=$build/python-venv
python/install.sh "$venv"

status=0
KARVEN_BUILD_DIR=$build "$venv/bin/python" -m pytest -p no:cacheprovider -q python/tests "$@" || status=$?
if [ "$status" = 5 ]; then
    echo "python tests: pytest collected no tests: the suite is misconfigured" >&2
fi
exit "$status"
