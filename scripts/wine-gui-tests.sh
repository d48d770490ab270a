#!/usr/bin/env bash
# The window program under Wine on a virtual X display: checks the main window against its
# tables with the window driver, in German and French and with no, one and both Allplan
# versions, the ways the program ends, and the start-up failures. Runs inside xvfb-run with the
# Wine prefix of scripts/wine-tests.sh; prints "gui: N passed, M failed".
# Usage: scripts/wine-gui-tests.sh BUILD_DIR
set -uo pipefail
build="$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)"

gui="$build/src/telmorax.exe"
driver_exe="$build/tests/window_driver/telmorax-window-driver.exe"
empty_library="$build/tests/stub/libssl-3-x64.dll"
logs="$build/gui-test-logs"
shots="$build/screenshots"
rm -rf "$logs" && mkdir -p "$logs" "$shots"

wine_label=gui
# shellcheck source=scripts/wine-common.sh
source "$(dirname "$0")/wine-common.sh"
check() { # check DESCRIPTION COMMAND...
  local what="$1"; shift
  if "$@"; then pass "$what"; else fail "$what"; fi
}

driver() { wine "$driver_exe" "$@"; }
allplan='HKLM\SOFTWARE\NEMETSCHEK\Allplan'
clear_versions() { wine reg delete 'HKLM\SOFTWARE\NEMETSCHEK' /f /reg:64 >/dev/null 2>&1 || true; }
add_version() {
  wine reg add "$allplan\\$1\\InstallRoot" /v ProgramDataDrive /t REG_SZ /d 'C:' /f /reg:64 >/dev/null
}

# The record of the main window or of one child (1-based, creation order) in a dump.
record() { printf '%s\n' "$1" | grep -E '^(window|child) ' | sed -n "${2}p"; }
items() { printf '%s\n' "$1" | grep -E "^items id=$2 "; }
field() { printf '%s\n' "$1" | sed -n "s/.* $2=\\([^ ]*\\).*/\\1/p"; }
text_field() { printf '%s\n' "$1" | sed -n "s/.* $2=\"\\(\\([^\"\\\\]\\|\\\\.\\)*\\)\".*/\\1/p"; }

# expect_child DUMP N CLASS ID TEXT X Y W H STYLE EXSTYLE ENABLED: one row of the window table.
# Styles must contain the expected bits and the same control type (low four bits). A drop-down
# combo box is created without text and reports its selected item as its text, and its height is
# its closed height: neither is compared (its items are checked on their own).
expect_child() {
  local dump="$1" n="$2" class="$3" id="$4" text="$5" x="$6" y="$7" w="$8" h="$9"
  local style="${10}" exstyle="${11}" enabled="${12}"
  local r; r="$(record "$dump" "$n")"
  local actual_class; actual_class="$(field "$r" class)"
  local s=$(( $(field "$r" style) )) e=$(( $(field "$r" exstyle) ))
  [ "${actual_class,,}" = "${class,,}" ] || { echo "  child $n class $actual_class"; return 1; }
  [ "$(field "$r" id)" = "$id" ] || { echo "  child $n id: $r"; return 1; }
  [ "${class,,}" = combobox ] || [ "$(text_field "$r" text)" = "$text" ] ||
    { echo "  child $n text: $r"; return 1; }
  [ "$(field "$r" x)" = "$x" ] && [ "$(field "$r" y)" = "$y" ] && [ "$(field "$r" w)" = "$w" ] ||
    { echo "  child $n position: $r"; return 1; }
  [ "${class,,}" = combobox ] || [ "$(field "$r" h)" = "$h" ] || { echo "  child $n height: $r"; return 1; }
  (( (s & style) == style && (s & 0xF) == (style & 0xF) )) || { echo "  child $n style: $r"; return 1; }
  (( (e & exstyle) == exstyle )) || { echo "  child $n exstyle: $r"; return 1; }
  [ "$(field "$r" enabled)" = "$enabled" ] || { echo "  child $n enabled: $r"; return 1; }
}

expect_main() { # DUMP TITLE
  local r; r="$(record "$1" 1)"
  local s=$(( $(field "$r" style) ))
  [ "$(field "$r" class)" = TELMORAXMainWin ] && [ "$(text_field "$r" title)" = "$2" ] &&
    [ "$(field "$r" w)" = 325 ] && [ "$(field "$r" h)" = 240 ] &&
    (( (s & 0x00C80000) == 0x00C80000 )) && (( (s & 0x00070000) == 0 )) ||
    { echo "  main window: $r"; return 1; }
}

expect_items() { # DUMP ID SELECTED VALUES
  local r; r="$(items "$1" "$2")"
  [ "$(field "$r" selected)" = "$3" ] && [ "${r#*values=}" = "$4" ] || { echo "  items: $r"; return 1; }
}

# expect_window DUMP TITLE INSTALL CANCEL DESTINATION ENABLED [STATUS]: every row of the window
# table, the status line (empty unless given), the progress bar at 0 of 0..1000 and the empty
# line of the bytes below it included, and the client area holds that line whole.
expect_window() {
  local d="$1" title="$2" install="$3" cancel="$4" destination="$5" enabled="$6" status="${7:-}"
  local below="${8:-}"
  local button=$((0x50010001)) label=$((0x50000000)) combo=$((0x50010003))
  local status_style=$((0x50004000)) bar=$((0x50000000))
  expect_main "$d" "$title" &&
    expect_child "$d" 2 Button 1001 "$install" 25 90 125 30 $button 0 "$enabled" &&
    expect_child "$d" 3 Button 1002 "$cancel" 175 90 125 30 $button 0 1 &&
    expect_child "$d" 4 Static 0 "Allplan Version:" 25 27 125 20 $label 0x20 1 &&
    expect_child "$d" 5 ComboBox 2001 "" 150 25 150 60 $combo 0 1 &&
    expect_child "$d" 6 Static 0 "$destination" 25 52 125 20 $label 0x20 1 &&
    expect_child "$d" 7 ComboBox 2002 "" 150 50 150 60 $combo 0 1 &&
    expect_child "$d" 8 Static 3001 "$status" 25 130 275 20 $status_style 0x20 1 &&
    expect_child "$d" 9 msctls_progress32 3002 "" 25 152 275 16 $bar 0 1 &&
    expect_child "$d" 10 Static 3003 "$below" 25 172 275 20 $status_style 0x20 1 &&
    [ -z "$(record "$d" 11)" ] || { echo "  more than ten windows"; return 1; }
  expect_bar "$d" 0 && expect_margin "$d"
}

