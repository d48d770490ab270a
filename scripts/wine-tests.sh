#!/usr/bin/env bash
# Runs the Windows programs of a cross build under Wine, in a fresh prefix inside the build tree:
# checks that they are PE32+ x86-64 and need no DLL beyond the system's, runs the Windows test
# program, drives telmorax-cli.exe against keys written with `wine reg add`, installs the package's
# MSI (scripts/wine-package-tests.sh) and runs the window tests (scripts/wine-gui-tests.sh).
# Usage: scripts/wine-tests.sh BUILD_DIR
set -uo pipefail
build="$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)"

export WINEPREFIX="$build/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win64

wine_label=wine
# shellcheck source=scripts/wine-common.sh
source "$(dirname "$0")/wine-common.sh"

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
    grep -qx "$(sed -n 's/^TELMORAX_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")" <<<"$wide"; then
    pass "$name carries its manifest and version resource"
  else
    fail "$name lacks its manifest or version resource"
  fi
done

# The test program, against the real Win32 API and the Wine registry (the child process of the
# end-to-end tests among its tests).
run_gtest tests "$tests"
# The language choice again under a French and an Italian interface language, which Wine takes
# from LC_ALL.
LC_ALL=fr_FR.UTF-8 run_gtest tests-french-interface "$tests" --gtest_filter='LanguageChoice.*'
LC_ALL=it_CH.UTF-8 run_gtest tests-italian-interface "$tests" --gtest_filter='LanguageChoice.*'

# The HTTPS client against nginx and the scripted server, started here for the Windows build.
fixture="$build/https-fixture"
if bash "$(dirname "$0")/../tests/https/https-fixture.sh" start "$fixture" >"$build/https-fixture.log" 2>&1; then
  # telmorax-cli.exe as an admin's script runs it is among these tests (cli_end_to_end_test.cpp):
  # installs, updates, the fixture's web servers and proxies, signed lists, two runs into one
  # directory and Ctrl-C.
  # An auto-config script that never returns keeps its look-up thread to the end of the process,
  # and Wine's WinHTTP answers no later look-up of that process in time: those cases run in a
  # process of their own, after the others.
  run_gtest https-tests "$build/tests/telmorax-https-tests.exe" --gtest_filter='-UnansweredProxyScript.*'
  run_gtest https-tests-unanswered-script "$build/tests/telmorax-https-tests.exe" \
    --gtest_filter='UnansweredProxyScript.*'
else
  fail "the HTTPS fixture did not start (log: $build/https-fixture.log)"
fi

# telmorax-cli.exe versions against keys written with `wine reg add`.
allplan='HKLM\SOFTWARE\NEMETSCHEK\Allplan'
reg_text() { wine reg add "$allplan\\$1\\InstallRoot" /v "$2" /t REG_SZ /d "$3" /f /reg:64 >/dev/null; }
drive_c="$WINEPREFIX/drive_c"
profile="$(wine cmd /c 'echo %USERPROFILE%' | tr -d '\r')"

wine reg delete 'HKLM\SOFTWARE\NEMETSCHEK' /f /reg:64 >/dev/null 2>&1
out="$(wine "$cli" versions 2>/dev/null)"; rc=$?
err="$(wine "$cli" versions 2>&1 >/dev/null | tr -d '\r')"
[ "$rc" -eq 1 ] && [ -z "$out" ] && [ "$err" = "Kein Allplan 2025 oder 2026 gefunden." ] &&
  pass "versions without Allplan lists nothing, says so on standard error and exits with 1" ||
  fail "versions without Allplan: rc=$rc output: $out error: $err"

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

