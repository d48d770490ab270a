#!/usr/bin/env bash
# Builds the Windows programs and starts the window program under Wine on this desktop (or, when
# no display is set, on a virtual one, with a screenshot in build/windows/screenshots/).
# The Wine prefix is build/windows/wineprefix; write Allplan keys into it with `wine reg add`.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-dependencies.sh all
openssl_root="$(scripts/build-openssl-mingw.sh | tail -n 1)"
nghttp2_root="$(scripts/build-nghttp2-mingw.sh | tail -n 1)"
cmake --preset windows -DTELMORAX_OPENSSL_MINGW_ROOT="$openssl_root" \
  -DTELMORAX_NGHTTP2_MINGW_ROOT="$nghttp2_root" >/dev/null
cmake --build --preset windows -j "$(nproc)" >/dev/null

export WINEPREFIX="$PWD/build/windows/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
[ -f "$WINEPREFIX/system.reg" ] || { wineboot -i >/dev/null 2>&1; wineserver -w; }

if [ -n "${DISPLAY:-}" ]; then
  exec wine build/windows/src/telmorax.exe
fi
mkdir -p build/windows/screenshots
xvfb-run -a -s "-screen 0 800x600x24" bash -c '
  wine build/windows/src/telmorax.exe & program=$!
  sleep 8
  import -window root build/windows/screenshots/window.png
  echo "screenshot: build/windows/screenshots/window.png"
  kill $program 2>/dev/null; wineserver -k 2>/dev/null; true'