# expect_margin DUMP: the client area holds the last line (row 10, down to 172 + 20) whole and
# leaves below it at least the margin it left below the bar (152 + 16) when the window was 215
# high (22 pixels under Wine).
expect_margin() {
  local ch; ch="$(field "$(record "$1" 1)" ch)"
  [ -n "$ch" ] && (( ch - (172 + 20) >= 22 )) ||
    { echo "  client height $ch: less than 22 below the last line"; return 1; }
}

# expect_bar DUMP POSITION: the progress bar's record, with its range 0..1000.
expect_bar() {
  local r; r="$(printf '%s\n' "$1" | grep -E '^progress id=3002 ')"
  [ "$(field "$r" pos)|$(field "$r" low)|$(field "$r" high)" = "$2|0|1000" ] ||
    { echo "  progress bar: $r"; return 1; }
}

# The variables that choose the language are unset for the window program (LANG, LANGUAGE and
# LOCALE for the program; LC_ALL and LC_MESSAGES, from which Wine takes the user's interface
# language, which is then English) unless a test sets them.
unset_language=(-u LANG -u LANGUAGE -u LOCALE -u LC_ALL -u LC_MESSAGES)

# start NAME [VAR=VALUE...]: starts the window program with the environment given.
start() {
  local name="$1"; shift
  env "${unset_language[@]}" "$@" wine "$gui" >"$logs/$name.out" 2>"$logs/$name.err" &
  program=$!
  driver wait TELMORAXMainWin 30000 >/dev/null
}

# finish NAME EXPECTED_CODE: waits for the program's end and checks its exit code.
finish() {
  local rc=0
  wait "$program" || rc=$?
  check "$1 ends with exit code $2" test "$rc" = "$2"
}

german_title='TELMORAX 2.0 Installation für Allplan '
french_title='TELMORAX 2.0 Installation pour Allplan '
italian_title='Installazione di TELMORAX 2.0 per Allplan '

# No version: nothing listed, Install disabled, the close box ends with 0.
clear_versions
start none
dump="$(driver dump TELMORAXMainWin)"; printf '%s\n' "$dump" >"$logs/none.dump"
check "no version: window table with Install disabled, the status line says so" \
  expect_window "$dump" "$german_title" '&Installieren' '&Abbrechen' 'installieren in:' 0 \
  'Kein Allplan gefunden.' 'Gesucht: Allplan 2025 und 2026.'
check "no version: empty version list" expect_items "$dump" 2001 -1 '[]'
check "no version: destination items" expect_items "$dump" 2002 0 '["Privat","Büro"]'
import -window root "$shots/main-window-no-version.png" 2>/dev/null
driver close TELMORAXMainWin >/dev/null
finish "no version, closed with the close box," 0
start none-fr LANG=fr_CH.UTF-8
dump="$(driver dump TELMORAXMainWin)"
check "no version, French: the two lines say so" test \
  "$(text_field "$(record "$dump" 8)" text)|$(text_field "$(record "$dump" 10)" text)" = \
  'Aucun Allplan trouvé.|Recherché : Allplan 2025 et 2026.'
driver close TELMORAXMainWin >/dev/null
finish "no version, French," 0

# Only Allplan 2026: one item, selected; Cancel ends with 0.
add_version 2026.0
start only2026
dump="$(driver dump TELMORAXMainWin)"; printf '%s\n' "$dump" >"$logs/only2026.dump"
check "2026 only: window table" expect_window "$dump" "$german_title" \
  '&Installieren' '&Abbrechen' 'installieren in:' 1
check "2026 only: one item 2026.0, selected" expect_items "$dump" 2001 0 '["2026.0"]'
driver click TELMORAXMainWin 1002 >/dev/null
finish "2026 only, closed with Cancel," 0

# Both versions, German, then French.
add_version 2025.0
start both-de LANG=de_DE.UTF-8
dump="$(driver dump TELMORAXMainWin)"; printf '%s\n' "$dump" >"$logs/both-de.dump"
check "both, German: window table" expect_window "$dump" "$german_title" \
  '&Installieren' '&Abbrechen' 'installieren in:' 1
check "both, German: items 2025.0 and 2026.0, the first selected" \
  expect_items "$dump" 2001 0 '["2025.0","2026.0"]'
check "both, German: destination items, Privat selected" \
  expect_items "$dump" 2002 0 '["Privat","Büro"]'
import -window root "$shots/main-window-de.png" 2>/dev/null
driver click TELMORAXMainWin 1002 >/dev/null
finish "both, German, closed with Cancel," 0

start both-fr LANG=fr_CH.UTF-8
dump="$(driver dump TELMORAXMainWin)"; printf '%s\n' "$dump" >"$logs/both-fr.dump"
check "both, French: window table" expect_window "$dump" "$french_title" \
  '&Installer' '&Annuler' 'Installer dans:' 1
check "both, French: destination items Privé and Bureau" \
  expect_items "$dump" 2002 0 '["Privé","Bureau"]'
import -window root "$shots/main-window-fr.png" 2>/dev/null
driver close TELMORAXMainWin >/dev/null
finish "both, French, closed with the close box," 0

# At 144 DPI: the program is DPI aware by its manifest (per monitor), and the window and every
# control take the layout of the German window above scaled by 144/96 (halves rounded up; a combo
# box's closed height follows its font and is not compared). Then the display is 96 DPI again.
dpi_keys=('HKCU\Control Panel\Desktop' 'HKLM\System\CurrentControlSet\Hardware Profiles\Current\Software\Fonts')
set_log_pixels() { local key; for key in "${dpi_keys[@]}"; do
  wine reg add "$key" /v LogPixels /t REG_DWORD /d "$1" /f >/dev/null; done; }