# --version: the lines that the native program writes, each ended by a line feed alone, of the
# shipped program (the configured keys, server root, time-outs and rule) and of the test
# program with two keys (the test time-outs), against openssl's fingerprints of the key files.
cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
# version_lines ROOT CONNECT STALL SIGNED KEY_FILE...: the expected output of --version.
version_lines() {
  local root="$1" connect="$2" stall="$3" signed="$4" file key
  shift 4
  printf 'telmorax-cli %s\n' "$(cache_value TELMORAX_VERSION)"
  for file in "$@"; do
    # Each key of the file, as `openssl pkey -pubin -outform DER | sha256sum` prints it.
    for key in $(awk -v dir="$build" '/-----BEGIN PUBLIC KEY-----/ { n++ } { print > (dir "/wine-version-key-" n ".pem") } END { for (i = 1; i <= n; i++) print dir "/wine-version-key-" i ".pem" }' "$file"); do
      printf 'public key SHA-256: %s\n' "$(openssl pkey -pubin -in "$key" -outform DER | sha256sum | cut -c1-64)"
      rm -f "$key"
    done
  done
  printf 'update server root: %s\nconnect time-out (seconds): %s\nstall time-out (seconds): %s\nonly signed signature lists: %s\n' \
    "$root" "$connect" "$stall" "$signed"
}
shipped_key="$(cache_value TELMORAX_PUBLIC_KEY_FILE)"
signed_rule="$(cache_value TELMORAX_REQUIRE_SIGNED_LIST)"
[ -n "$signed_rule" ] || signed_rule="$(cache_value TELMORAX_RELEASE)"
case "$signed_rule" in ON) signed_rule=yes ;; *) signed_rule=no ;; esac
version_lines "$(cache_value TELMORAX_UPDATE_SERVER_ROOT)" "$(cache_value TELMORAX_CONNECT_TIMEOUT_SECONDS)" \
  "$(cache_value TELMORAX_STALL_TIMEOUT_SECONDS)" "$signed_rule" \
  "${shipped_key:-$build/signing-keys/build-public.pem}" >"$build/wine-version.expected"
# Then each setting with its source: no registry value and no variable of the environment here.
printf 'update server root: %s (built-in)\nproxy: system setting (built-in)\nlanguage: de (Windows interface language)\n' \
  "$(cache_value TELMORAX_UPDATE_SERVER_ROOT)" >>"$build/wine-version.expected"
without_settings=(env -u TELMORAX_UPDATE_SERVER_ROOT -u https_proxy -u HTTPS_PROXY -u all_proxy
  -u ALL_PROXY -u LANG -u LANGUAGE -u LOCALE -u LC_ALL)
rc=0
"${without_settings[@]}" wine "$cli" --version >"$build/wine-version.out" 2>"$build/wine-version.err" || rc=$?
[ "$rc" -eq 0 ] && cmp -s "$build/wine-version.out" "$build/wine-version.expected" && [ ! -s "$build/wine-version.err" ] &&
  pass "telmorax-cli.exe --version prints the version, the built-in key's fingerprint, the server root, the time-outs and the list rule" ||
  fail "telmorax-cli.exe --version: rc=$rc, expected [$(cat "$build/wine-version.expected")], got [$(cat "$build/wine-version.out")] stderr: $(cat "$build/wine-version.err")"
version_lines 'https://updates.example.invalid/' "$(cache_value TELMORAX_TEST_CONNECT_TIMEOUT_SECONDS)" \
  "$(cache_value TELMORAX_TEST_STALL_TIMEOUT_SECONDS)" no \
  "$build/signing-keys/build-public.pem" "$build/signing-keys/other-public.pem" >"$build/wine-version.expected"
printf 'update server root: https://updates.example.invalid/ (environment TELMORAX_UPDATE_SERVER_ROOT)\nproxy: system setting (built-in)\nlanguage: de (Windows interface language)\n' \
  >>"$build/wine-version.expected"
rc=0
"${without_settings[@]}" TELMORAX_UPDATE_SERVER_ROOT='https://updates.example.invalid/' \
  wine "$build/tests/programs/keys-build-other/telmorax-cli.exe" --version >"$build/wine-version.out" 2>&1 || rc=$?
