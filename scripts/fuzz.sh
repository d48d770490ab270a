#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang++ and runs each for a bounded time on a copy of
# its seed corpus, side by side. TELMORAX_FUZZ_SECONDS sets the seconds per target (60 by default),
# TELMORAX_FUZZ_JOBS how many run at once (one per two cores by default). Findings
# land in build/fuzz/artifacts/<target>/; any finding makes the script exit non-zero.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

seconds="${TELMORAX_FUZZ_SECONDS:-60}"
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [[ "$seconds" -eq 0 ]]; then
  echo "fuzz: TELMORAX_FUZZ_SECONDS must be a positive number of seconds" >&2
  exit 2
fi

packages=(clang libclang-rt-14-dev cmake ninja-build libssl-dev zlib1g-dev nlohmann-json3-dev
          libnghttp2-dev)
missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
if [[ ${#missing[@]} -gt 0 ]]; then
  echo "fuzz: installing ${missing[*]}"
  if [[ $(id -u) -eq 0 ]]; then
    apt-get update
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
  else
    sudo apt-get update
    sudo DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
  fi
fi

build="$root/build/fuzz"
cmake -S fuzz -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=
cmake --build "$build"

targets=(response_fuzz chunked_fuzz gunzip_fuzz signature_list_fuzz list_state_fuzz signature_fuzz
         hash_list_fuzz net_manager_fuzz registry_export_fuzz url_fuzz paths_fuzz http2_fuzz)

# The targets run side by side, at most one per two cores (each is one process of one thread),
# each for its own bounded time; their lines are written in the targets' order afterwards.
parallel="${TELMORAX_FUZZ_JOBS:-$(( ($(nproc) + 1) / 2 ))}"

# run_target TARGET: runs one target on a copy of its corpus; writes its summary line to
# $build/logs/TARGET.summary and returns non-zero for a finding.
run_target() {
  local target="$1"
  local work="$build/corpus-work/$target"
  local artifacts="$build/artifacts/$target"
  local log="$build/logs/$target.log"
  rm -rf "$work"
  mkdir -p "$work" "$artifacts" "$(dirname "$log")"
  if [[ -d "fuzz/corpus/$target" ]]; then
    cp -R "fuzz/corpus/$target/." "$work/"
  fi
  if [[ $target == signature_fuzz ]]; then
    # A signature by this build's own key, so that the fuzzer starts from one that verifies.
    printf 'Beispiel.dat 3f2a9c0d1e7b4a5f6c8d9e0f1a2b3c4d' >"$work/.message"
    { printf 'Beispiel.dat\0'
      openssl rsautl -sign -inkey "$build/signing-keys/fuzz-private.pem" -in "$work/.message" \
        2>/dev/null | base64 -w0; } >"$work/build_key"
    rm -f "$work/.message"
  fi
  # Earlier findings of the target are not this run's.
  find "$artifacts" -mindepth 1 -delete

  local status=0
  "$build/$target" "$work" -max_total_time="$seconds" -rss_limit_mb=2560 -malloc_limit_mb=2560 \
    -timeout=10 -print_final_stats=0 -artifact_prefix="$artifacts/" >"$log" 2>&1 || status=$?

  local artifact
  artifact="$(find "$artifacts" -type f -print -quit)"
  if [[ $status -eq 0 && -z "$artifact" ]]; then
    echo "$target: passed ($(find "$work" -type f | wc -l) corpus files)" >"$build/logs/$target.summary"
    return 0
  fi
  tail -n 60 "$log" >&2
  echo "fuzz: $target FAILED (exit $status), artifact: ${artifact:-none}, log: $log" >&2
  echo "$target: FAILED (exit $status) artifact ${artifact:-none}" >"$build/logs/$target.summary"
  return 1
}

echo "fuzz: running ${#targets[@]} targets for $seconds s each, $parallel at a time"
mkdir -p "$build/logs"
running=0
for target in "${targets[@]}"; do
  rm -f "$build/logs/$target.summary"
  if [[ $running -ge $parallel ]]; then
    wait -n || true
    running=$((running - 1))
  fi
  run_target "$target" &
  running=$((running + 1))
done
wait || true

passed=0
failed=0
summary=()
for target in "${targets[@]}"; do
  line="$(cat "$build/logs/$target.summary" 2>/dev/null || echo "$target: FAILED (no result)")"
  summary+=("$line")
  if [[ $line == "$target: passed"* ]]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
  fi
done

for line in "${summary[@]}"; do
  echo "$line"
done
echo "fuzz: $passed passed, $failed failed"
[[ $failed -eq 0 ]]
