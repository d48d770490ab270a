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

# The manifest (asInvoker, common controls 6) and the version resource of both programs.
for exe in "$cli" "$gui"; do
  name="$(basename "$exe")"
  narrow="$(strings "$exe")"
  wide="$(strings -el "$exe")"
  if grep -q 'requestedExecutionLevel level="asInvoker"' <<<"$narrow" &&
    grep -q 'Microsoft.Windows.Common-Controls' <<<"$narrow" &&
    grep -qx 'TELMORAX 2.0' <<<"$wide" && grep -qx "$name" <<<"$wide" &&
    grep -qx '2.0.0' <<<"$wide"; then
    pass "$name carries its manifest and version resource"
  else
    fail "$name lacks its manifest or version resource"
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
  if [ -z "$ok" ] && [ -z "$bad" ]; then
    # No summary: the program ended before its last test (a crash that Wine's debugger reported
    # and that may still give exit code 0).
    fail "$name ended without its summary, exit code $rc (log: $log)"
    tail -n 20 "$log"
  elif [ "$rc" -ne 0 ] && [ -z "$bad" ]; then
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

# Libraries are looked for beside the program and in System32 only: started from a folder that
# holds the OpenSSL DLLs, or with that folder on PATH, while its own folder lacks them, the
# program cannot load them.
alone_cli="$drive_c/telmorax-cli-alone"
rm -rf "$alone_cli" && mkdir -p "$alone_cli" && cp "$cli" "$alone_cli/"
crypto_pattern='could not load: (libcrypto-3-x64|libcrypto-1_1-x64|libeay64).dll'
err="$(cd "$build/src" && wine "$alone_cli/telmorax-cli.exe" versions 2>&1 >/dev/null)"; rc=$?
[ "$rc" -eq 1 ] && [ "$err" = "$crypto_pattern" ] &&
  pass "the DLLs of the current directory are not loaded" ||
  fail "started from the DLLs' folder: rc=$rc stderr: $err"
err="$(WINEPATH="$(winepath -w "$build/src")" wine "$alone_cli/telmorax-cli.exe" versions 2>&1 >/dev/null)"; rc=$?
[ "$rc" -eq 1 ] && [ "$err" = "$crypto_pattern" ] &&
  pass "the DLLs of a PATH directory are not loaded" ||
  fail "with the DLLs' folder on PATH: rc=$rc stderr: $err"

# telmorax-cli.exe installs and updates as an admin's script sees it: a release published to the
# HTTPS fixture, the program (built with the build pair's key, which the release is signed with)
# in a folder of its own with its DLLs, cacert.pem and hash_liste.txt.
publisher="${TELMORAX_NATIVE_BUILD:-$build/../native}/src/telmorax-publish"
fixture_env="$fixture/fixture.env"
if [ ! -f "$fixture_env" ] || [ ! -x "$publisher" ]; then
  fail "the telmorax-cli.exe runs need the HTTPS fixture and the native telmorax-publish"