# expect_scaled DUMP96 DUMP DPI: every window record of DUMP is the one of DUMP96 scaled to DPI.
expect_scaled() {
  local n=1 r96 r k v want
  while r96="$(record "$1" "$n")" && [ -n "$r96" ]; do
    r="$(record "$2" "$n")"
    for k in class id style exstyle enabled; do
      [ "$(field "$r" "$k")" = "$(field "$r96" "$k")" ] || { echo "  record $n $k: $r"; return 1; }
    done
    [ "$(text_field "$r" text)|$(text_field "$r" title)" = "$(text_field "$r96" text)|$(text_field "$r96" title)" ] ||
      { echo "  record $n text: $r"; return 1; }
    for k in x y w h; do
      [ "$n" = 1 ] && { [ "$k" = x ] || [ "$k" = y ]; } && continue # placed by the system
      [ "${r96%% *}" = child ] && [ "$k" = h ] && [ "$(field "$r" class)" = ComboBox ] && continue
      v="$(field "$r96" "$k")"; want=$(( (v * $3 + 48) / 96 ))
      [ "$(field "$r" "$k")" = "$want" ] || { echo "  record $n $k: want $want: $r"; return 1; }
    done
    n=$((n + 1))
  done
  [ "$n" -ge 8 ] && [ -z "$(record "$2" "$n")" ] || { echo "  $((n - 1)) records"; return 1; }
}
check "the manifest of telmorax.exe declares per-monitor DPI awareness, system-aware before" \
  bash -c 'x86_64-w64-mingw32-objcopy -O binary --only-section=.rsrc "$1" "$2" &&
           grep -qaF "<dpiAwareness xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">PerMonitorV2, PerMonitor</dpiAwareness>" "$2" &&
           grep -qaF "<dpiAware xmlns=\"http://schemas.microsoft.com/SMI/2005/WindowsSettings\">true/pm</dpiAware>" "$2"' \
  _ "$gui" "$logs/telmorax.rsrc"
set_log_pixels 144
start both-144dpi LANG=de_DE.UTF-8
dump144="$(driver dump TELMORAXMainWin)"; printf '%s\n' "$dump144" >"$logs/both-144dpi.dump"
awareness="$(driver dpi TELMORAXMainWin)"
check "144 DPI: the window is per-monitor DPI aware, the display at 144 DPI ($awareness)" \
  test "$awareness" = "dpi awareness=2 system=144"
check "144 DPI: every window takes its layout times 1.5" \
  expect_scaled "$(cat "$logs/both-de.dump")" "$dump144" 144
check "144 DPI: the items as at 96 DPI" \
  test "$(items "$dump144" 2001)|$(items "$dump144" 2002)" = "$(items "$(cat "$logs/both-de.dump")" 2001)|$(items "$(cat "$logs/both-de.dump")" 2002)"
import -window root "$shots/main-window-144dpi.png" 2>/dev/null
driver click TELMORAXMainWin 1002 >/dev/null
finish "both, German, at 144 DPI, closed with Cancel," 0
set_log_pixels 96

# No LANG, LANGUAGE or LOCALE: the user's interface language chooses (Wine's, from LC_ALL).
start both-fr-ui LC_ALL=fr_FR.UTF-8
dump="$(driver dump TELMORAXMainWin)"; printf '%s\n' "$dump" >"$logs/both-fr-ui.dump"
check "both, French interface language: window table" expect_window "$dump" "$french_title" \
  '&Installer' '&Annuler' 'Installer dans:' 1
check "both, French interface language: destination items Privé and Bureau" \
  expect_items "$dump" 2002 0 '["Privé","Bureau"]'
driver click TELMORAXMainWin 1002 >/dev/null
finish "both, French interface language, closed with Cancel," 0

start both-it-ui LC_ALL=it_CH.UTF-8
dump="$(driver dump TELMORAXMainWin)"; printf '%s\n' "$dump" >"$logs/both-it-ui.dump"
check "both, Italian interface language: window table" expect_window "$dump" "$italian_title" \
  '&Installa' '&Annulla' 'Installa nella:' 1
check "both, Italian interface language: destination items Privato and Ufficio" \
  expect_items "$dump" 2002 0 '["Privato","Ufficio"]'
driver close TELMORAXMainWin >/dev/null
finish "both, Italian interface language, closed with the close box," 0

# A variable that is set decides over the interface language.
start both-de-fr-ui LANG=de_DE.UTF-8 LC_ALL=fr_FR.UTF-8
dump="$(driver dump TELMORAXMainWin)"; printf '%s\n' "$dump" >"$logs/both-de-fr-ui.dump"
check "both, LANG German under a French interface language: the German title" \
  expect_main "$dump" "$german_title"
driver close TELMORAXMainWin >/dev/null
finish "both, LANG German under a French interface language," 0

# A missing OpenSSL DLL: the could-not-load text on standard error and in a box, exit code 1.
alone="$WINEPREFIX/drive_c/telmorax-alone"
rm -rf "$alone" && mkdir -p "$alone" && cp "$gui" "$alone/"
wine "$alone/telmorax.exe" >"$logs/no-openssl.out" 2>"$logs/no-openssl.err" &
program=$!
box="$(driver msgbox 30000)"; printf '%s\n' "$box" >"$logs/no-openssl.box"
crypto_pattern='could not load: (libcrypto-3-x64|libcrypto-1_1-x64|libeay64).dll'
check "missing OpenSSL: the box shows the could-not-load text" \
  test "$(text_field "$(printf '%s\n' "$box" | head -n 1)" text)" = "$crypto_pattern"
driver press '#32770' 1 >/dev/null
finish "missing OpenSSL" 1
check "missing OpenSSL: standard error holds the text and a line feed" \
  test "$(cat "$logs/no-openssl.err")" = "$crypto_pattern"

# A library that lacks a required function: "could not import: " on standard error, exit code 1.
cp "$build/src/"libcrypto-3-x64.dll "$empty_library" "$alone/"
wine "$alone/telmorax.exe" >"$logs/no-function.out" 2>"$logs/no-function.err"
rc=$?
check "missing function ends with exit code 1" test "$rc" = 1
check "missing function: could not import on standard error" \
  test "$(cat "$logs/no-function.err")" = "could not import: SSL_CTX_new"

# The install action end to end: a release published to the HTTPS fixture (started by
# scripts/wine-tests.sh), installed into the private directory of the prefix's Allplan 2025.
fixture_env="$build/https-fixture/fixture.env"
publisher="${TELMORAX_NATIVE_BUILD:-$build/../native}/src/telmorax-publish"
if [ ! -f "$fixture_env" ] || [ ! -x "$publisher" ]; then
  fail "the install tests need the HTTPS fixture and the native telmorax-publish"
