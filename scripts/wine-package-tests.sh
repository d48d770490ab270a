#!/usr/bin/env bash
# The Windows package as an admin rolls it out, under Wine: the MSI's tables, a silent install
# with msiexec, the installed files against the ZIP's, the installed telmorax-cli.exe, the
# Start-menu shortcut, a silent uninstall that leaves nothing in the program folder, the MSI of
# the next version (a second Windows build with the patch number one higher, packaged into the
# same folder) installed over the first (one product, the new files, the company's root in
# %ProgramData%\TELMORAX\roots kept and trusted), installed again (still one product), the
# earlier one refused over it, and its uninstall. Runs in the Wine prefix of
# scripts/wine-tests.sh on the packages that scripts/package-windows.sh laid out; prints
# "package: N passed, M failed".
# Usage: scripts/wine-package-tests.sh BUILD_DIR
set -uo pipefail
build="$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-};winemenubuilder.exe=d"

wine_label=package
# shellcheck source=scripts/wine-common.sh
source "$(dirname "$0")/wine-common.sh"

package="$build/package"
version="$(sed -n 's/^TELMORAX_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")"
later_version="${version%.*}.$((${version##*.} + 1))"
msi_name="TELMORAX-$version-x64.msi"
msi="$package/$msi_name"
zip="$package/TELMORAX-$version-windows-x64.zip"
wxs="$package/TELMORAX-$version.wxs"
later_msi_name="TELMORAX-$later_version-x64.msi"
later_zip="$package/TELMORAX-$later_version-windows-x64.zip"
if [ ! -f "$msi" ] || [ ! -f "$zip" ] || [ ! -f "$wxs" ] || [ ! -f "$package/$later_msi_name" ] ||
  [ ! -f "$later_zip" ]; then
  fail "no MSI, ZIP or .wxs of $version and $later_version in $package (scripts/package-windows.sh lays them out)"
  summary
  exit
fi
publisher_name="$(sed -n 's/^TELMORAX_PUBLISHER_NAME:[A-Z]*=//p' "$build/CMakeCache.txt")"
upgrade_code='{780C4AC6-1D88-4F43-A576-228EADAD6748}'
work="$build/package-tests"
rm -rf "$work" && mkdir -p "$work"
(cd "$work" && cmake -E tar xf "$zip") || fail "unpacking $zip"
zipped="$work/TELMORAX-$version"

drive_c="$WINEPREFIX/drive_c"
program_dir="$drive_c/Program Files/TELMORAX 2.0"
program_win='C:\Program Files\TELMORAX 2.0'
# Windows puts the shortcut of a per-machine install into the Start menu of all users; Wine 8
# resolves ProgramMenuFolder to the user's Start menu whatever ALLUSERS says. Either is taken.
programs_common="$drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs"
programs_user="$(winepath -u "$(wine cmd /c 'echo %APPDATA%' | tr -d '\r')")/Microsoft/Windows/Start Menu/Programs"
shortcut_name="TELMORAX 2.0.lnk"
shortcut_key="HKLM\\Software\\$publisher_name\\TELMORAX 2.0"
products_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'

# The MSI's tables: a per-machine x64 package of the project's version under the fixed
# UpgradeCode, no custom action but the property sets that keep the settings, and the files of
# the ZIP, no other.
property() { msiinfo export "$1" Property | tr -d '\r' | sed -n "s/^$2\t//p"; }
template="$(msiinfo suminfo "$msi" | sed -n 's/^Template: //p')"
[ "$template" = 'x64;1033' ] && [ "$(property "$msi" ALLUSERS)" = 1 ] &&
  [ "$(property "$msi" ProductName)" = 'TELMORAX 2.0' ] &&
  [ "$(property "$msi" ProductVersion)" = "$version" ] &&
  [ "$(property "$msi" UpgradeCode)" = "$upgrade_code" ] &&
  pass "the MSI is a per-machine x64 package of TELMORAX 2.0 $version with its UpgradeCode" ||
  fail "the MSI's summary or properties: template [$template], $(msiinfo export "$msi" Property | tr -d '\r' | tr '\n\t' '; ')"
actions="$(msiinfo export "$msi" CustomAction | tr -d '\r' | tail -n +4 | cut -f 1-4 | sort)"
expected_actions="$(for p in LANGUAGE PROXY UPDATESERVERROOT; do
  printf 'clear_%s\t51\t%s\t\n' "$p" "$p"; printf 'keep_%s\t51\t%s\t[SAVED_%s]\n' "$p" "$p" "$p"
