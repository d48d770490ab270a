#!/usr/bin/env bash
# Installs the Debian packages that the build and the tests need, when any of them is missing.
# Usage: scripts/install-dependencies.sh native|bench|all
set -euo pipefail

native=(g++ cmake ninja-build libgtest-dev googletest libssl-dev openssl pkg-config
  python3-pycryptodome python3-h2 nginx squid-openssl apache2-utils apache2 lighttpd lighttpd-mod-openssl
  zlib1g-dev nlohmann-json3-dev libnghttp2-dev ca-certificates
  curl)
windows=(g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine wine64 binutils-mingw-w64-x86-64
  xvfb xauth imagemagick osslsigncode msitools wixl winbind)

bench=(libbenchmark-dev curl nginx time)

case "${1:-all}" in
  native) wanted=("${native[@]}") ;;
  bench) wanted=("${native[@]}" "${bench[@]}") ;;
  all) wanted=("${native[@]}" "${windows[@]}") ;;
  *) echo "usage: $0 native|bench|all" >&2; exit 2 ;;
esac

missing=()
for package in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done

if [ "${#missing[@]}" -gt 0 ]; then
  echo "installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
