#!/usr/bin/env bash
# Builds the benchmark program natively in build/bench (RelWithDebInfo, like the shipped build)
# and runs it; arguments go to the program (for example --benchmark_repetitions=5).
# Usage: scripts/bench.sh [BENCHMARK_ARGUMENTS...]
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-dependencies.sh native

if ! dpkg-query -W -f='${Status}' libbenchmark-dev 2>/dev/null | grep -q 'install ok installed'; then
  echo "installing: libbenchmark-dev"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends libbenchmark-dev
fi

cmake --preset native -DTELMORAX_BUILD_BENCHMARKS=ON -B build/bench >/dev/null
cmake --build build/bench --target telmorax-bench -j "$(nproc)"
build/bench/bench/telmorax-bench "$@"
