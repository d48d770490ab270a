#!/usr/bin/env bash
# Runs the Windows programs of a cross build under Wine, in a fresh prefix inside the build tree:
# runs the Windows test programs, installs the package's MSI (scripts/wine-package-tests.sh) and runs the window tests
# (scripts/wine-gui-tests.sh).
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

tests="$build/tests/telmorax-tests.exe"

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

drive_c="$WINEPREFIX/drive_c"

wine reg delete 'HKLM\SOFTWARE\NEMETSCHEK' /f /reg:64 >/dev/null 2>&1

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
  # The state file of accepted lists below the local application data, which the runs below
  # start without, and the port of the fixture's nginx.
  state="$drive_c/users/$(id -un)/AppData/Local/TELMORAX/signaturlisten.json"
  good_root_port="$(sed -n 's/^good_port=//p' "$fixture_env")"
  rm -f "$state"

  # A change of the signing key, with the programs as the offices have them: the build pair's
  # key alone (the program above), the build pair's and the other pair's (the next key shipped
  # beside the current one) and the other's alone (the old key dropped). A release signed with
  # the build pair's key, then one signed with the other pair's.
  for keys in build-other other; do
    rm -rf "$e2e/program-$keys" && mkdir -p "$e2e/program-$keys"
    cp "$build/tests/programs/keys-$keys/telmorax-cli.exe" "$build/tests/programs/keys-$keys/"lib*-3-x64.dll \
      "$e2e/program/cacert.pem" "$e2e/program-$keys/"
  done
  # key_cli PROGRAM DEST: installs C:\telmorax-cli-e2e\DEST with $e2e/PROGRAM/telmorax-cli.exe.
  key_cli() {
    rc=0
    env -u LANG -u LANGUAGE -u LOCALE -u LC_ALL -u LC_MESSAGES LANG=de_DE.UTF-8 \
      TELMORAX_UPDATE_SERVER_ROOT="https://localhost:$good_root_port/" \
      wine "$e2e/$1/telmorax-cli.exe" install --version 2025.0 --dir "C:\\telmorax-cli-e2e\\$2" \
      >"$out_file" 2>&1 || rc=$?
    out="$(cat "$out_file")"
  }
  release_by() { # KEY_PAIR VERSION: publishes $e2e/release signed (the list too) by the pair
    "$publisher" release --manifest "$e2e/release/manifest.txt" \
      --key "$build/signing-keys/$1-private.pem" --out "$docroot" \
      --list-version "$2" --valid-days 30 >>"$build/wine-publish.log" 2>&1
  }
  list_refused='^Die Signatur der Signaturliste ist ungültig: die Liste wurde verändert oder nicht vom Herausgeber signiert\.$'
  rm -rf "$e2e/keys-both" "$e2e/keys-next" "$e2e/keys-current"
  printf 'Teil 1 vom alten Schlüssel\n' >"$e2e/release/teil1.pyd"
  release_by build 20
  key_cli program-build-other keys-both
  [ "$rc" -eq 0 ] && [ "$(cat "$e2e/keys-both/Skripte/teil1.pyd")" = 'Teil 1 vom alten Schlüssel' ] &&
    pass "telmorax-cli.exe with the current and the next key takes a release signed with the current one" ||
    fail "the program with both keys, a release of the current key: rc=$rc output: $out"
  key_cli program-other keys-next
  [ "$rc" -eq 1 ] && grep -q "$list_refused" <<<"$out" && [ "$(grep -c '^signatur ' <<<"$out")" -eq 1 ] &&
    [ ! -e "$e2e/keys-next/Skripte" ] &&
    pass "telmorax-cli.exe with the next key alone refuses a release of the old key, writing nothing" ||
    fail "the program with the next key alone, a release of the old key: rc=$rc output: $out"
  refused_by_next="$(sed 's/^signatur .*/signatur/' <<<"$out")"
  printf 'Teil 1 vom neuen Schlüssel\n' >"$e2e/release/teil1.pyd"
  release_by other 21
  key_cli program-build-other keys-both
  [ "$rc" -eq 0 ] && [ "$(cat "$e2e/keys-both/Skripte/teil1.pyd")" = 'Teil 1 vom neuen Schlüssel' ] &&
    pass "telmorax-cli.exe with the current and the next key takes the release signed with the next one" ||
    fail "the program with both keys, a release of the next key: rc=$rc output: $out"
  key_cli program-other keys-next
  [ "$rc" -eq 0 ] && [ "$(cat "$e2e/keys-next/Skripte/teil1.pyd")" = 'Teil 1 vom neuen Schlüssel' ] &&
    pass "telmorax-cli.exe with the next key alone takes the release signed with it" ||
    fail "the program with the next key alone, a release of that key: rc=$rc output: $out"
  key_cli program keys-current
  [ "$rc" -eq 1 ] && [ ! -e "$e2e/keys-current/Skripte" ] &&
    [ "$(sed 's/^signatur .*/signatur/' <<<"$out")" = "$refused_by_next" ] &&
    pass "telmorax-cli.exe with the old key alone refuses the next key's release with the lines of any one key" ||
    fail "the program with the old key alone, a release of the next key: rc=$rc output: $out, the other refusal: $refused_by_next"
  printf 'Teil 1\n' >"$e2e/release/teil1.pyd"
  rm -f "$state"

  # What an office PC adds: other programs that hold the installed files, a second run into the
  # same directory, and Ctrl-C, Ctrl-Break or the console's close. The holder (tests/holder)
  # keeps a module loaded or a file open until a stop file appears, or starts telmorax-cli.exe on
  # a console of its own and sends it the event while a file of the run is being transferred.
  holder="$build/tests/holder/telmorax-holder.exe"
  tiny="$build/tests/holder"
  holds="$e2e/holds"
  rm -rf "$holds" && mkdir -p "$holds"
  paced_root="https://localhost:$(sed -n 's/^scripted_tls_port=//p' "$fixture_env")/paced/"
  # publish_rows DIR ROWS: publishes the files of DIR with the manifest ROWS (printf format).
  publish_rows() {
    # shellcheck disable=SC2059
    printf "$2" >"$1/manifest.txt"
    "$publisher" release --manifest "$1/manifest.txt" \
      --key "$build/signing-keys/build-private.pem" --out "$docroot" --unsigned --unsigned-after-signed \
      >>"$build/wine-publish.log" 2>&1 ||
      fail "publishing the release of $1 (log: $build/wine-publish.log)"
  }
  # hold NAME load|open WINDOWS_PATH: starts a holder of the file; it stays until release NAME.
  hold() {
    rm -f "$holds/$1.ready" "$holds/$1.stop"
    wine "$holder" "$2" "$3" --ready "C:\\telmorax-cli-e2e\\holds\\$1.ready" \
      --until "C:\\telmorax-cli-e2e\\holds\\$1.stop" >"$holds/$1.out" 2>&1 &
    eval "holder_$1=\$!"
    local i
    for ((i = 0; i < 300; i++)); do
      [ -e "$holds/$1.ready" ] && return 0
      sleep 0.1
    done
    fail "the holder of $3 did not get hold of it within 30 seconds: $(cat "$holds/$1.out")"
    return 1
  }
  release_hold() { # NAME: ends the holder NAME and waits for its end
    touch "$holds/$1.stop"
    local pid; eval "pid=\$holder_$1"
    wait "$pid" || fail "the holder $1 ended with $?: $(cat "$holds/$1.out")"
  }
  # leftovers DIR SUFFIX: the names of the files that a run moved aside or left, in DIR.
  leftovers() { find "$1" -name "~tx*.$2" -printf '%f\n' 2>/dev/null; }

  # A module loaded by a program (as Allplan loads a .pyd) is updated: the old file is moved
  # aside, the new one takes its place, and a run after the program ended removes the old one.
  inuse="$e2e/inuse"
  inuse_win='C:\telmorax-cli-e2e\inuse'
  rm -rf "$inuse" "$e2e/release-inuse" && mkdir -p "$e2e/release-inuse"
  cp "$tiny/tiny1.dll" "$e2e/release-inuse/modul.pyd"
  printf 'Beschreibung 1\n' >"$e2e/release-inuse/modul.txt"
  inuse_rows='modul.pyd\tPythonPartsScripts\t\tde\t2025\t2025/de\nmodul.txt\tPythonPartsScripts\t\tde\t2025\t2025/de\n'
  publish_rows "$e2e/release-inuse" "$inuse_rows"
  cli install --version 2025.0 --dir "$inuse_win"
  [ "$rc" -eq 0 ] && cmp -s "$inuse/PythonPartsScripts/modul.pyd" "$tiny/tiny1.dll" ||
    fail "installing the module's first release: rc=$rc output: $out"
  if hold module load "$inuse_win\\PythonPartsScripts\\modul.pyd"; then
    cp "$tiny/tiny2.dll" "$e2e/release-inuse/modul.pyd"
    printf 'Beschreibung 2\n' >"$e2e/release-inuse/modul.txt"
    publish_rows "$e2e/release-inuse" "$inuse_rows"
    cli install --version 2025.0 --dir "$inuse_win"
    after_line="$(grep -A1 -x 'Datei ersetzt/angelegt modul.pyd' <<<"$out" | sed -n 2p)"
    aside="$(leftovers "$inuse/PythonPartsScripts" old)"
    [ "$rc" -eq 0 ] &&
      [ "$after_line" = 'Alte Datei noch in Verwendung, die neue Version wirkt nach einem Neustart von Allplan: modul.pyd' ] &&
      [ "$(grep -c '^Alte Datei noch in Verwendung' <<<"$out")" -eq 1 ] &&
      cmp -s "$inuse/PythonPartsScripts/modul.pyd" "$tiny/tiny2.dll" &&
      [ "$(cat "$inuse/PythonPartsScripts/modul.txt")" = 'Beschreibung 2' ] &&
      grep -Eqx '~tx[0-9a-f]{12}\.old' <<<"$aside" && [ "$(wc -l <<<"$aside")" -eq 1 ] &&
      cmp -s "$inuse/PythonPartsScripts/$aside" "$tiny/tiny1.dll" &&
      [ -z "$(leftovers "$inuse" tmp)" ] &&
      pass "telmorax-cli.exe replaces a loaded module: the old one moved aside, the new one in place, the line after its name" ||
      fail "a loaded module: rc=$rc moved aside: [$aside] output: $out"
    cli install --version 2025.0 --dir "$inuse_win"
    [ "$rc" -eq 0 ] && [ -n "$aside" ] && cmp -s "$inuse/PythonPartsScripts/$aside" "$tiny/tiny1.dll" &&
      cmp -s "$inuse/PythonPartsScripts/modul.pyd" "$tiny/tiny2.dll" &&
      pass "telmorax-cli.exe keeps the moved-aside module while it is still loaded and succeeds" ||
      fail "a run while the old module is still loaded: rc=$rc left: [$(leftovers "$inuse" old)] output: $out"
    release_hold module
    cli install --version 2025.0 --dir "$inuse_win"
    [ "$rc" -eq 0 ] && [ -n "$aside" ] && [ -z "$(leftovers "$inuse" old)" ] &&
      cmp -s "$inuse/PythonPartsScripts/modul.pyd" "$tiny/tiny2.dll" &&
      pass "telmorax-cli.exe removes the moved-aside module once nothing holds it" ||
      fail "the run after the module's program ended: rc=$rc left: [$(leftovers "$inuse" old)] output: $out"
  fi

  # A file held open without leave to delete or rename it cannot be replaced: that entry fails
  # with the path, the file stays as it was, the other entries are installed, exit code 1.
  locked="$e2e/locked"
  locked_win='C:\telmorax-cli-e2e\locked'
  rm -rf "$locked" "$e2e/release-locked" && mkdir -p "$e2e/release-locked"
  printf 'Gesperrt 1\n' >"$e2e/release-locked/gesperrt.dat"
  printf 'Frei 1\n' >"$e2e/release-locked/frei.dat"
  publish_rows "$e2e/release-locked" 'gesperrt.dat\tDaten\t\tde\t2025\t2025/de\nfrei.dat\tDaten\t\tde\t2025\t2025/de\n'
  cli install --version 2025.0 --dir "$locked_win"
  [ "$rc" -eq 0 ] && [ "$(cat "$locked/Daten/gesperrt.dat")" = 'Gesperrt 1' ] ||
    fail "installing the first release of the file to hold: rc=$rc output: $out"
  if hold locked open "$locked_win\\Daten\\gesperrt.dat"; then
    printf 'Gesperrt 2\n' >"$e2e/release-locked/gesperrt.dat"
    printf 'Frei 2\n' >"$e2e/release-locked/frei.dat"
    printf 'Neu 2\n' >"$e2e/release-locked/neu.dat"
    publish_rows "$e2e/release-locked" 'gesperrt.dat\tDaten\t\tde\t2025\t2025/de\nfrei.dat\tDaten\t\tde\t2025\t2025/de\nneu.dat\tDaten\t\tde\t2025\t2025/de\n'
    cli install --version 2025.0 --dir "$locked_win"
    [ "$rc" -eq 1 ] &&
      grep -Fqx 'Datei in Verwendung und nicht ersetzbar, bitte Allplan (oder das Programm, das sie geöffnet hat) schließen und die Installation wiederholen: C:\telmorax-cli-e2e\locked\Daten\gesperrt.dat' <<<"$out" &&
      grep -qx '1 Datei konnte nicht installiert werden\.' <<<"$out" &&
      [ "$(cat "$locked/Daten/gesperrt.dat")" = 'Gesperrt 1' ] &&
      [ "$(cat "$locked/Daten/frei.dat" 2>/dev/null)" = 'Frei 2' ] &&
      [ "$(cat "$locked/Daten/neu.dat" 2>/dev/null)" = 'Neu 2' ] &&
      [ -z "$(leftovers "$locked" tmp)$(leftovers "$locked" old)" ] &&
      pass "telmorax-cli.exe: a file held open is named, left as it was, the others installed, exit 1" ||
      fail "a file held open: rc=$rc gesperrt=[$(cat "$locked/Daten/gesperrt.dat")] left=[$(leftovers "$locked" tmp)$(leftovers "$locked" old)] output: $out"
    release_hold locked
    cli install --version 2025.0 --dir "$locked_win"
    [ "$rc" -eq 0 ] && [ "$(cat "$locked/Daten/gesperrt.dat")" = 'Gesperrt 2' ] &&
      pass "telmorax-cli.exe installs the held file once the program has closed it" ||
      fail "the run after the file was closed: rc=$rc output: $out"
  fi

  # Runs against the paced root of the scripted server: each file comes in pieces over three
  # seconds. A release of five files at the destination's top, so that the temporary file of a
  # transfer lies in the destination itself.
  rm -rf "$e2e/release-paced" && mkdir -p "$e2e/release-paced"
  paced_rows=''
  for n in 1 2 3 4 5; do
    printf 'Stück %s\n' "$n" >"$e2e/release-paced/stueck$n.dat"
    paced_rows+="stueck$n.dat\t\t\tde\t2025\t2025/de\n"
  done
  publish_rows "$e2e/release-paced" "$paced_rows"
  stuecke() { # DIR: how many of the five files lie in DIR with their bytes
    local n count=0
    for n in 1 2 3 4 5; do
      [ "$(cat "$1/stueck$n.dat" 2>/dev/null)" = "Stück $n" ] && count=$((count + 1))
    done
    echo "$count"
  }

  # Ctrl-Break and the console's close while the first file is being transferred: the transfer
  # ends at once (the holder gives the program two seconds after the event), nothing is written,
  # no temporary file stays, exit code 130. Wine turns Ctrl-Break into SIGQUIT, which ends a
  # thread instead, and has no event for a console that closes; the holder delivers those two as
  # the Windows console does, by a thread of the program that runs kernelbase's CtrlRoutine with
  # the event. (Ctrl-C, which Wine delivers through GenerateConsoleCtrlEvent, is the end-to-end
  # tests' own.)
  for event in break close; do
    case "$event" in
      break) name="Ctrl-Break"; how="--by-thread" ;;
      close) name="the console's close"; how="--by-thread" ;;
    esac
    stopped="$e2e/stopped-$event"
    stopped_win="C:\\telmorax-cli-e2e\\stopped-$event"
    rm -rf "$stopped" && mkdir -p "$stopped"
    rc=0
    # shellcheck disable=SC2086
    TELMORAX_UPDATE_SERVER_ROOT="$paced_root" LANG=de_DE.UTF-8 \
      wine "$holder" ctrl "$event" $how --when "$stopped_win\\~tx*.tmp" --within 30 --after 1 \
      --limit 2 -- 'C:\telmorax-cli-e2e\program\telmorax-cli.exe' install --version 2025.0 \
      --dir "$stopped_win" >"$out_file" 2>&1 || rc=$?
    out="$(cat "$out_file")"
    [ "$rc" -eq 130 ] && grep -qx 'sent' <<<"$out" &&
      grep -qx 'Installation abgebrochen: 0 von 5 Dateien bearbeitet\.' <<<"$out" &&
      [ "$(stuecke "$stopped")" -eq 0 ] && [ -z "$(leftovers "$stopped" tmp)" ] &&
      pass "telmorax-cli.exe: $name during a transfer stops it at once, writes nothing, exit 130" ||
      fail "$name during a transfer: rc=$rc, files: $(stuecke "$stopped"), left: [$(leftovers "$stopped" tmp)], output: $out"
  done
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
