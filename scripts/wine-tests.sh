#!/usr/bin/env bash
# Runs the Windows programs of a cross build under Wine, in a fresh prefix inside the build tree:
# runs the Windows test programs (the HTTPS tests with the fixture started for this build), installs
# the package's MSI (scripts/wine-package-tests.sh) and runs the window tests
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

# The window tests publish unsigned releases to the fixture's server root and set the Allplan
# keys of their own: no state file of accepted lists below the user's local application data may
# protect that root, and no key of the tests before is left.
rm -f "$WINEPREFIX/drive_c/users/$(id -un)/AppData/Local/TELMORAX/signaturlisten.json"
wine reg delete 'HKLM\SOFTWARE\NEMETSCHEK' /f /reg:64 >/dev/null 2>&1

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