else
  docroot="$(sed -n 's/^docroot=//p' "$fixture_env")"
  e2e="$drive_c/telmorax-cli-e2e"
  rm -rf "$e2e" && mkdir -p "$e2e/program" "$e2e/release"
  cp "$build/tests/programs/telmorax-cli.exe" "$build/tests/programs/"lib*-3-x64.dll "$e2e/program/"
  cp "$(sed -n 's/^ca_bundle=//p' "$fixture_env")" "$e2e/program/cacert.pem"
  printf 'Teil 1\n' >"$e2e/release/teil1.pyd"
  printf 'Teil 2\n' >"$e2e/release/teil2.pyd"
  printf 'teil1.pyd\tSkripte\t\tde\t2025\t2025/de\nteil2.pyd\t\t\tde\t2025\t2025/de\n' \
    >"$e2e/release/manifest.txt"
  "$publisher" release --manifest "$e2e/release/manifest.txt" \
    --key "$build/signing-keys/build-private.pem" --out "$docroot" >"$build/wine-publish.log" 2>&1 ||
    fail "publishing the release for telmorax-cli.exe (log: $build/wine-publish.log)"
  list_gz="$docroot/software/allplan/signaturen.json.gz"
  cp "$list_gz" "$e2e/release/signaturen.json.gz"
  out_file="$build/wine-cli-e2e.out"
  # cli ARGS...: runs telmorax-cli.exe against the fixture; sets rc and out.
  cli() {
    rc=0
    TELMORAX_UPDATE_SERVER_ROOT="https://localhost:$(sed -n 's/^good_port=//p' "$fixture_env")/" \
      LANG=de_DE.UTF-8 wine "$e2e/program/telmorax-cli.exe" "$@" >"$out_file" 2>&1 || rc=$?
    out="$(cat "$out_file")"
  }
  dest='C:\telmorax-cli-e2e\dest'
  cli install --version 2025.0 --dir "$dest" --check-only
  [ "$rc" -eq 3 ] && [ ! -e "$e2e/dest" ] && grep -q 'update vorhanden für: 2$' <<<"$out" &&
    pass "telmorax-cli.exe --check-only exits 3 while files are missing and writes nothing" ||
    fail "check-only before the install: rc=$rc output: $out"
  cli install --version 2025.0 --dir "$dest"
  [ "$rc" -eq 0 ] && [ "$(cat "$e2e/dest/Skripte/teil1.pyd")" = "Teil 1" ] &&
    pass "telmorax-cli.exe install exits 0 and writes the files" || fail "install: rc=$rc output: $out"
  cli install --version 2025.0 --dir "$dest" --check-only
  [ "$rc" -eq 0 ] && pass "telmorax-cli.exe --check-only exits 0 on a current directory" ||
    fail "check-only after the install: rc=$rc output: $out"
  # A download that fails its signature: exit code 1, the local file untouched.
  printf 'changed locally\n' >"$e2e/dest/teil2.pyd"
  served="$docroot/software/allplan/2025/de/teil2.pyd.gz"
  cp "$served" "$e2e/release/teil2.pyd.gz"
  printf 'never signed\n' | gzip -n -c >"$served"
  cli install --version 2025.0 --dir "$dest"
  [ "$rc" -eq 1 ] && grep -q '^1 Datei konnte nicht installiert werden\.$' <<<"$out" &&
    [ "$(cat "$e2e/dest/teil2.pyd")" = "changed locally" ] &&
    pass "telmorax-cli.exe: a wrong signature exits 1 and writes nothing" ||
    fail "wrong signature: rc=$rc output: $out"
  cp "$e2e/release/teil2.pyd.gz" "$served"
  printf 'Teil 2\n' >"$e2e/dest/teil2.pyd"
  # update beside the program: the removal of outdated versions, reported only, then done; the
  # program and the OpenSSL DLLs that it has loaded stay although the list names none of them.
  printf 'outdated\n' >"$e2e/program/old.pyd"
  printf 'Dateiname\tMD5\ncacert.pem\t%s\n' "$(md5sum <"$e2e/program/cacert.pem" | cut -d' ' -f1)" \
    >"$e2e/program/hash_liste.txt"
  cli update --dir "$dest" --year 2025 --check-only
  [ "$rc" -eq 0 ] && grep -qx 'Würde löschen: C:\\telmorax-cli-e2e\\program\\old.pyd' <<<"$out" &&
    ! grep -q 'libcrypto\|libssl\|telmorax-cli.exe' <<<"$out" && [ -f "$e2e/program/old.pyd" ] &&
    pass "telmorax-cli.exe update --check-only names what would go and deletes nothing" ||
    fail "update --check-only: rc=$rc output: $out"
  cli update --dir "$dest" --year 2025
  [ "$rc" -eq 0 ] && [ ! -e "$e2e/program/old.pyd" ] && [ -f "$e2e/program/libcrypto-3-x64.dll" ] &&
    [ -f "$e2e/program/libssl-3-x64.dll" ] && [ -f "$e2e/program/telmorax-cli.exe" ] &&
    pass "telmorax-cli.exe update removes the outdated file, never itself or its loaded DLLs" ||
    fail "update: rc=$rc output: $out"
  # A list that is not JSON (a proxy's page): exit code 1, nothing deleted.
  printf 'outdated\n' >"$e2e/program/old.pyd"
  printf '<html><body>Proxy</body></html>' | gzip -n -c >"$list_gz"
  cli update --dir "$dest" --year 2025
  [ "$rc" -eq 1 ] && grep -q '^Signatur-Datei konnte nicht gelesen werden!$' <<<"$out" &&
    [ -f "$e2e/program/old.pyd" ] &&
    pass "telmorax-cli.exe: a list that is not JSON exits 1 and deletes nothing" ||
    fail "a list that is not JSON: rc=$rc output: $out"
  cp "$e2e/release/signaturen.json.gz" "$list_gz"

  # A signed list: kept per server root in the state file below the local application data; a
  # rollback, a downgrade to an unsigned list and a list changed after signing write nothing.
  state="$drive_c/users/$(id -un)/AppData/Local/TELMORAX/signaturlisten.json"
  rm -f "$state"
  release_signed() { # VERSION: publishes the release of $e2e/release with a signed list
    "$publisher" release --manifest "$e2e/release/manifest.txt" \
      --key "$build/signing-keys/build-private.pem" --out "$docroot" \
      --list-version "$1" --valid-days 30 >>"$build/wine-publish.log" 2>&1
  }
  release_signed 2
  cli install --version 2025.0 --dir "$dest" --check-only
  [ "$rc" -eq 0 ] && [ ! -e "$state" ] &&
    pass "telmorax-cli.exe --check-only takes a signed list and keeps nothing" ||
    fail "check-only with a signed list: rc=$rc output: $out"
  cli install --version 2025.0 --dir "$dest"
  [ "$rc" -eq 0 ] && grep -q '"Listenversion": 2' "$state" &&
    grep -q '^Signaturliste signiert: Listenversion 2, ' <<<"$out" &&
    pass "telmorax-cli.exe takes a signed list and keeps its version in the state file" ||
    fail "a signed list: rc=$rc output: $out state: $(cat "$state" 2>/dev/null)"
  printf 'Teil 1, alt\n' >"$e2e/release/teil1.pyd"
  release_signed 1
  cli install --version 2025.0 --dir "$dest"
  [ "$rc" -eq 1 ] && grep -q '^Die Signaturliste ist älter als eine schon angenommene (Listenversion 1, angenommen war schon 2)\.$' <<<"$out" &&
    [ "$(cat "$e2e/dest/Skripte/teil1.pyd")" = "Teil 1" ] && grep -q '"Listenversion": 2' "$state" &&
    pass "telmorax-cli.exe: an older signed list exits 1 and writes nothing" ||
    fail "a rollback: rc=$rc output: $out"
  "$publisher" release --manifest "$e2e/release/manifest.txt" \
    --key "$build/signing-keys/build-private.pem" --out "$docroot" >>"$build/wine-publish.log" 2>&1
  cli install --version 2025.0 --dir "$dest"
  [ "$rc" -eq 1 ] && grep -q '^Die Signaturliste ist nicht signiert, obwohl dieser Server schon eine signierte geliefert hat' <<<"$out" &&
    [ "$(cat "$e2e/dest/Skripte/teil1.pyd")" = "Teil 1" ] &&
    pass "telmorax-cli.exe: an unsigned list after a signed one exits 1 and writes nothing" ||
    fail "a downgrade: rc=$rc output: $out"
  release_signed 3
  { gunzip -c "$list_gz"; printf ' '; } | gzip -n -c >"$e2e/release/changed.gz" &&
    mv "$e2e/release/changed.gz" "$list_gz"
  cli install --version 2025.0 --dir "$dest"
  [ "$rc" -eq 1 ] && grep -q '^Die Signatur der Signaturliste ist ungültig' <<<"$out" &&
    [ "$(cat "$e2e/dest/Skripte/teil1.pyd")" = "Teil 1" ] && grep -q '"Listenversion": 2' "$state" &&
    pass "telmorax-cli.exe: a list changed after signing exits 1 and writes nothing" ||
    fail "a changed signed list: rc=$rc output: $out"
  # The window tests publish unsigned releases to the same server root.
  rm -f "$state"
fi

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