else
  good_port="$(sed -n 's/^good_port=//p' "$fixture_env")"
  docroot="$(sed -n 's/^docroot=//p' "$fixture_env")"
  ca_bundle="$(sed -n 's/^ca_bundle=//p' "$fixture_env")"
  release="$logs/release"
  mkdir -p "$release"
  printf 'Teil für Wände\n' >"$release/wand.pyd"
  printf 'Bibliothek\n' >"$release/bibliothek.dll"
  printf 'Partie murale\n' >"$release/mur.pyd"
  printf 'wand.pyd\tSkripte\tBauteile\tde\t2025\t2025/de\nbibliothek.dll\tBibliothek\t\tde\t2025\t2025/de\nwand.pyd\tSkripte\tBauteile\tfr\t2025\t2025/fr\nmur.pyd\tSkripte\tBauteile\tfr\t2025\t2025/fr\nwand.pyd\tSkripte\tBauteile\tit\t2025\t2025/it\n' \
    >"$release/manifest.txt"
  # Unsigned, over the list that the runs before left.
  "$publisher" release --manifest "$release/manifest.txt" --key "$build/signing-keys/build-private.pem" \
    --out "$docroot" --unsigned --unsigned-after-signed --replace-unreadable-list >"$logs/publish.log" 2>&1 ||
    fail "publishing the release (log: $logs/publish.log)"

  # The window program beside its DLLs and the fixture's CA bundle.
  e2e="$WINEPREFIX/drive_c/telmorax-e2e"
  rm -rf "$e2e" && mkdir -p "$e2e"
  # The window program as built for the tests: with the build pair's key, which signs the release.
  cp "$build/tests/programs/telmorax.exe" "$build/src/"lib*-3-x64.dll "$e2e/" &&
    cp "$ca_bundle" "$e2e/cacert.pem"
  data="$WINEPREFIX/drive_c/ProgramData/Nemetschek/Allplan/2025"
  mkdir -p "$data/ETC"
  { printf '\xff\xfe'; printf '<?xml version="1.0" encoding="UTF-16"?>\r\n<NetManager>\r\n  <Path>C:\\Buero\\</Path>\r\n</NetManager>\r\n' |
    iconv -f UTF-8 -t UTF-16LE; } >"$data/ETC/NetManager.xml"
  clear_versions
  add_version 2025.0
  wine reg add "$allplan\\2025.0\\InstallRoot" /v ProgramDataPath /t REG_SZ \
    /d '\ProgramData\Nemetschek\Allplan\2025\' /f /reg:64 >/dev/null
  profile_unix="$WINEPREFIX/drive_c/users/$(id -un)"
  private_dir="$profile_unix/Documents/Nemetschek/Allplan/2025/Usr/Local"
  root="https://localhost:$good_port/"

  # start_install NAME ROOT [VAR=VALUE...]: starts the window program from its folder.
  start_install() {
    local name="$1" server="$2"; shift 2
    env "${unset_language[@]}" TELMORAX_UPDATE_SERVER_ROOT="$server" "$@" \
      wine "$e2e/telmorax.exe" >"$logs/$name.out" 2>"$logs/$name.err" &
    program=$!
    driver wait TELMORAXMainWin 30000 >/dev/null
  }
  box_field() { text_field "$(printf '%s\n' "$1" | head -n 1)" "$2"; }
  box_icon() { field "$(printf '%s\n' "$1" | head -n 1)" icon; }
  install_enabled() { field "$(record "$(driver dump TELMORAXMainWin)" 2)" enabled; }
  # failure_box NAME WHAT TIMEOUT_MS CAUSE [SCREENSHOT]: waits for the result box, checks that it
  # is the failure box with the error icon, the cause in one line (CAUSE: its start, as the
  # driver quotes it) and the log file, and that it came within TIMEOUT_MS, and closes it (a box
  # that comes later is waited for a minute more, so that it does not stay behind).
  failure_box() {
    local box late="" text
    box="$(driver msgbox "$3")" || { late=" (not within $3 ms)"; box="$(driver msgbox 60000)"; }
    printf '%s\n' "$box" >"$logs/$1.box"
    text="$(box_field "$box" text)"
    check "$2: the failure box, with the error icon$late" \
      test "$late|$(box_field "$box" caption)|$(box_icon "$box")" = "|Fehler!|error"
    check "$2: the box says Fehler!, the cause in one line, the log file" \
      bash -c 'm="${1#"Fehler!\x0A\x0A"}"; [[ "$m" != "$1" && "$m" == *"\x0A\x0A$3" ]] || exit 1
               m="${m%"\x0A\x0A$3"}"; [[ "$m" == "$2"* && "$m" != *"\x0A"* ]]' \
      _ "$text" "$4" "$log_path"
    [ -z "${5:-}" ] || import -window root "$shots/$5" 2>/dev/null
    driver press '#32770' 1 >/dev/null
  }
  # cancel_box NAME WHAT TIMEOUT_MS CAPTION FIRST_LINE RUN_LINE [SCREENSHOT]: waits for the box
  # after a Cancel and checks that it is no failure box: the information icon, CAPTION, FIRST_LINE,
  # the run's line (RUN_LINE: its start) and the log file, no "Fehler!", "Erreur!" or "Errore!";
  # closes it.
  cancel_box() {
    local box late="" text
    box="$(driver msgbox "$3")" || { late=" (not within $3 ms)"; box="$(driver msgbox 60000)"; }
    printf '%s\n' "$box" >"$logs/$1.box"
    text="$(box_field "$box" text)"
    check "$2: the box after a Cancel, with the information icon$late" \
      test "$late|$(box_field "$box" caption)|$(box_icon "$box")" = "|$4|information"
    check "$2: the box says $5, the run's line, the log file, and no failure" \
      bash -c 'm="${1#"$2\x0A\x0A"}"; [[ "$m" != "$1" && "$m" == *"\x0A\x0A$4" ]] || exit 1
               m="${m%"\x0A\x0A$4"}"; [[ "$m" == "$3"* && "$m" != *"\x0A"* ]] || exit 1
               [[ "$1" != *Fehler!* && "$1" != *Erreur!* && "$1" != *Errore!* ]]' \
      _ "$text" "$5" "$6" "$log_path"
    [ -z "${7:-}" ] || import -window root "$shots/$7" 2>/dev/null
    driver press '#32770' 1 >/dev/null
  }
  # log_has LINE: the window's log file holds LINE whole, after its UTC time stamp.
  log_has() {
    sed -E 's/^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z //' "$log_file" | grep -qxF -- "$1"
  }

  rm -rf "$profile_unix/Documents/Nemetschek"
  # The window's log below the user's local application data, named in the failure box.
  log_file="$profile_unix/AppData/Local/TELMORAX/telmorax.log"
  rm -rf "$profile_unix/AppData/Local/TELMORAX"
  log_path='C:\\users\\'"$(id -un)"'\\AppData\\Local\\TELMORAX\\telmorax.log'
  start_install install-de "$root" LANG=de_DE.UTF-8
  driver click TELMORAXMainWin 1001 >/dev/null
  box="$(driver msgbox 60000)"; printf '%s\n' "$box" >"$logs/install-de.box"
  check "install: the success box reads Hinweis / Installation erfolgreich!" \
    test "$(box_field "$box" caption)|$(box_field "$box" text)" = "Hinweis|Installation erfolgreich!"
  check "install: the box shows the information icon" test "$(box_icon "$box")" = information
  import -window root "$shots/result-box-de.png" 2>/dev/null
  check "install: Install is disabled while the box is shown" test "$(install_enabled)" = 0
  driver press '#32770' 1 >/dev/null
  sleep 1
  check "install: Install is enabled again after OK" test "$(install_enabled)" = 1
  check "install: the files lie in the private directory" \
    test "$(cat "$private_dir/Skripte/Bauteile/wand.pyd" 2>/dev/null)" = "Teil für Wände"
  check "install: the other file too, and no file of another language" \
    test -f "$private_dir/Bibliothek/bibliothek.dll" -a ! -e "$private_dir/Skripte/Bauteile/mur.pyd"
  driver close TELMORAXMainWin >/dev/null
  finish "install, German," 0

  start_install install-fr "$root" LANG=fr_FR.UTF-8
  driver click TELMORAXMainWin 1001 >/dev/null
  box="$(driver msgbox 60000)"
  check "install: the French success box" \
    test "$(box_field "$box" caption)|$(box_field "$box" text)" = "Information|Installation effectuée!"
  driver press '#32770' 1 >/dev/null
  driver close TELMORAXMainWin >/dev/null
  finish "install, French," 0

  # Without LANG, LANGUAGE and LOCALE under a French interface language: the French texts, and
  # the French entries installed, only they.
  rm -rf "$private_dir"
  start_install install-fr-ui "$root" LC_ALL=fr_FR.UTF-8
  check "install, French interface language: the French title" \
    expect_main "$(driver dump TELMORAXMainWin)" "$french_title"
  driver click TELMORAXMainWin 1001 >/dev/null
  box="$(driver msgbox 60000)"; printf '%s\n' "$box" >"$logs/install-fr-ui.box"
  check "install, French interface language: the box reads Information / Installation effectuée!" \
    test "$(box_field "$box" caption)|$(box_field "$box" text)" = "Information|Installation effectuée!"
  import -window root "$shots/result-box-fr.png" 2>/dev/null
  driver press '#32770' 1 >/dev/null
  driver close TELMORAXMainWin >/dev/null
  finish "install, French interface language," 0
  check "install, French interface language: the French entries, no German one" \
    test "$(cat "$private_dir/Skripte/Bauteile/mur.pyd" 2>/dev/null)|$(cat "$private_dir/Skripte/Bauteile/wand.pyd" 2>/dev/null)|$(test -e "$private_dir/Bibliothek" && echo German)" = "Partie murale|Teil für Wände|"

  # A run against the scripted server, which hands out each file of the same release in pieces
  # over three seconds: the window answers meanwhile and shows the file at hand in its status
  # line, below the caption that stays the window title.
  scripted_tls_port="$(sed -n 's/^scripted_tls_port=//p' "$fixture_env")"
  paced_root="https://localhost:$scripted_tls_port/paced/"
  title_of() { text_field "$(record "$(driver dump TELMORAXMainWin)" 1)" title; }
  status_of() { text_field "$(record "$(driver dump TELMORAXMainWin)" 8)" text; }
  # wait_status PREFIX SECONDS: prints the status line once it begins with PREFIX (or the last
  # one seen).
  wait_status() {
    local wanted="$1" i seen=""
    for ((i = 0; i < $2 * 4; i++)); do
      seen="$(status_of)"
      [ "${seen#"$wanted"}" != "$seen" ] && break
      sleep 0.25
    done
    printf '%s\n' "$seen"
  }
  # starts_with TEXT PREFIX
  starts_with() { [ "${1#"$2"}" != "$1" ]; }
  # How many of the release's two German files lie in the private directory.
  files_written() {
    local n=0
    [ -f "$private_dir/Skripte/Bauteile/wand.pyd" ] && n=$((n + 1))
    [ -f "$private_dir/Bibliothek/bibliothek.dll" ] && n=$((n + 1))
    echo "$n"
  }
  temporaries() { find "$private_dir" -name '~tx*.tmp' 2>/dev/null; }
  at_first="1/2"

  rm -rf "$private_dir"
  start_install paced "$paced_root" LANG=de_DE.UTF-8
  driver click TELMORAXMainWin 1001 >/dev/null
  check "during a run: the status line names the first file of two" \
    starts_with "$(wait_status "$at_first" 30)" "$at_first"
  check "during a run: the caption is the window title whole" test "$(title_of)" = "$german_title"
  answer="$(driver ping TELMORAXMainWin 1000 2>&1)"
  check "during a run: the window answers WM_NULL within a second ($answer)" \
    test "${answer#answered in }" != "$answer"
  import -window root "$shots/main-window-during-run.png" 2>/dev/null
  check "during a run: the status line moves on to the second file" \
    starts_with "$(wait_status 2/2 30)" 2/2
  answer="$(driver ping TELMORAXMainWin 1000 2>&1)"
  check "during a run: the window still answers at the second file ($answer)" \
    test "${answer#answered in }" != "$answer"
  box="$(driver msgbox 60000)"; printf '%s\n' "$box" >"$logs/paced.box"
  check "after a paced run: the success box" \
    test "$(box_field "$box" caption)|$(box_field "$box" text)" = "Hinweis|Installation erfolgreich!"
  check "after a paced run: the caption is the window title, the status line empty, the bar at 0" \
    bash -c '[ "$1" = "$2" ] && [ -z "$3" ]' _ "$(title_of)" "$german_title" "$(status_of)"
  check "after a paced run: the bar is reset" expect_bar "$(driver dump TELMORAXMainWin)" 0
  driver press '#32770' 1 >/dev/null
  check "after a paced run: both files written" test "$(files_written)" = 2
  driver close TELMORAXMainWin >/dev/null
  finish "paced install" 0

  # Cancel during the run's second file: the transfer at hand ends at once, the first file stays
  # as it was written, the second is not written, the failure box.
  at_second="2/2"
  rm -rf "$private_dir"
  rm -f "$log_file"
  start_install paced-cancel "$paced_root" LANG=de_DE.UTF-8
  driver click TELMORAXMainWin 1001 >/dev/null
  wait_status "$at_second" 30 >/dev/null
  driver click TELMORAXMainWin 1002 >/dev/null
  cancel_box paced-cancel "Cancel during a run" 10000 Abgebrochen 'Die Installation wurde abgebrochen.' \
    'Installation abgebrochen: 1 von 2 Dateien bearbeitet.' result-box-cancelled.png
  sleep 1
  check "Cancel during a run: the first file written, the second not" \
    test "$(files_written)|$(cat "$private_dir/Skripte/Bauteile/wand.pyd" 2>/dev/null)" = "1|Teil für Wände"
  check "Cancel during a run: no temporary file left" test -z "$(temporaries)"
  check "Cancel during a run: the log file says so" \
    log_has 'Installation abgebrochen: 1 von 2 Dateien bearbeitet.'
  check "Cancel during a run: the window stays, Install enabled again" test "$(install_enabled)" = 1
  driver click TELMORAXMainWin 1002 >/dev/null
  finish "Cancel during a run, then Cancel when idle," 0

  # The close box during the first file: the same stop, nothing written, the failure box, then
  # the window closes.
  rm -rf "$private_dir"
  rm -f "$log_file"
  start_install paced-close "$paced_root" LANG=de_DE.UTF-8
  driver click TELMORAXMainWin 1001 >/dev/null
  wait_status "$at_first" 30 >/dev/null
  driver close TELMORAXMainWin >/dev/null
  cancel_box paced-close "the close box during a run" 10000 Abgebrochen \
    'Die Installation wurde abgebrochen.' 'Installation abgebrochen: '
  check "the close box during a run: the window closes after the box" \
    driver gone TELMORAXMainWin 10000
  finish "the close box during a run" 0
  check "the close box during a run: no file written, no temporary file" \
    test "$(files_written)|$(temporaries)" = "0|"
  check "the close box during a run: the log file says so" \
    log_has 'Installation abgebrochen: 0 von 2 Dateien bearbeitet.'

  # Cancel in French and Italian: the information box in that language, no failure. The release
  # has two French entries and one Italian one.
  while IFS='|' read -r language lang caption first wanted run_line; do
    start_install "paced-cancel-$language" "$paced_root" LANG="$lang"
    driver click TELMORAXMainWin 1001 >/dev/null
    wait_status "$wanted" 30 >/dev/null
    driver click TELMORAXMainWin 1002 >/dev/null
    cancel_box "paced-cancel-$language" "Cancel, $language" 10000 "$caption" "$first" \
      "$run_line" "result-box-cancelled-$language.png"
    driver close TELMORAXMainWin >/dev/null
    finish "Cancel, $language," 0
  done <<'ROWS'
