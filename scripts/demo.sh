#!/usr/bin/env bash
# The main job for now: builds the native command-line program and lists the Allplan versions
# that the sample registry export under examples/ describes, with their private and office
# directories.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-dependencies.sh native
cmake --preset native >/dev/null
cmake --build --preset native --target telmorax-cli -j "$(nproc)" >/dev/null

cd examples
TELMORAX_REGISTRY_FILE=registry.reg ../build/native/src/telmorax-cli versions
