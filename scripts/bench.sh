#!/usr/bin/env bash
# Builds the benchmark programs natively in build/bench (RelWithDebInfo, like the shipped build)
# and runs them: the digest and signature check, then the HTTPS client beside curl against the
# local nginx of the test fixture (started here and stopped again). Arguments go to both
# programs (for example --benchmark_repetitions=5).
# Usage: scripts/bench.sh [BENCHMARK_ARGUMENTS...]
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-dependencies.sh bench

cmake --preset native -DTELMORAX_BUILD_BENCHMARKS=ON -B build/bench >/dev/null
cmake --build build/bench --target telmorax-bench telmorax-http-bench telmorax-update-bench \
  -j "$(nproc)"
build/bench/bench/telmorax-bench "$@"
build/bench/bench/telmorax-update-bench "$@"

fixture="$PWD/build/bench/https-fixture"
bash tests/https/https-fixture.sh start "$fixture" >/dev/null
trap 'bash tests/https/https-fixture.sh stop "$fixture" >/dev/null' EXIT
docroot="$(sed -n 's/^docroot=//p' "$fixture/fixture.env")"
ca_dir="$(dirname "$(sed -n 's/^ca_bundle=//p' "$fixture/fixture.env")")"
mkdir -p "$docroot/bench/small"
head -c 100000000 /dev/urandom >"$docroot/bench/large.bin"
for i in $(seq 0 999); do printf 'small file %04d of the benchmark\n' "$i" >"$docroot/bench/small/$i.txt"; done
PATH="$ca_dir:$PATH" TELMORAX_BENCH_FIXTURE_ENV="$fixture/fixture.env" \
  build/bench/bench/telmorax-http-bench "$@"