[ "$rc" -eq 0 ] && cmp -s "$build/wine-version.out" "$build/wine-version.expected" &&
  pass "telmorax-cli.exe --version of a program with two keys names both fingerprints in their order" ||
  fail "--version with two keys: rc=$rc, expected [$(cat "$build/wine-version.expected")], got [$(cat "$build/wine-version.out")]"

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
  printf 'Partie 3\n' >"$e2e/release/partie3.pyd"
  printf 'teil1.pyd\tSkripte\t\tde\t2025\t2025/de\nteil2.pyd\t\t\tde\t2025\t2025/de\npartie3.pyd\tSkripte\t\tfr\t2025\t2025/fr\n' \
    >"$e2e/release/manifest.txt"
  # Over whatever list the HTTPS tests left in the document root: signed, or one that cannot be
  # read.
  "$publisher" release --manifest "$e2e/release/manifest.txt" \
    --key "$build/signing-keys/build-private.pem" --out "$docroot" \
    --unsigned --unsigned-after-signed --replace-unreadable-list >"$build/wine-publish.log" 2>&1 ||
    fail "publishing the release for telmorax-cli.exe (log: $build/wine-publish.log)"
  list_gz="$docroot/software/allplan/signaturen.json.gz"
  out_file="$build/wine-cli-e2e.out"
  # cli_with VAR=VALUE... -- ARGS...: runs telmorax-cli.exe against the fixture without the
  # variables that choose the language (LANG, LANGUAGE, LOCALE; LC_ALL and LC_MESSAGES, from
  # which Wine takes the user's interface language), but with those given; sets rc and out.
  cli_with() {
    local vars=()
    while [ "$1" != -- ]; do vars+=("$1"); shift; done
    shift
    rc=0
    env -u LANG -u LANGUAGE -u LOCALE -u LC_ALL -u LC_MESSAGES "${vars[@]}" \
      TELMORAX_UPDATE_SERVER_ROOT="https://localhost:$(sed -n 's/^good_port=//p' "$fixture_env")/" \
      wine "$e2e/program/telmorax-cli.exe" "$@" >"$out_file" 2>&1 || rc=$?
    out="$(cat "$out_file")"
  }
  # cli ARGS...: the same with LANG=de_DE.UTF-8.
  cli() { cli_with LANG=de_DE.UTF-8 -- "$@"; }
  dest='C:\telmorax-cli-e2e\dest'
  # The install that the checks below start from (the install itself, the runs that find it
  # current and the other web servers are the end-to-end tests' own).
  cli install --version 2025.0 --dir "$dest"
  [ "$rc" -eq 0 ] && [ "$(cat "$e2e/dest/Skripte/teil1.pyd")" = "Teil 1" ] ||
    fail "installing the release for the checks below: rc=$rc output: $out"
  # Without LANG, LANGUAGE and LOCALE the user's interface language chooses the entries.
  cli_with LC_ALL=fr_FR.UTF-8 -- install --version 2025.0 --dir 'C:\telmorax-cli-e2e\dest-fr'
  [ "$rc" -eq 0 ] && [ "$(cat "$e2e/dest-fr/Skripte/partie3.pyd" 2>/dev/null)" = "Partie 3" ] &&
    [ -z "$(find "$e2e/dest-fr" -name 'teil*')" ] &&
    pass "telmorax-cli.exe under a French interface language installs the French entries, only they" ||
    fail "install under a French interface language: rc=$rc files: [$(find "$e2e/dest-fr" -type f 2>/dev/null)] output: $out"
  cli_with LC_ALL=it_CH.UTF-8 -- install --version 2025.0 --dir 'C:\telmorax-cli-e2e\dest-it' --check-only
  [ "$rc" -eq 1 ] && grep -q 'für das Jahr 2025 und die Sprache "it"\.' <<<"$out" &&
    pass "telmorax-cli.exe under an Italian interface language looks for Italian entries (none: exit 1)" ||
    fail "check-only under an Italian interface language: rc=$rc output: $out"
  cli_with LANG=de_DE.UTF-8 LC_ALL=fr_FR.UTF-8 -- install --version 2025.0 --dir 'C:\telmorax-cli-e2e\dest-de' --check-only
  [ "$rc" -eq 3 ] && grep -q 'update vorhanden für: 2$' <<<"$out" &&
    pass "telmorax-cli.exe: LANG decides over a French interface language" ||
    fail "check-only with LANG German under a French interface language: rc=$rc output: $out"
  # The user's proxy settings as WinHTTP reads them: the binary value DefaultConnectionSettings
  # (a version, a counter and the flags, then the proxy, the bypass list and the auto-config URL,
  # each after its length) below the user's Connections key. Without it WinHTTP answers with
  # automatic detection, which finds nothing here: the runs above went direct.
  connections='HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings\Connections'
  squid_log="$(sed -n 's/^proxy_access_log=//p' "$fixture_env")"
  squid_port="$(sed -n 's/^proxy_port=//p' "$fixture_env")"
  good_port="$(sed -n 's/^good_port=//p' "$fixture_env")"
  le32() { printf '%02x%02x%02x%02x' $(($1 & 255)) $((($1 >> 8) & 255)) $((($1 >> 16) & 255)) $((($1 >> 24) & 255)); }
  hex_text() { printf '%s' "$1" | od -An -tx1 | tr -d ' \n'; }
  # user_proxy_settings FLAGS PROXY BYPASS SCRIPT_URL: writes the user's proxy settings (flags:
  # 1 direct, 2 the fixed proxy, 4 the auto-config script, 8 automatic detection).
  user_proxy_settings() {
    wine reg add "$connections" /v DefaultConnectionSettings /t REG_BINARY /f \
      /d "$(le32 70)$(le32 1)$(le32 "$1")$(le32 ${#2})$(hex_text "$2")$(le32 ${#3})$(hex_text "$3")$(le32 ${#4})$(hex_text "$4")" >/dev/null
  }
  # tunnels LEAST: the number of squid's tunnels to the server, once there are LEAST of them or
  # ten seconds have passed (squid writes a tunnel's line when the tunnel ends).
  tunnels() {
    local count attempt
    for attempt in $(seq 100); do
      count="$(grep -c "TCP_TUNNEL/200 .* CONNECT localhost:$good_port " "$squid_log" 2>/dev/null)"
      [ "${count:-0}" -ge "$1" ] && break
      sleep 0.1
    done
    echo "${count:-0}"
  }
  printf 'function FindProxyForURL(url, host) { return "PROXY localhost:%s"; }\n' "$squid_port" \
    >"$docroot/proxy.pac"
  pac_url="http://localhost:$(sed -n 's/^plain_port=//p' "$fixture_env")/proxy.pac"
  printf 'function FindProxyForURL(url, host) { return "DIRECT"; }\n' >"$docroot/direct.pac"
  direct_pac_url="http://localhost:$(sed -n 's/^plain_port=//p' "$fixture_env")/direct.pac"
  # name|flags|proxy|bypass|script URL|through squid (1) or direct (0)
  while IFS='|' read -r name flags proxy bypass script through; do
    user_proxy_settings "$flags" "$proxy" "$bypass" "$script"
    before="$(tunnels 0)"
    rm -rf "$e2e/dest-proxy"
    cli install --version 2025.0 --dir 'C:\telmorax-cli-e2e\dest-proxy'
    after="$(tunnels $((before + 1)))"
    [ "$rc" -eq 0 ] && [ "$(cat "$e2e/dest-proxy/Skripte/teil1.pyd" 2>/dev/null)" = "Teil 1" ] &&
      [ "$after" -eq $((before + through)) ] &&
      pass "telmorax-cli.exe with the user's proxy settings: $name" ||
      fail "the user's proxy settings, $name: rc=$rc tunnels $before -> $after output: $out"
  done <<CASES
