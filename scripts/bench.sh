#!/usr/bin/env bash
# Builds the benchmark programs natively in build/bench (RelWithDebInfo, like the shipped build)
# and runs them: the digest and signature check, the check of a current tree, then the HTTPS
# client beside curl against the local nginx of the test fixture (started here and stopped
# again), installs with telmorax-cli beside curl (bench/install_bench.py), the same over HTTP/1.1
# and HTTP/2 through a delay relay (bench/http2_bench.py) and a fleet of
# telmorax-cli processes against nginx (bench/fleet_bench.py); last, when a
# Windows build exists in build/windows, the look-up of the user's proxy settings under Wine
# (bench/system_proxy_bench.sh). Arguments go to the Google Benchmark programs (for example
# --benchmark_repetitions=5).
# Usage: scripts/bench.sh [BENCHMARK_ARGUMENTS...]
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-dependencies.sh bench

cmake --preset native -DTELMORAX_BUILD_BENCHMARKS=ON -B build/bench >/dev/null
cmake --build build/bench --target telmorax-bench telmorax-http-bench telmorax-update-bench \
  telmorax-cli telmorax-publish telmorax-digest-in-memory -j "$(nproc)"
# The same command line built to fetch one file at a time, with the key of the build above.
cmake --preset native -DTELMORAX_FETCH_CONNECTIONS=1 -B build/bench-one \
  -DTELMORAX_PUBLIC_KEY_FILE="$PWD/build/bench/signing-keys/build-public.pem" >/dev/null
cmake --build build/bench-one --target telmorax-cli -j "$(nproc)"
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

# Installs with telmorax-cli beside curl, through a 20 ms round trip, and peak memory.
python3 bench/install_bench.py "$fixture/fixture.env" "$PWD/build/bench/src/telmorax-cli" \
  "$PWD/build/bench-one/src/telmorax-cli" \
  "$PWD/build/bench/src/telmorax-publish" "$PWD/build/bench/signing-keys/build-private.pem" \
  "$PWD/build/bench/bench/telmorax-digest-in-memory" "$PWD/build/bench/install-bench"

# Installs with telmorax-cli beside curl --http1.1 --parallel-max 8 and curl --http2
# --parallel-max 100, at loopback and through a 20 ms and a 50 ms round trip: wall time, TCP
# connections, protocol and peak memory.
python3 bench/http2_bench.py "$fixture/fixture.env" "$PWD/build/bench/src/telmorax-cli" \
  "$PWD/build/bench/src/telmorax-publish" "$PWD/build/bench/signing-keys/build-private.pem" \
  "$PWD/build/bench/bench/telmorax-digest-in-memory" "$PWD/build/bench/http2-bench"

# A fleet of telmorax-cli processes against nginx servers of the script's own on loopback: what
# the update server sees (requests, bytes, connections) when 50 clients find everything current,
# one file changed, a busy server, a server with few connections and 200 scheduled runs.
python3 bench/fleet_bench.py "$fixture/fixture.env" "$PWD/build/bench/src/telmorax-cli" \
  "$PWD/build/bench/src/telmorax-publish" "$PWD/build/bench/signing-keys/build-private.pem" \
  "$PWD/build/bench/fleet-bench"

# The look-up of the user's proxy settings under Wine, with each kind of setting.
if [ -f build/windows/CMakeCache.txt ]; then
  bash bench/system_proxy_bench.sh build/windows "$fixture/fixture.env"
else
  echo "no Windows build in build/windows: the look-up of the user's proxy settings is not timed"
fi