fr|fr_CH.UTF-8|Annulé|L'installation a été annulée.|1/2|Installation abgebrochen: 0 von 2 Dateien bearbeitet.
it|it_CH.UTF-8|Annullato|L'installazione è stata annullata.|1/1|Installation abgebrochen: 0 von 1 
ROWS

  # Cancel during a large transfer that is the run's last file: the transfer ends within a
  # second, so the box comes within three seconds of the click, and the file is not written. The
  # release's last German entry is 40 MB (40,0 in the status line) of bytes that gzip cannot
  # shrink, which the scripted server hands out in six pieces over three seconds.
  large_release="$logs/release-large"
  mkdir -p "$large_release"
  cp "$release/wand.pyd" "$release/bibliothek.dll" "$large_release/"
  python3 -c 'import random, sys; sys.stdout.buffer.write(random.Random(40).randbytes(40000000))' \
    >"$large_release/gross.dat"
  printf 'wand.pyd\tSkripte\tBauteile\tde\t2025\t2025/de\nbibliothek.dll\tBibliothek\t\tde\t2025\t2025/de\ngross.dat\tDaten\t\tde\t2025\t2025/de\n' \
    >"$large_release/manifest.txt"
  if "$publisher" release --manifest "$large_release/manifest.txt" \
    --key "$build/signing-keys/build-private.pem" --out "$docroot" --unsigned >>"$logs/publish.log" 2>&1; then
    rm -rf "$private_dir"
    rm -f "$log_file"
    start_install paced-large "$paced_root" LANG=de_DE.UTF-8
    driver click TELMORAXMainWin 1001 >/dev/null
    # Read the window while the run goes, until three readings of the last file's bytes: each
    # reading is the bar's position, the status line and the line of the bytes below the bar;
    # the caption must stay the title whole.
    readings="$logs/paced-large.readings"
    : >"$readings"
    titles_whole=1
    # large_bytes STATUS BYTES: the bytes so far of the large file when the status line names it
    # and the line below the bar gives them with the whole size and the time left
    # ("3/3 gross.dat" and "13,3 von 40,0 MB - noch 4 s": 13,3).
    large_bytes() {
      [ "$1" = '3/3 gross.dat' ] && sed -En 's|^([0-9]+,[0-9]) von 40,0 MB - noch [0-9]+ s$|\1|p' <<<"$2"
    }
    large_seen=""
    for ((i = 0; i < 240; i++)); do
      dump="$(driver dump TELMORAXMainWin)"
      [ "$(text_field "$(record "$dump" 1)" title)" = "$german_title" ] || titles_whole=0
      now="$(text_field "$(record "$dump" 8)" text)"
      below="$(text_field "$(record "$dump" 10)" text)"
      pos="$(field "$(printf '%s\n' "$dump" | grep -E '^progress id=3002 ')" pos)"
      printf '%s\t%s\t%s\n' "$pos" "$now" "$below" >>"$readings"
      bytes="$(large_bytes "$now" "$below")"
      if [ -n "$bytes" ] && [ "${large_seen##* }" != "$bytes" ]; then
        large_seen="$large_seen $bytes"
        if [ "$(wc -w <<<"$large_seen")" = 2 ]; then
          import -window root "$shots/main-window-large-transfer.png" 2>/dev/null
        fi
        [ "$(wc -w <<<"$large_seen")" -ge 3 ] && break
      fi
      starts_with "$now" 3/3 && [ "$(grep -c $'\t3/3 ' "$readings")" -ge 16 ] && break
      sleep 0.2
    done
    check "the large run: the status line reaches the last file" starts_with "$now" 3/3
    check "the large run: the caption stayed the window title whole" test "$titles_whole" = 1
    # Within the one large file: three readings at least whose bytes grow, each naming the file,
    # its size and the time left, and the bar's position grows with them.
    check "the large run: three readings of the large file with growing bytes and bar ($large_seen)" \
      bash -c "$(declare -f large_bytes)"'
        previous_bytes=-1; previous_pos=-1; n=0
        while IFS=$'"'"'\t'"'"' read -r pos status below; do
          bytes="$(large_bytes "$status" "$below")"; [ -n "$bytes" ] || continue
          bytes="${bytes/,/}"; bytes=$((10#$bytes))
          [ "$bytes" -ge "$previous_bytes" ] && [ "$pos" -ge "$previous_pos" ] || exit 1
          if [ "$bytes" -gt "$previous_bytes" ]; then
            [ "$previous_bytes" -lt 0 ] || [ "$pos" -gt "$previous_pos" ] || exit 1
            n=$((n + 1))
          fi
          previous_bytes=$bytes; previous_pos=$pos
        done <"$1"
        [ "$n" -ge 3 ]' _ "$readings"
    # Over the whole run the bar never goes back and is not full before the large file's end
    # (a file that ends while the next one's size is not known yet leaves it where it is).
    check "the large run: the bar never goes back and is never full before the end" \
      awk -F '\t' '$1 < previous || $1 >= 1000 { bad = 1 } { previous = $1 } END { exit bad || NR < 3 }' \
      "$readings"
    driver click TELMORAXMainWin 1002 >/dev/null
    cancel_box paced-large "Cancel during the last, large file" 3000 Abgebrochen \
      'Die Installation wurde abgebrochen.' 'Installation abgebrochen: '
    sleep 1
    check "Cancel during the last, large file: the log file says so" \
      log_has 'Installation abgebrochen: 2 von 3 Dateien bearbeitet.'
    check "Cancel during the last, large file: it is not written, the two before it are" \
      test "$(files_written)|$(test -e "$private_dir/Daten/gross.dat" && echo written)" = "2|"
    check "Cancel during the last, large file: no temporary file left" test -z "$(temporaries)"
    driver click TELMORAXMainWin 1002 >/dev/null
    finish "Cancel during the last, large file, then Cancel when idle," 0
  else
    fail "publishing the release with a large file (log: $logs/publish.log)"
  fi
  rm -rf "$large_release" "$docroot/software/allplan/2025/de/gross.dat.gz"
  "$publisher" release --manifest "$release/manifest.txt" --key "$build/signing-keys/build-private.pem" \
    --out "$docroot" --unsigned >>"$logs/publish.log" 2>&1 || fail "publishing the release again (log: $logs/publish.log)"

  # A download that fails its signature: the failure box, and the local file stays as it was.
  served="$docroot/software/allplan/2025/de/wand.pyd.gz"
  cp "$served" "$logs/wand.pyd.gz"
  printf 'nie signiert\n' | gzip -n -c >"$served"
  mkdir -p "$private_dir/Skripte/Bauteile"
  printf 'lokal geändert\n' >"$private_dir/Skripte/Bauteile/wand.pyd"
  start_install wrong-signature "$root" LANG=de_DE.UTF-8
  driver click TELMORAXMainWin 1001 >/dev/null
  failure_box wrong-signature "wrong signature" 60000 '1 Datei konnte nicht installiert werden.'
  driver close TELMORAXMainWin >/dev/null
  finish "wrong signature" 0
  check "wrong signature: the local file is untouched" \
    test "$(cat "$private_dir/Skripte/Bauteile/wand.pyd")" = "lokal geändert"
  check "wrong signature: the log says how many files could not be installed" \
    grep -qx '1 Datei konnte nicht installiert werden.' "$logs/wrong-signature.out"
  check "wrong signature: the log file holds the run's lines after its header" \
    bash -c "grep -q '^=== .* TELMORAX 2.0, Allplan 2025.0, Ziel: ' '$log_file'"
  check "wrong signature: the log file holds the failure lines, each after its time" \
    bash -c "$(declare -f log_has); log_file='$log_file'
             log_has 'Fehler: wand.pyd Signatur falsch!' &&
             log_has '1 Datei konnte nicht installiert werden.'"
  cp "$logs/wand.pyd.gz" "$served"

  # The failure box of each class of failure, in German, French and Italian: the error text as
  # caption and first line, the class's sentence and advice, then the cause in one line (for a
  # file in use: the file), then the log file; the error icon.
  declare -A error_text=([de]='Fehler!' [fr]='Erreur!' [it]='Errore!')
  declare -A paragraph=(
    [unreachable:de]="Der Update-Server ist nicht erreichbar. Bitte die Netzwerkverbindung prüfen und die Installation später wiederholen; hinter einem Proxy den Administrator fragen."
    [unreachable:fr]="Le serveur de mise à jour n'est pas joignable. Veuillez vérifier la connexion réseau et relancer l'installation plus tard; derrière un proxy, demandez à l'administrateur."
    [unreachable:it]="Il server di aggiornamento non è raggiungibile. Verificare la connessione di rete e ripetere l'installazione più tardi; dietro un proxy, rivolgersi all'amministratore."
    [untrusted:de]="Dem Zertifikat des Update-Servers wird nicht vertraut. Ein Administrator kann die Stammzertifizierungsstelle der Firma zu den vertrauenswürdigen Stammzertifizierungsstellen von Windows hinzufügen."
    [untrusted:fr]="Le certificat du serveur de mise à jour n'est pas approuvé. Un administrateur peut ajouter l'autorité racine de l'entreprise aux autorités de certification racines de confiance de Windows."
    [untrusted:it]="Il certificato del server di aggiornamento non è attendibile. Un amministratore può aggiungere l'autorità radice dell'azienda alle autorità di certificazione radice attendibili di Windows."
    [proxy:de]="Der Proxy hat die Verbindung abgelehnt oder verlangt eine Anmeldung. Bitte den Administrator fragen, ob der Proxy den Zugang zum Update-Server erlaubt und welche Anmeldung er verlangt."
    [proxy:fr]="Le proxy a refusé la connexion ou demande une authentification. Veuillez demander à l'administrateur si le proxy autorise l'accès au serveur de mise à jour et quelle authentification il demande."
    [proxy:it]="Il proxy ha rifiutato la connessione o richiede un'autenticazione. Chiedere all'amministratore se il proxy consente l'accesso al server di aggiornamento e quale autenticazione richiede."
    [busy:de]="Der Update-Server ist zurzeit überlastet. Bitte die Installation in einigen Minuten wiederholen."
    [busy:fr]="Le serveur de mise à jour est actuellement surchargé. Veuillez relancer l'installation dans quelques minutes."
    [busy:it]="Il server di aggiornamento è al momento sovraccarico. Ripetere l'installazione tra qualche minuto."
    [in-use:de]="Eine Datei ist in Verwendung und konnte nicht ersetzt werden. Bitte Allplan (oder das Programm, das sie geöffnet hat) schließen und die Installation wiederholen."
    [in-use:fr]="Un fichier est en cours d'utilisation et n'a pas pu être remplacé. Veuillez fermer Allplan (ou le programme qui l'utilise) et relancer l'installation."
    [in-use:it]="Un file è in uso e non è stato possibile sostituirlo. Chiudere Allplan (o il programma che lo usa) e ripetere l'installazione."
  )
  declare -A locale=([de]=de_DE.UTF-8 [fr]=fr_CH.UTF-8 [it]=it_CH.UTF-8)
  # expect_class_text TEXT ERROR PARAGRAPH SEPARATOR CAUSE: the box's text as the driver quotes
  # it is ERROR, a blank line, PARAGRAPH, SEPARATOR, one line that begins with CAUSE, a blank
  # line and the log file.
  expect_class_text() {
    local rest="${1#"$2\x0A\x0A$3$4"}" tail="\x0A\x0A$log_path"
    [[ "$rest" != "$1" && "$rest" == *"$tail" ]] || { echo "  box text: $1"; return 1; }
    rest="${rest%"$tail"}"
    [[ -n "$rest" && "$rest" == "$5"* && "$rest" != *"\x0A"* ]] || { echo "  box text: $1"; return 1; }
  }
  # class_box CLASS LANGUAGE ROOT CAUSE [VAR=VALUE...]: one row of the table. Starts the window in
  # LANGUAGE against ROOT (with the variables given), clicks Install and checks the failure box;
  # the German box of each class is kept as a screenshot.
  class_box() {
    local class="$1" language="$2" server="$3" cause="$4" name="class-$1-$2" box separator='\x0A\x0A'
    shift 4
    [ "$class" = in-use ] && separator='\x0A'
    start_install "$name" "$server" LANG="${locale[$language]}" "$@"
    driver click TELMORAXMainWin 1001 >/dev/null
    box="$(driver msgbox 60000)"; printf '%s\n' "$box" >"$logs/$name.box"
    check "$class, $language: the failure box with ${error_text[$language]} and the error icon" \
      test "$(box_field "$box" caption)|$(box_icon "$box")" = "${error_text[$language]}|error"
    check "$class, $language: the class's sentence and advice, the cause, the log file" \
      expect_class_text "$(box_field "$box" text)" "${error_text[$language]}" \
      "${paragraph[$class:$language]}" "$separator" "$cause"
    # (the box of a server that cannot be reached keeps its old name, result-box-failure.png)
    local shot="result-box-$class.png"
    [ "$class" != unreachable ] || shot=result-box-failure.png
    [ "$language" != de ] || import -window root "$shots/$shot" 2>/dev/null
    driver press '#32770' 1 >/dev/null
    driver close TELMORAXMainWin >/dev/null
    finish "$class, $language," 0
  }

  other_ca_port="$(sed -n 's/^other_ca_port=//p' "$fixture_env")"
  proxy_port="$(sed -n 's/^proxy_port=//p' "$fixture_env")"
  busy_root="https://localhost:$scripted_tls_port/case"
  for language in de fr it; do
    # The server down: nothing listens on port 1.
    class_box unreachable "$language" "https://127.0.0.1:1/" '127.0.0.1:1: '
    # A certificate from a CA that the bundle does not hold.
    class_box untrusted "$language" "https://localhost:$other_ca_port/" ''
    # squid tunnels to this machine alone: CONNECT to another address it answers with 403.
    class_box proxy "$language" "https://192.0.2.1/" '' HTTPS_PROXY="http://127.0.0.1:$proxy_port"
    class_box busy "$language" "$busy_root/status-503/" ''
    class_box busy "$language" "$busy_root/status-429/" ''
  done

  # A file that another program holds open (without delete sharing), while the release has a
  # newer one: the box says that a file is in use and names it, and the file stays as it was.
  holder="$build/tests/holder/telmorax-holder.exe"
  held_win="C:\\users\\$(id -un)\\Documents\\Nemetschek\\Allplan\\2025\\Usr\\Local\\Skripte\\Bauteile\\wand.pyd"
  rm -f "$WINEPREFIX/drive_c/gui-hold.ready" "$WINEPREFIX/drive_c/gui-hold.stop"
  wine "$holder" open "$held_win" --ready 'C:\gui-hold.ready' --until 'C:\gui-hold.stop' \
    >"$logs/gui-hold.out" 2>&1 &
  hold_pid=$!
  for ((i = 0; i < 300; i++)); do
    [ -e "$WINEPREFIX/drive_c/gui-hold.ready" ] && break
    sleep 0.1
  done
  for language in de fr it; do
    class_box in-use "$language" "$root" "${held_win//\\/\\\\}"
  done
  check "a file held open: it stays as it was" \
    test "$(cat "$private_dir/Skripte/Bauteile/wand.pyd")" = "lokal geändert"
  touch "$WINEPREFIX/drive_c/gui-hold.stop"
  wait "$hold_pid"

  rm "$data/ETC/NetManager.xml"
  start_install no-netmanager "$root" LANG=de_DE.UTF-8
  driver select TELMORAXMainWin 2002 1 >/dev/null
  driver click TELMORAXMainWin 1001 >/dev/null
  failure_box no-netmanager "NetManager.xml missing, at once" 30000 \
    'cannot open: C:\\ProgramData\\Nemetschek\\Allplan\\2025\\ETC\\NetManager.xml' \
    result-box-failure-netmanager.png
  sleep 1
  check "NetManager.xml missing: Install is enabled again" test "$(install_enabled)" = 1
  check "NetManager.xml missing: the log names the file that could not be read" \
    log_has 'Fehler: cannot open: C:\ProgramData\Nemetschek\Allplan\2025\ETC\NetManager.xml'
  driver close TELMORAXMainWin >/dev/null
  finish "NetManager.xml missing" 0
fi

clear_versions
echo "screenshots: $shots"
echo "gui: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
