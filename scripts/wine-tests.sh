#!/usr/bin/env bash
# Runs the Windows programs of a cross build under Wine, in a fresh prefix inside the build tree:
# checks that they are PE32+ x86-64 and need no DLL beyond the system's, runs the Windows test
# program, and drives telmorax-cli.exe against keys written with `wine reg add`.
# Usage: scripts/wine-tests.sh BUILD_DIR
set -uo pipefail
build="$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)"

export WINEPREFIX="$build/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win64

passed=0
failed=0
pass() { passed=$((passed + 1)); echo "ok: $1"; }
fail() { failed=$((failed + 1)); echo "FAILED: $1"; }

rm -rf "$WINEPREFIX"
wineboot -i >/dev/null 2>&1
# Without a window manager on the virtual display, Wine draws the caption and frame itself.
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f >/dev/null
wineserver -w

cli="$build/src/telmorax-cli.exe"
gui="$build/src/telmorax.exe"
tests="$build/tests/telmorax-tests.exe"

# The executables: PE32+ x86-64, importing system DLLs only (no mingw runtime DLLs).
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

# run_gtest NAME EXE: runs a GoogleTest program and adds its counts.
run_gtest() {
  local name="$1" exe="$2" log="$build/wine-$1.log" rc=0
  wine "$exe" >"$log" 2>&1 || rc=$?
  grep -E '^\[  (FAILED|PASSED) ' "$log" || true
  local ok bad
  ok="$(sed -n 's/^\[  PASSED  \] \([0-9]*\) tests\?\..*/\1/p' "$log")"
  bad="$(sed -n 's/^ *\([0-9]*\) FAILED TESTS\?$/\1/p' "$log")"
  passed=$((passed + ${ok:-0}))
  failed=$((failed + ${bad:-0}))
  if [ "$rc" -ne 0 ] && [ -z "$bad" ]; then
    fail "$name exited with $rc (log: $log)"
    tail -n 20 "$log"
  fi
}

# The test program, against the real Win32 API and the Wine registry.
run_gtest tests "$tests"

# The HTTPS client against nginx and the scripted server, started here for the Windows build.
fixture="$build/https-fixture"
if bash "$(dirname "$0")/../tests/https/https-fixture.sh" start "$fixture" >"$build/https-fixture.log" 2>&1; then
  run_gtest https-tests "$build/tests/telmorax-https-tests.exe"
else
  fail "the HTTPS fixture did not start (log: $build/https-fixture.log)"
fi

# telmorax-cli.exe versions against keys written with `wine reg add`.
allplan='HKLM\SOFTWARE\NEMETSCHEK\Allplan'
reg_text() { wine reg add "$allplan\\$1\\InstallRoot" /v "$2" /t REG_SZ /d "$3" /f /reg:64 >/dev/null; }
drive_c="$WINEPREFIX/drive_c"
profile="$(wine cmd /c 'echo %USERPROFILE%' | tr -d '\r')"

wine reg delete 'HKLM\SOFTWARE\NEMETSCHEK' /f /reg:64 >/dev/null 2>&1
out="$(wine "$cli" versions)"; rc=$?
[ "$rc" -eq 0 ] && [ -z "$out" ] && pass "versions without Allplan lists nothing" ||
  fail "versions without Allplan: rc=$rc output: $out"

reg_text 2025.0 ProgramDataDrive ''
reg_text 2025.0 ProgramDataPath '\ProgramData\Nemetschek\Allplan\2025\'
reg_text 2026.0 ProgramDataDrive 'C:'
reg_text 2026.0 ProgramDataPath '\ProgramData\Nemetschek\Allplan\2026\'
mkdir -p "$drive_c/ProgramData/Nemetschek/Allplan/2026/ETC"
printf '\xff\xfe' >"$drive_c/ProgramData/Nemetschek/Allplan/2026/ETC/NetManager.xml"
printf '<?xml version="1.0" encoding="UTF-16"?>\r\n<NetManager>\r\n    <Path>D:\\Allplan\\Daten\\</Path>\r\n</NetManager>\r\n' |
  iconv -f UTF-8 -t UTF-16LE >>"$drive_c/ProgramData/Nemetschek/Allplan/2026/ETC/NetManager.xml"

expected="$(printf '2026.0\t%s\\Documents\\Nemetschek\\Allplan\\2026\\Usr\\Local\tD:\\Allplan\\Daten\\Std' "$profile")"
out="$(wine "$cli" versions)"; rc=$?
[ "$rc" -eq 0 ] && [ "$out" = "$expected" ] && pass "versions lists 2026.0 with both directories" ||
  fail "versions with 2026.0: rc=$rc, expected [$expected], got [$out]"

reg_text 2025.0 ProgramDataDrive 'C:'
out="$(wine "$cli" versions 2>"$build/wine-cli.err")"; rc=$?
err="$(cat "$build/wine-cli.err")"
want_err='telmorax-cli: 2025.0: cannot open: C:\ProgramData\Nemetschek\Allplan\2025\ETC\NetManager.xml'
[ "$rc" -eq 1 ] && [ "$out" = "$expected" ] && [ "$err" = "$want_err" ] &&
  pass "versions reports a missing NetManager.xml and exits 1" ||
  fail "versions with 2025.0 lacking NetManager.xml: rc=$rc out=[$out] err=[$err]"

wine "$cli" bogus >/dev/null 2>&1; rc=$?
[ "$rc" -eq 2 ] && pass "a usage error exits 2" || fail "usage error exit code $rc"

wine reg delete 'HKLM\SOFTWARE\NEMETSCHEK' /f /reg:64 >/dev/null 2>&1

# The window program on a virtual X display.
wineserver -k 2>/dev/null
wineserver -w
gui_log="$build/wine-gui.log"
xvfb-run -a -s "-screen 0 1024x768x24" "$(dirname "$0")/wine-gui-tests.sh" "$build" 2>&1 |
  tee "$gui_log"
gui_summary="$(grep -E '^gui: [0-9]+ passed, [0-9]+ failed$' "$gui_log" | tail -n 1)"
if [ -z "$gui_summary" ]; then
  fail "the window tests did not finish (log: $gui_log)"
else
  passed=$((passed + $(echo "$gui_summary" | sed 's/gui: \([0-9]*\) passed.*/\1/')))
  failed=$((failed + $(echo "$gui_summary" | sed 's/.* \([0-9]*\) failed/\1/')))
fi
wineserver -k 2>/dev/null
bash "$(dirname "$0")/../tests/https/https-fixture.sh" stop "$fixture" >/dev/null 2>&1

echo "wine: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
