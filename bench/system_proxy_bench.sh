#!/usr/bin/env bash
# Times the look-up of the user's proxy settings under Wine (telmorax-proxy-bench.exe of a
# Windows build) for each of these settings (DefaultConnectionSettings in the Wine registry):
# automatic detection on (the Windows default; on a network without a proxy it finds nothing),
# direct, a fixed proxy (the fixture's squid), and an auto-config script from the fixture's plain
# port. For each it prints the look-up in a new process (what a run pays once), more look-ups in
# the same process, and a fetch of a small file from the fixture's nginx with its look-up, each as
# median, minimum and maximum. It checks that each setting gave the answer it should (else the
# figures would be of another case), nothing about the figures.
# Usage: bench/system_proxy_bench.sh WINDOWS_BUILD_DIR [FIXTURE_ENV]
#   FIXTURE_ENV: the env file of a running HTTPS fixture; without it one is started and stopped.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:?usage: $0 WINDOWS_BUILD_DIR [FIXTURE_ENV]}" && pwd)"

cmake --build "$build" --target telmorax-proxy-bench >/dev/null

fixture_env="${2:-}"
if [ -z "$fixture_env" ]; then
  fixture="$build/bench-https-fixture"
  bash "$root/tests/https/https-fixture.sh" start "$fixture" >"$build/bench-https-fixture.log" 2>&1
  trap 'bash "$root/tests/https/https-fixture.sh" stop "$fixture" >/dev/null 2>&1' EXIT
  fixture_env="$fixture/fixture.env"
fi
setting() { sed -n "s/^$1=//p" "$fixture_env"; }
good_port="$(setting good_port)"
squid_port="$(setting proxy_port)"
docroot="$(setting docroot)"

export WINEPREFIX="$build/bench-wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win64
rm -rf "$WINEPREFIX"
wineboot -i >/dev/null 2>&1
wineserver -w

# The user's proxy settings as WinHTTP reads them (the layout that scripts/wine-tests.sh writes):
# a version, a counter and the flags (1 direct, 2 the fixed proxy, 4 the auto-config script,
# 8 automatic detection), then the proxy, the bypass list and the script's URL, each after its
# length.
connections='HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings\Connections'
le32() { printf '%02x%02x%02x%02x' $(($1 & 255)) $((($1 >> 8) & 255)) $((($1 >> 16) & 255)) $((($1 >> 24) & 255)); }
hex_text() { printf '%s' "$1" | od -An -tx1 | tr -d ' \n'; }
user_proxy_settings() { # FLAGS PROXY BYPASS SCRIPT_URL
  wine reg add "$connections" /v DefaultConnectionSettings /t REG_BINARY /f \
    /d "$(le32 70)$(le32 1)$(le32 "$1")$(le32 ${#2})$(hex_text "$2")$(le32 ${#3})$(hex_text "$3")$(le32 ${#4})$(hex_text "$4")" >/dev/null
}

printf 'function FindProxyForURL(url, host) { return "PROXY localhost:%s"; }\n' "$squid_port" \
  >"$docroot/bench-proxy.pac"
pac_url="http://localhost:$(setting plain_port)/bench-proxy.pac"

exe="$build/bench/telmorax-proxy-bench.exe"
url="https://localhost:$good_port/hello.txt"
ca_dir="$(winepath -w "$(dirname "$(setting ca_bundle)")")"
summary=""
failed=0
median() { sed -n "s/^$1: median \([0-9.]*\) ms.*/\1/p" <<<"$out"; } # the median of a line of out
# name|flags|proxy|bypass|script URL|the answer it must give
while IFS='|' read -r name flags proxy bypass script answer; do
  user_proxy_settings "$flags" "$proxy" "$bypass" "$script"
  echo "== $name"
  out="$(env -u https_proxy -u HTTPS_PROXY -u http_proxy -u HTTP_PROXY -u no_proxy -u NO_PROXY \
    wine "$exe" --url "$url" --processes 15 --runs 30 --fetch --ca-dir "$ca_dir" 2>&1)" || {
    echo "$out"
    echo "FAILED: telmorax-proxy-bench.exe with $name"
    failed=1
    continue
  }
  echo "$out"
  if ! grep -Fqx "answer: $answer" <<<"$out"; then
    echo "FAILED: $name should answer \"$answer\"; the setting did not take effect"
    failed=1
  fi
  summary+="$(printf '%-52s %10s %10s %10s' "$name" "$(median 'look-up in a new process (a run.s one look-up)')" \
    "$(median 'look-up again in the same process')" "$(median 'fetch with a new client and its look-up')")"$'\n'
done <<CASES
automatic detection on (the Windows default)|9||||direct
direct (no proxy, no automatic detection)|1||||direct
a fixed proxy (the fixture's squid)|3|localhost:$squid_port|||localhost:$squid_port
an auto-config script (from the fixture's plain port)|5|||$pac_url|localhost:$squid_port
CASES
rm -f "$docroot/bench-proxy.pac"
wineserver -k 2>/dev/null || true

echo
echo "median ms per look-up (new process: a run's one look-up; same process: again) and per fetch"
printf '%-52s %10s %10s %10s\n' "setting" "new proc." "same proc." "fetch"
printf '%s' "$summary"
exit "$failed"
