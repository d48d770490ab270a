#!/usr/bin/env bash
# The demo keeps a build of its own: in a copy of the source tree whose build/native is
# configured with another public key (as a publisher's build is), scripts/demo.sh runs through,
# both installs as they should be, and build/native is neither built nor configured again. A
# demo that built or ran build/native's programs would find none, or programs that refuse the
# list it signs with its build's pair.
# Usage: demo_own_build_test.sh PUBLIC_KEY WORK_DIR
set -uo pipefail
source_dir="$(cd "$(dirname "$0")/../.." && pwd)"
key="$(cd "$(dirname "${1:?usage: $0 PUBLIC_KEY WORK_DIR}")" && pwd)/$(basename "$1")"
work="${2:?usage: $0 PUBLIC_KEY WORK_DIR}"
rm -rf "$work" && mkdir -p "$work"
work="$(cd "$work" && pwd)"
failed=0
pass() { echo "ok: $1"; }
fail() { echo "FAILED: $1"; failed=1; }

copy="$work/tree"
mkdir -p "$copy"
(cd "$source_dir" && tar --exclude=./build --exclude=./.git -cf - .) | tar -xf - -C "$copy"
(cd "$copy" && cmake --preset native -DTELMORAX_PUBLIC_KEY_FILE="$key") >"$work/configure.log" 2>&1 ||
  { echo "FAILED: configuring build/native of the copy with $key (log: $work/configure.log)"; exit 1; }
cache_before="$(md5sum <"$copy/build/native/CMakeCache.txt")"

rc=0
bash "$copy/scripts/demo.sh" >"$work/demo.log" 2>&1 || rc=$?
totals="$(grep '^Dateien gesamt: ' "$work/demo.log")"
[ "$rc" -eq 0 ] && [ "$totals" = "$(printf 'Dateien gesamt: 3   geändert: 3\nDateien gesamt: 3   geändert: 0')" ] &&
  pass "the demo installs the three files, then finds them current, beside a build/native with another key" ||
  fail "the demo beside a build/native with another key: rc=$rc, totals [$totals] (log: $work/demo.log)"
[ ! -e "$copy/build/native/src/telmorax-cli" ] && [ ! -e "$copy/build/native/src/telmorax-publish" ] &&
  [ "$(md5sum <"$copy/build/native/CMakeCache.txt")" = "$cache_before" ] &&
  [ -x "$copy/build/demo-native/src/telmorax-cli" ] &&
  pass "the demo built in build/demo-native and left build/native as it was configured" ||
  fail "the demo touched build/native: $(ls "$copy/build/native/src" 2>/dev/null | tr '\n' ' ')"

[ "$failed" -eq 0 ]