done | sort)"
[ "$actions" = "$expected_actions" ] &&
  pass "the MSI's only custom actions set UPDATESERVERROOT, PROXY and LANGUAGE (type 51)" ||
  fail "the MSI's custom actions: [$actions], not [$expected_actions]"
# Each file's path below the program folder, from the tables File, Component and Directory.
msi_files="$(awk -F '\t' '
  FNR == 1 { table++ } FNR <= 3 { next }
  table == 1 { parent[$1] = $2; dir = $3; sub(/^.*\|/, "", dir); name[$1] = dir }
  table == 2 { directory[$1] = $3 }
  table == 3 {
    file = $3; sub(/^.*\|/, "", file)
    for (d = directory[$2]; d != "INSTALLDIR" && d != ""; d = parent[d]) file = name[d] "/" file
    print file }' <(msiinfo export "$msi" Directory | tr -d '\r') \
  <(msiinfo export "$msi" Component | tr -d '\r') <(msiinfo export "$msi" File | tr -d '\r') | sort)"
zip_files="$(cd "$zipped" && find . -type f -printf '%P\n' | sort)"
[ -n "$zip_files" ] && [ "$msi_files" = "$zip_files" ] &&
  pass "the MSI holds the ZIP's files: $(paste -sd ' ' <<<"$zip_files")" ||
  fail "the MSI's files [$(tr '\n' ' ' <<<"$msi_files")] are not the ZIP's [$(tr '\n' ' ' <<<"$zip_files")]"

# msiexec ARGS...: msiexec in the package's folder; sets rc (Wine gives the exit code's low byte).
# Each starts once the processes of the step before, and their wineserver, have ended: a new
# process that meets a wineserver on its way out fails to start now and then ("ShellExecuteEx
# failed: Internal error"), and what an install left running must not overlap the next one.
msiexec() {
  wineserver -w
  rc=0
  (cd "$package" && wine msiexec "$@") >"$work/msiexec.out" 2>&1 || rc=$?
}
# installed_versions: the version of every installed product named TELMORAX 2.0, one a line.
installed_versions() {
  wine reg query "$products_key" /s 2>/dev/null | tr -d '\r' | awk -F '    ' '
    function flush() { if (name == "TELMORAX 2.0") print version; name = ""; version = "" }
    /^HKEY/ { flush() } $2 == "DisplayName" { name = $4 } $2 == "DisplayVersion" { version = $4 }
    END { flush() }'
}
shortcuts() { find "$programs_common" "$programs_user" -maxdepth 1 -name "$shortcut_name" 2>/dev/null; }
# check_installed WHAT SOURCE VERSION: the program folder holds SOURCE's files with their bytes,
# one product of VERSION is installed, and the shortcut starts the installed telmorax.exe.
check_installed() {
  local differences
  differences="$(diff -r "$2" "$program_dir" 2>&1)"
  [ -d "$program_dir" ] && [ -z "$differences" ] &&
    pass "$1: $program_win holds the files of $(basename "$2") with the same bytes" ||
    fail "$1: the program folder differs from $2: $differences"
  local versions
  versions="$(installed_versions)"
  [ "$versions" = "$3" ] && pass "$1: one product TELMORAX 2.0 installed, version $3" ||
    fail "$1: the installed products TELMORAX 2.0 are [$(tr '\n' ' ' <<<"$versions")], not [$3]"
  local links link
  links="$(shortcuts)"
  link="$(head -n 1 <<<"$links")"
  [ -n "$links" ] && [ "$(wc -l <<<"$links")" -eq 1 ] &&
    grep -Fqx "$program_win\\telmorax.exe" <(strings "$link") &&
    grep -Fqx "$program_win\\" <(strings -el "$link") &&
    wine reg query "$shortcut_key" /v StartMenuShortcut /reg:64 >/dev/null 2>&1 &&
    pass "$1: the Start-menu shortcut $(winepath -w "$link" | tr -d '\r') starts $program_win\\telmorax.exe in its folder" ||
    fail "$1: the Start-menu shortcut: [$links], $( [ -n "$link" ] && strings "$link" | tr '\n' ' ')"
}
# check_removed WHAT: no program folder, no product, no shortcut, no registry key of the package.
check_removed() {
  [ ! -e "$program_dir" ] && [ -z "$(installed_versions)" ] && [ -z "$(shortcuts)" ] &&
    ! wine reg query "$shortcut_key" /reg:64 >/dev/null 2>&1 &&
    pass "$1: nothing is left of the program folder, the product, the shortcut and its key" ||
    fail "$1: left behind: [$(find "$program_dir" 2>/dev/null | tr '\n' ' ')] products [$(installed_versions | tr '\n' ' ')] shortcuts [$(shortcuts)]"
}

