#!/usr/bin/env bash
# The build setting TELMORAX_VERSION: a malformed value stops the configure step with one line
# naming it; the bounds of an MSI's ProductVersion (255.255.65535) are taken, one more is not;
# a build of telmorax-cli with TELMORAX_VERSION=2.0.3 prints that version on --version.
# Usage: version_setting_test.sh WORK_DIR
set -uo pipefail
source_dir="$(cd "$(dirname "$0")/../.." && pwd)"
work="${1:?usage: $0 WORK_DIR}"
rm -rf "$work" && mkdir -p "$work"
work="$(cd "$work" && pwd)"
failed=0
pass() { echo "ok: $1"; }
fail() { echo "FAILED: $1"; failed=1; }

build="$work/build"
# configure VERSION: configures the build with TELMORAX_VERSION=VERSION; sets rc and out (its
# output on one line).
configure() {
  rc=0
  out="$(cmake -S "$source_dir" -B "$build" -G Ninja -DTELMORAX_BUILD_TESTS=OFF \
    -DTELMORAX_VERSION="$1" 2>&1)" || rc=$?
  out="$(tr '\n' ' ' <<<"$out" | tr -s ' ')"
}

for version in '' '2.0' '2.0.3.1' 'v2.0.3' '2.0.x' '2.0.03' '02.0.3' '2..3' '-2.0.3' \
  '256.0.0' '2.256.0' '2.0.65536' '2.0.100000'; do
  configure "$version"
  [ "$rc" -ne 0 ] &&
    grep -qF "TELMORAX_VERSION must be three numbers MAJOR.MINOR.PATCH of at most 255.255.65535 without leading zeros, not \"$version\"" <<<"$out" &&
    pass "TELMORAX_VERSION=[$version] stops the configure step with its line" ||
    fail "TELMORAX_VERSION=[$version]: rc=$rc, output: $out"
done
for version in '0.0.0' '255.255.65535' '10.20.300'; do
  configure "$version"
  [ "$rc" -eq 0 ] && grep -qF "programVersion[] = \"$version\";" "$build/generated/telmorax/version.h" &&
    pass "TELMORAX_VERSION=$version is taken" ||
    fail "TELMORAX_VERSION=$version: rc=$rc, output: $out"
done

configure 2.0.3
if [ "$rc" -ne 0 ]; then
  fail "TELMORAX_VERSION=2.0.3: rc=$rc, output: $out"
elif ! cmake --build "$build" --target telmorax-cli -j "${TELMORAX_JOBS:-4}" >"$work/build.log" 2>&1; then
  fail "building telmorax-cli with TELMORAX_VERSION=2.0.3 (log: $work/build.log)"
else
  first="$("$build/src/telmorax-cli" --version | head -n 1)"
  [ "$first" = 'telmorax-cli 2.0.3' ] && pass "telmorax-cli --version of that build prints [$first]" ||
    fail "telmorax-cli --version of the build with TELMORAX_VERSION=2.0.3 prints [$first]"
fi

[ "$failed" -eq 0 ]