the fixed proxy goes through squid|2|localhost:$squid_port|||1
the https entry of a per-scheme list goes through squid|2|http=localhost:1;https=localhost:$squid_port|||1
the server's host in the bypass list goes direct|2|localhost:$squid_port|intranet;localhost||0
<local> in the bypass list goes direct for a host without a dot|2|localhost:$squid_port|<local>||0
a bypass list of other hosts goes through squid|2|localhost:$squid_port|*.example;10.*||1
the auto-config script goes through squid|4|||$pac_url|1
an auto-config script that is not there goes direct|4|||http://localhost:1/none.pac|0
an auto-config script that answers DIRECT goes direct past the fixed proxy|6|localhost:1||$direct_pac_url|0
automatic detection that finds nothing goes direct|9||||0
direct settings go direct|1||||0
CASES
  # A proxy that asks for NTLM alone (the fixture's squid, whose authenticator accepts every
  # authenticate message naming a user): the system's security package answers it, with the user
  # name and password of the proxy URL; squid logs the tunnel under that user.
  ntlm_port="$(sed -n 's/^ntlm_proxy_port=//p' "$fixture_env")"
  ntlm_tunnels() {
    local count attempt
    for attempt in $(seq 100); do
      count="$(grep "TCP_TUNNEL/200 .* CONNECT localhost:$good_port " "$squid_log" 2>/dev/null |
        grep -cF 'OFFICE\\alice')"
      [ "${count:-0}" -ge "$1" ] && break
      sleep 0.1
    done
    echo "${count:-0}"
  }
  before="$(ntlm_tunnels 0)"
  rm -rf "$e2e/dest-proxy"
  cli install --version 2025.0 --dir 'C:\telmorax-cli-e2e\dest-proxy' \
    --proxy "http://OFFICE%5Calice:geheim@127.0.0.1:$ntlm_port" --log 'C:\telmorax-cli-e2e\ntlm.log'
  after="$(ntlm_tunnels $((before + 1)))"
  [ "$rc" -eq 0 ] && [ "$(cat "$e2e/dest-proxy/Skripte/teil1.pyd" 2>/dev/null)" = "Teil 1" ] &&
    [ "$after" -gt "$before" ] && ! grep -q geheim "$e2e/ntlm.log" && ! grep -q geheim <<<"$out" &&
    pass "telmorax-cli.exe through a proxy that asks for NTLM, with the proxy URL's user" ||
    fail "NTLM proxy with the proxy URL's user: rc=$rc tunnels $before -> $after output: $out"
  # The same proxy from the user's settings, without a user name: the signed-in user's
  # credentials, which Wine does not keep; the failure and its cause name the proxy and NTLM.
  user_proxy_settings 2 "127.0.0.1:$ntlm_port" "" ""
  cli install --version 2025.0 --dir 'C:\telmorax-cli-e2e\dest-proxy' --log 'C:\telmorax-cli-e2e\ntlm-user.log'
  cause="Ursache: .*proxy http://127.0.0.1:$ntlm_port asks for NTLM authentication, which failed with the signed-in user's credentials: InitializeSecurityContext failed with 0x"
  [ "$rc" -eq 1 ] && grep -q '^Signatur-Datei konnte nicht gelesen werden!$' <<<"$out" &&
    grep -q "^$cause" <<<"$out" && grep -q "Z $cause" "$e2e/ntlm-user.log" &&
    pass "telmorax-cli.exe: NTLM without the signed-in user's credentials fails naming the proxy and the cause" ||
    fail "NTLM proxy with the signed-in user: rc=$rc output: $out"
  wine reg delete "$connections" /v DefaultConnectionSettings /f >/dev/null 2>&1
  rm -f "$docroot/proxy.pac" "$docroot/direct.pac"
  # A signed list: kept per server root in the state file below the local application data; a
  # list changed after signing writes nothing (a rollback and a downgrade to an unsigned list are
  # the end-to-end tests' own).
  state="$drive_c/users/$(id -un)/AppData/Local/TELMORAX/signaturlisten.json"
  rm -f "$state"
  release_signed() { # VERSION: publishes the release of $e2e/release with a signed list
    "$publisher" release --manifest "$e2e/release/manifest.txt" \
      --key "$build/signing-keys/build-private.pem" --out "$docroot" \
      --list-version "$1" --valid-days 30 "${@:2}" >>"$build/wine-publish.log" 2>&1
  }
  release_signed 2
  cli install --version 2025.0 --dir "$dest"
  [ "$rc" -eq 0 ] && grep -q '"Listenversion": 2' "$state" ||
    fail "installing with a signed list: rc=$rc output: $out state: $(cat "$state" 2>/dev/null)"
  printf 'Teil 1, alt\n' >"$e2e/release/teil1.pyd"
  release_signed 3
  { gunzip -c "$list_gz"; printf ' '; } | gzip -n -c >"$e2e/release/changed.gz" &&
    mv "$e2e/release/changed.gz" "$list_gz"
  cli install --version 2025.0 --dir "$dest"
  [ "$rc" -eq 1 ] && grep -q '^Die Signatur der Signaturliste ist ungültig' <<<"$out" &&
    [ "$(cat "$e2e/dest/Skripte/teil1.pyd")" = "Teil 1" ] && grep -q '"Listenversion": 2' "$state" &&
    pass "telmorax-cli.exe: a list changed after signing exits 1 and writes nothing" ||
    fail "a changed signed list: rc=$rc output: $out"
  # The record of a server root under one key, however the root is spelled, and a state file
  # with a record that cannot be read or with a directory in its place.
  good_root_port="$(sed -n 's/^good_port=//p' "$fixture_env")"
  # cli_root ROOT ARGS...: telmorax-cli.exe in German against the fixture's nginx as ROOT.
  cli_root() {
    local root="$1"; shift
    rc=0
    env -u LANG -u LANGUAGE -u LOCALE -u LC_ALL -u LC_MESSAGES LANG=de_DE.UTF-8 \
      TELMORAX_UPDATE_SERVER_ROOT="$root" \
      wine "$e2e/program/telmorax-cli.exe" "$@" >"$out_file" 2>&1 || rc=$?
    out="$(cat "$out_file")"
  }
  printf '{"Server": {"https://LOCALHOST:%s/": {"Listenversion": 5, "Signiert": true}}}\n' \
    "$good_root_port" >"$state"
  release_signed 4
  cli_root "https://localhost:$good_root_port/" install --version 2025.0 --dir "$dest"
  [ "$rc" -eq 1 ] && grep -q '^Die Signaturliste ist älter als eine schon angenommene (Listenversion 4, angenommen war schon 5)\.$' <<<"$out" &&
    pass "telmorax-cli.exe: a state file written under https://LOCALHOST:PORT/ protects https://localhost:PORT/" ||
    fail "a record under another spelling: rc=$rc output: $out state: $(cat "$state")"
  "$publisher" release --manifest "$e2e/release/manifest.txt" \
    --key "$build/signing-keys/build-private.pem" --out "$docroot" --unsigned --unsigned-after-signed \
    >>"$build/wine-publish.log" 2>&1
  cli_root "https://Localhost:$good_root_port//" install --version 2025.0 --dir "$dest"
  [ "$rc" -eq 1 ] && grep -q '^Die Signaturliste ist nicht signiert, obwohl dieser Server schon eine signierte geliefert hat' <<<"$out" &&
    pass "telmorax-cli.exe: an unsigned list under https://Localhost:PORT// after a signed one is refused" ||
    fail "a downgrade under another spelling: rc=$rc output: $out"
  release_signed 6
  cli_root "https://LOCALHOST:$good_root_port/./" install --version 2025.0 --dir "$dest"
  [ "$rc" -eq 0 ] && grep -q "\"https://localhost:$good_root_port/\": {" "$state" &&
    grep -q '"Listenversion": 6' "$state" && ! grep -q 'LOCALHOST' "$state" &&
    pass "telmorax-cli.exe keeps one record under the normalised key, the old spelling merged into it" ||
    fail "the normalised key: rc=$rc output: $out state: $(cat "$state")"
  printf '{"Server": {"https://andere.example/": {"Listenversion": "1", "Signiert": true}, "https://localhost:%s/": {"Listenversion": 9, "Signiert": true}}}\n' \
    "$good_root_port" >"$state"
  release_signed 7
  cli install --version 2025.0 --dir "$dest"
  [ "$rc" -eq 1 ] && grep -q '^Die Signaturliste ist älter als eine schon angenommene (Listenversion 7, angenommen war schon 9)\.$' <<<"$out" &&
    grep -q '^Der Zustand der Signaturlisten für https://andere.example/ ist unlesbar und bleibt, wie er ist: ' <<<"$out" &&
    pass "telmorax-cli.exe: a bad record of another root forgets nothing of this one" ||
    fail "a bad record of another root: rc=$rc output: $out"
  release_signed 10
  cli install --version 2025.0 --dir "$dest"
  [ "$rc" -eq 0 ] && grep -q '"Listenversion": "1"' "$state" && grep -q '"Listenversion": 10' "$state" &&
    pass "telmorax-cli.exe keeps a bad record as it was when it writes the state file" ||
    fail "the rewrite with a bad record: rc=$rc output: $out state: $(cat "$state")"
  rm -f "$state" && mkdir "$state"
  release_signed 11
  cli install --version 2025.0 --dir "$dest"
  [ "$rc" -eq 0 ] && [ -d "$state" ] &&
    grep -q '^Der Zustand der Signaturlisten ist unlesbar und wird als leer genommen: .*: not a regular file$' <<<"$out" &&
    grep -q '^Der Zustand der Signaturlisten konnte nicht gespeichert werden: ' <<<"$out" &&
    pass "telmorax-cli.exe: a directory at the state path is reported and left as it is" ||
    fail "a directory at the state path: rc=$rc output: $out"
  rmdir "$state"
  # The window tests publish unsigned releases to the same server root.
  rm -f "$state"
fi

# The package as an admin rolls it out: the MSI installed, upgraded and uninstalled, in a prefix
# where nothing of the tests before is still running.
wineserver -k 2>/dev/null
wineserver -w
package_log="$build/wine-package.log"
"$(dirname "$0")/wine-package-tests.sh" "$build" 2>&1 | tee "$package_log"
add_counts package "$package_log"

# The window program on a virtual X display.
wineserver -k 2>/dev/null
wineserver -w
gui_log="$build/wine-gui.log"
xvfb-run -a -s "-screen 0 1024x768x24" "$(dirname "$0")/wine-gui-tests.sh" "$build" 2>&1 |
  tee "$gui_log"
add_counts gui "$gui_log"
wineserver -k 2>/dev/null
bash "$(dirname "$0")/../tests/https/https-fixture.sh" stop "$fixture" >/dev/null 2>&1

echo "wine: $skipped GoogleTest cases skipped"
summary
