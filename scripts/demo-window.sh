#!/usr/bin/env bash
# The window part of the demo (scripts/demo.sh --window): installs the published sample release
# with telmorax.exe under Wine on a virtual display, clicking Install through the window driver,
# and saves screenshots of the window and of the result box in build/demo-windows/screenshots/.
# Expects the demo's Windows build (build/demo-windows), TELMORAX_DEMO_SERVER_ROOT and
# TELMORAX_DEMO_CA from scripts/demo.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
build="$PWD/build/demo-windows"
export WINEPREFIX="$build/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot -i >/dev/null 2>&1
  wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f >/dev/null
  wineserver -w
fi

key='HKLM\SOFTWARE\NEMETSCHEK\Allplan\2025.0\InstallRoot'
wine reg add "$key" /v ProgramDataDrive /t REG_SZ /d 'C:' /f /reg:64 >/dev/null
wine reg add "$key" /v ProgramDataPath /t REG_SZ /d '\ProgramData\Nemetschek\Allplan\2025\' /f /reg:64 >/dev/null
data="$WINEPREFIX/drive_c/ProgramData/Nemetschek/Allplan/2025/ETC"
mkdir -p "$data"
{ printf '\xff\xfe'; printf '<?xml version="1.0" encoding="UTF-16"?>\r\n<NetManager>\r\n  <Path>C:\\Buero\\</Path>\r\n</NetManager>\r\n' |
  iconv -f UTF-8 -t UTF-16LE; } >"$data/NetManager.xml"

program="$WINEPREFIX/drive_c/telmorax-demo"
rm -rf "$program" && mkdir -p "$program"
cp "$build/src/telmorax.exe" "$build/src/"lib*-3-x64.dll "$program/"
cp "$TELMORAX_DEMO_CA" "$program/cacert.pem"
shots="$build/screenshots"
mkdir -p "$shots"
driver="$build/tests/window_driver/telmorax-window-driver.exe"
# The registry writes above started Wine without a display; the window needs a fresh start.
wineserver -k 2>/dev/null || true
wineserver -w

xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
  set -e
  env TELMORAX_UPDATE_SERVER_ROOT="$0" LANG=de_DE.UTF-8 wine "$1/telmorax.exe" &
  wine "$2" wait TELMORAXMainWin 30000 >/dev/null
  import -window root "$3/demo-window.png"
  wine "$2" click TELMORAXMainWin 1001 >/dev/null
  wine "$2" msgbox 60000 | head -n 1
  import -window root "$3/demo-result-box.png"
  wine "$2" press "#32770" 1 >/dev/null
  wine "$2" close TELMORAXMainWin >/dev/null
  wait' "$TELMORAX_DEMO_SERVER_ROOT" "$program" "$driver" "$shots"
wineserver -k 2>/dev/null || true
wine reg delete 'HKLM\SOFTWARE\NEMETSCHEK' /f /reg:64 >/dev/null 2>&1 || true
echo "installed below $WINEPREFIX/drive_c/users/$(id -un)/Documents/Nemetschek/Allplan/2025/Usr/Local:"
find "$WINEPREFIX/drive_c/users/$(id -un)/Documents/Nemetschek" -type f | sed "s|^$WINEPREFIX/||" | sort
echo "screenshots: $shots/demo-window.png, $shots/demo-result-box.png"