wine reg delete 'HKLM\SOFTWARE\NEMETSCHEK' /f /reg:64 >/dev/null 2>&1
msiexec /i "$msi_name" /qn
[ "$rc" -eq 0 ] && pass "msiexec /i $msi_name /qn exits 0" ||
  fail "msiexec /i $msi_name /qn exited $rc: $(cat "$work/msiexec.out")"
check_installed "installed" "$zipped" "$version"

# The installed programs run from the program folder with the DLLs beside them: versions (no
# Allplan here) says so and exits 1, an unknown command is a usage error.
out="$(wine "$program_win\\telmorax-cli.exe" versions 2>&1 | tr -d '\r')"; rc=${PIPESTATUS[0]}
[ "$rc" -eq 1 ] && [ "$out" = "Kein Allplan 2025 oder 2026 gefunden." ] &&
  pass "the installed telmorax-cli.exe versions says that no Allplan is found and exits 1" ||
  fail "the installed telmorax-cli.exe versions: rc=$rc output: $out"
wine "$program_win\\telmorax-cli.exe" bogus >/dev/null 2>"$work/bogus.err"; rc=$?
err="$(tr -d '\r' <"$work/bogus.err" | head -n 1)"
[ "$rc" -eq 2 ] && [ "$err" = 'telmorax-cli: unknown command: bogus' ] &&
  pass "the installed telmorax-cli.exe exits 2 on an unknown command with its line" ||
  fail "the installed telmorax-cli.exe bogus: rc=$rc first line: $err"
# What a user leaves in the profile is the user's; the uninstall leaves it.
user_data="$(winepath -u "$(wine cmd /c 'echo %LOCALAPPDATA%' | tr -d '\r')")/telmorax-package-test.txt"
printf 'Daten des Benutzers\n' >"$user_data"

msiexec /x "$msi_name" /qn
[ "$rc" -eq 0 ] && pass "msiexec /x $msi_name /qn exits 0" ||
  fail "msiexec /x $msi_name /qn exited $rc: $(cat "$work/msiexec.out")"
check_removed "uninstalled"
[ "$(cat "$user_data" 2>/dev/null)" = 'Daten des Benutzers' ] &&
  pass "uninstalled: the user's file in the profile stays" || fail "the uninstall took the user's file"
rm -f "$user_data"

# The admin's settings as msiexec's properties: written as REG_SZ to the MSI's key, in force with
# the source MSI (telmorax-cli.exe --version), the server root and the proxy those a run connects
# through (squid's tunnel to the fixture's nginx); the uninstall removes them with the key. Without
# the properties the values are empty, which the program counts as not set. The values outlast
# the same MSI again and the next version's installed over it without the properties; a repair
# with one property changes that one alone, a single space clears one; the uninstall of the next
# version removes them with the key, and an install after it has none. (An empty property, which
# Windows Installer counts as not given, is not tried: Wine's msiexec does not pass PROXY=""
# on empty.)
# settings_version: what the installed telmorax-cli.exe --version says of the settings, outside
# the environment's settings.
settings_version() {
  env -u TELMORAX_UPDATE_SERVER_ROOT -u https_proxy -u HTTPS_PROXY -u all_proxy -u ALL_PROXY \
    -u no_proxy -u NO_PROXY -u LANG -u LANGUAGE -u LOCALE -u LC_ALL \
    wine "$program_win\\telmorax-cli.exe" --version 2>&1 | tr -d '\r' |
    grep -E '^(update server root|proxy|language): .* \('
}
fixture_env="$build/https-fixture/fixture.env"
if [ ! -f "$fixture_env" ]; then
  fail "the MSI's properties need the HTTPS fixture of scripts/wine-tests.sh ($fixture_env)"
