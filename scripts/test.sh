#!/usr/bin/env bash
# Installs what is missing, builds the native and the Windows programs, and runs every test:
# the native tests with ctest, then the Windows tests under Wine. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-dependencies.sh all

jobs="$(nproc)"

echo "== native build"
cmake --preset native -DTELMORAX_WARNINGS_AS_ERRORS=ON >/dev/null
cmake --build --preset native -j "$jobs"

echo "== native tests"
ctest --preset native -j "$jobs"

echo "== Windows build (mingw-w64)"
cmake --preset windows -DTELMORAX_WARNINGS_AS_ERRORS=ON >/dev/null
cmake --build --preset windows -j "$jobs"

echo "== Windows tests (Wine)"
scripts/wine-tests.sh build/windows
