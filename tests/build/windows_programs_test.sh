#!/usr/bin/env bash
# The Windows programs of a cross build as they are shipped: PE32+ x86-64 executables that import
# the system's DLLs only (no mingw runtime DLL), and telmorax-cli.exe and telmorax.exe with their
# manifest (asInvoker, common controls 6) and their version resource (product, file name and the
# build's version).
# Usage: tests/build/windows_programs_test.sh BUILD_DIR
set -uo pipefail
build="$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)" || exit 1
failed=0
pass() { echo "ok: $1"; }
fail() { echo "FAILED: $1"; failed=1; }

cli="$build/src/telmorax-cli.exe"
gui="$build/src/telmorax.exe"
tests="$build/tests/telmorax-tests.exe"

system_dlls='^(kernel32|msvcrt|user32|gdi32|advapi32|ws2_32|shell32|ole32|ntdll|crypt32|bcrypt)\.dll$'
for exe in "$cli" "$gui" "$tests"; do
  name="$(basename "$exe")"
  if ! x86_64-w64-mingw32-objdump -f "$exe" | grep -q 'file format pei-x86-64'; then
    fail "$name is not a PE32+ x86-64 executable"
    continue
  fi
  foreign="$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p' |
    tr 'A-Z' 'a-z' | grep -Ev "$system_dlls" || true)"
  if [ -n "$foreign" ]; then
    fail "$name needs DLLs beyond the system's: $foreign"
  else
    pass "$name is PE32+ x86-64 and imports system DLLs only"
  fi
done

version="$(sed -n 's/^TELMORAX_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")"
[ -n "$version" ] || fail "no TELMORAX_VERSION in $build/CMakeCache.txt"
for exe in "$cli" "$gui"; do
  name="$(basename "$exe")"
  narrow="$(strings "$exe")"
  wide="$(strings -el "$exe")"
  if [ -n "$version" ] && grep -q 'requestedExecutionLevel level="asInvoker"' <<<"$narrow" &&
    grep -q 'Microsoft.Windows.Common-Controls' <<<"$narrow" &&
    grep -qx 'TELMORAX 2.0' <<<"$wide" && grep -qx "$name" <<<"$wide" &&
    grep -qxF "$version" <<<"$wide"; then
    pass "$name carries its manifest and version resource"
  else
    fail "$name lacks its manifest or version resource"
  fi
done

[ "$failed" -eq 0 ]