else
  good_port="$(sed -n 's/^good_port=//p' "$fixture_env")"
  squid_port="$(sed -n 's/^proxy_port=//p' "$fixture_env")"
  squid_log="$(sed -n 's/^proxy_access_log=//p' "$fixture_env")"
  root="https://localhost:$good_port/"
  proxy="http://127.0.0.1:$squid_port"
  msiexec /i "$msi_name" /qn
  out="$(settings_version)"
  [ "$rc" -eq 0 ] && grep -q '^update server root: .* (built-in)$' <<<"$out" &&
    grep -qx 'proxy: system setting (built-in)' <<<"$out" && ! grep -q '(MSI)' <<<"$out" &&
    pass "installed without properties, no setting comes from the MSI" ||
    fail "installed without properties: rc=$rc settings: [$out] $(cat "$work/msiexec.out")"
  msiexec /x "$msi_name" /qn
  msiexec /i "$msi_name" UPDATESERVERROOT="$root" PROXY="$proxy" LANGUAGE=fr /qn
  [ "$rc" -eq 0 ] && pass "msiexec /i $msi_name UPDATESERVERROOT=$root PROXY=$proxy LANGUAGE=fr /qn exits 0" ||
    fail "msiexec /i with the properties exited $rc: $(cat "$work/msiexec.out")"
  values="$(wine reg query "$shortcut_key" /reg:64 2>&1 | tr -d '\r' | grep -E '^ +(UpdateServerRoot|Proxy|Language) ' |
    sed 's/^ *//; s/    /|/g' | sort)"
  expected_values="$(printf '%s\n' "Language|REG_SZ|fr" "Proxy|REG_SZ|$proxy" "UpdateServerRoot|REG_SZ|$root")"
  [ "$values" = "$expected_values" ] && pass "the properties are REG_SZ values of $shortcut_key" ||
    fail "the values of $shortcut_key: [$values], not [$expected_values]"
  out="$(settings_version)"
  expected="$(printf '%s\n' "update server root: $root (MSI)" "proxy: $proxy (MSI)" "language: fr (MSI)")"
  [ "$out" = "$expected" ] && pass "the installed telmorax-cli.exe --version names the MSI's settings: $(paste -sd ';' <<<"$out")" ||
    fail "the installed telmorax-cli.exe --version: [$out], not [$expected]"
  before="$(grep -c "TCP_TUNNEL/200 .* CONNECT localhost:$good_port " "$squid_log" 2>/dev/null)"
  env -u TELMORAX_UPDATE_SERVER_ROOT -u https_proxy -u HTTPS_PROXY -u all_proxy -u ALL_PROXY \
    -u no_proxy -u NO_PROXY wine "$program_win\\telmorax-cli.exe" install --version 2025.0 \
    --dir 'C:\telmorax-package-settings' --check-only >"$work/settings-run.out" 2>&1
  for attempt in $(seq 100); do
    after="$(grep -c "TCP_TUNNEL/200 .* CONNECT localhost:$good_port " "$squid_log" 2>/dev/null)"
    [ "${after:-0}" -gt "${before:-0}" ] && break
    sleep 0.1
  done
  [ "${after:-0}" -gt "${before:-0}" ] &&
    pass "a run of the installed telmorax-cli.exe goes through the MSI's proxy to the MSI's server root" ||
    fail "no tunnel through squid to localhost:$good_port ($before before, $after after): $(tr -d '\r' <"$work/settings-run.out")"
  # settings_after WHAT PROXY LANGUAGE -- MSIEXEC_ARGS...: msiexec with the arguments, then the
  # key holds the server root, PROXY (empty: not set) and LANGUAGE, and --version names the root
  # and the language with the source MSI, the proxy so too or, not set, as the system setting.
  settings_after() {
    local what="$1" want_proxy="$2" want_language="$3"
    shift 4
    msiexec "$@"
    local values expected_values out expected proxy_line="proxy: $want_proxy (MSI)"
    [ -n "$want_proxy" ] || proxy_line='proxy: system setting (built-in)'
    values="$(wine reg query "$shortcut_key" /reg:64 2>&1 | tr -d '\r' |
      grep -E '^ +(UpdateServerRoot|Proxy|Language) ' | sed 's/^ *//; s/ *$//; s/    /|/g' | sort)"
    expected_values="$(printf '%s\n' "Language|REG_SZ|$want_language" "Proxy|REG_SZ|$want_proxy" \
      "UpdateServerRoot|REG_SZ|$root" | sed 's/|$//')"
    out="$(settings_version)"
    expected="$(printf '%s\n' "update server root: $root (MSI)" "$proxy_line" "language: $want_language (MSI)")"
    [ "$rc" -eq 0 ] && [ "$values" = "$expected_values" ] && [ "$out" = "$expected" ] &&
      pass "$what: the MSI's key holds [$(paste -sd ' ' <<<"$values")], --version: $(paste -sd ';' <<<"$out")" ||
      fail "$what: rc=$rc values [$values], not [$expected_values]; --version [$out], not [$expected]; $(cat "$work/msiexec.out")"
  }
  settings_after "$version installed again without the properties" "$proxy" fr -- \
    /i "$msi_name" /qn
  settings_after "$later_version installed over $version without the properties" "$proxy" fr -- \
    /i "$later_msi_name" /qn
  [ "$(installed_versions)" = "$later_version" ] ||
    fail "$later_version over $version: the installed products are [$(installed_versions | tr '\n' ' ')]"
  settings_after "$later_version repaired with LANGUAGE=it alone" "$proxy" it -- \
    /i "$later_msi_name" LANGUAGE=it REINSTALL=ALL REINSTALLMODE=omus /qn
  settings_after "$later_version repaired with PROXY=none alone" none it -- \
    /i "$later_msi_name" PROXY=none REINSTALL=ALL REINSTALLMODE=omus /qn
  settings_after "$later_version repaired with PROXY=\" \" (cleared)" "" it -- \
    /i "$later_msi_name" 'PROXY= ' REINSTALL=ALL REINSTALLMODE=omus /qn
  settings_after "$later_version installed again, the proxy stays cleared" "" it -- \
    /i "$later_msi_name" /qn
  msiexec /x "$later_msi_name" /qn
  [ "$rc" -eq 0 ] && ! wine reg query "$shortcut_key" /v UpdateServerRoot /reg:64 >/dev/null 2>&1 &&
    pass "msiexec /x removes the settings with the key" ||
    fail "after msiexec /x: rc=$rc, $(wine reg query "$shortcut_key" /reg:64 2>&1 | tr -d '\r')"
  check_removed "uninstalled with the settings"
  msiexec /i "$msi_name" /qn
  out="$(settings_version)"
  [ "$rc" -eq 0 ] && grep -qx 'proxy: system setting (built-in)' <<<"$out" && ! grep -q '(MSI)' <<<"$out" &&
    pass "installed after the uninstall without properties, no setting comes from the MSI" ||
    fail "installed after the uninstall: settings [$out], $(wine reg query "$shortcut_key" /reg:64 2>&1 | tr -d '\r')"
  msiexec /x "$msi_name" /qn
fi

# The next version, built and packaged as the first: installed over the first it replaces it;
# installed again it stays the one product; the first installed over it is refused (1603, of
# which Wine gives 67); its uninstall takes everything. The installed products are counted at
# each step.
(cd "$work" && cmake -E tar xf "$later_zip") || fail "unpacking $later_zip"
later="$work/TELMORAX-$later_version"
[ "$(property "$package/$later_msi_name" UpgradeCode)" = "$upgrade_code" ] &&
  [ "$(property "$package/$later_msi_name" ProductVersion)" = "$later_version" ] &&
  [ -n "$(property "$package/$later_msi_name" ProductCode)" ] &&
  [ "$(property "$package/$later_msi_name" ProductCode)" != "$(property "$msi" ProductCode)" ] &&
  pass "the MSI of $later_version has a ProductCode of its own and the same UpgradeCode" ||
  fail "the ProductCodes $(property "$msi" ProductCode) and $(property "$package/$later_msi_name" ProductCode), $later_msi_name: $(msiinfo export "$package/$later_msi_name" Property | tr -d '\r' | tr '\n\t' '; ')"
grep -qx "$later_version" <(strings -el "$later/telmorax-cli.exe") &&
  ! grep -qx "$version" <(strings -el "$later/telmorax-cli.exe") &&
  pass "the telmorax-cli.exe of $later_version carries its version" ||
  fail "the telmorax-cli.exe of $later_version does not carry its version alone"

msiexec /i "$msi_name" /qn
[ "$rc" -eq 0 ] && [ "$(installed_versions)" = "$version" ] ||
  fail "installing $version again: rc=$rc products [$(installed_versions | tr '\n' ' ')] $(cat "$work/msiexec.out")"
# The company's root in %ProgramData%\TELMORAX\roots, which the MSI does not own: the installed
# telmorax-cli.exe refuses the fixture's server of the other CA without it and reaches it with it
# (the server answers 404 for a root that holds no list), before and after the upgrade; the
# uninstall leaves the folder.
fixture_env="$build/https-fixture/fixture.env"
roots_dir="$drive_c/ProgramData/TELMORAX/roots"
other_ca_port="$(sed -n 's/^other_ca_port=//p' "$fixture_env" 2>/dev/null)"
other_bundle="$(sed -n 's/^other_bundle=//p' "$fixture_env" 2>/dev/null)"
roots_root="https://localhost:$other_ca_port/roots-check/"
# roots_run: the installed telmorax-cli.exe's check of C:\telmorax-roots against the other CA's
# server; sets rc and out.
roots_run() {
  rc=0
  out="$(env -u https_proxy -u HTTPS_PROXY -u all_proxy -u ALL_PROXY LANG=de_DE.UTF-8 \
    TELMORAX_UPDATE_SERVER_ROOT="$roots_root" wine "$program_win\\telmorax-cli.exe" install \
    --version 2025.0 --dir 'C:\telmorax-roots' --check-only --no-progress 2>&1)" || rc=$?
}
roots_untrusted="Ursache: certificate verify failed for localhost:$other_ca_port "
roots_reached="Ursache: HTTP 404 Not Found: ${roots_root}"
# roots_trusted WHAT: the run reaches the server through the root in the folder.
roots_trusted() {
  roots_run
  [ "$rc" -eq 1 ] && grep -Fq "$roots_reached" <<<"$out" && ! grep -Fq 'certificate verify failed' <<<"$out" &&
    pass "$1: telmorax-cli.exe trusts the company's root in C:\ProgramData\TELMORAX\roots" ||
    fail "$1: the run with the company's root: rc=$rc output: $out"
}
if [ -z "$other_ca_port" ] || [ ! -f "$other_bundle" ]; then
  fail "the company's roots need the HTTPS fixture ($fixture_env)"
else
  rm -rf "$roots_dir"
  roots_run
  [ "$rc" -eq 1 ] && grep -Fq "$roots_untrusted" <<<"$out" &&
    pass "$version without the company's root: telmorax-cli.exe refuses the other CA's server" ||
    fail "$version without the company's root: rc=$rc output: $out"
  mkdir -p "$roots_dir" && cp "$other_bundle" "$roots_dir/firma.crt"
  roots_trusted "$version"
fi
msiexec /i "$later_msi_name" /qn
[ "$rc" -eq 0 ] && pass "msiexec /i of $later_version over $version exits 0" ||
  fail "msiexec /i of $later_version over $version exited $rc: $(cat "$work/msiexec.out")"
check_installed "upgraded to $later_version" "$later" "$later_version"
if [ -n "$other_ca_port" ] && [ -f "$other_bundle" ]; then
  cmp -s "$other_bundle" "$roots_dir/firma.crt" &&
    pass "upgraded to $later_version: the company's root is still in C:\ProgramData\TELMORAX\roots" ||
    fail "upgraded to $later_version: the company's root is gone: [$(ls -A "$roots_dir" 2>&1 | tr '\n' ' ')]"
  roots_trusted "upgraded to $later_version"
fi
msiexec /i "$later_msi_name" /qn
[ "$rc" -eq 0 ] && pass "msiexec /i of $later_version over itself exits 0" ||
  fail "msiexec /i of $later_version over itself exited $rc: $(cat "$work/msiexec.out")"
check_installed "$later_version installed again" "$later" "$later_version"
msiexec /i "$msi_name" /qn
differences="$(diff -r "$later" "$program_dir" 2>&1)"
[ "$rc" -eq 67 ] && [ -z "$differences" ] && [ "$(installed_versions)" = "$later_version" ] &&
  pass "msiexec /i of $version over $later_version is refused (1603) and changes nothing" ||
  fail "$version over $later_version: rc=$rc products [$(installed_versions | tr '\n' ' ')] differences [$differences] msiexec: $(cat "$work/msiexec.out")"
msiexec /x "$later_msi_name" /qn
[ "$rc" -eq 0 ] && pass "msiexec /x of $later_version exits 0" ||
  fail "msiexec /x of $later_version exited $rc: $(cat "$work/msiexec.out")"
check_removed "$later_version uninstalled"
if [ -n "$other_ca_port" ] && [ -f "$other_bundle" ]; then
  cmp -s "$other_bundle" "$roots_dir/firma.crt" &&
    pass "$later_version uninstalled: the company's root stays in C:\ProgramData\TELMORAX\roots" ||
    fail "$later_version uninstalled: the company's root is gone"
  rm -rf "$drive_c/ProgramData/TELMORAX"
fi

summary
