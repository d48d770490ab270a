#!/usr/bin/env bash
# Lays out the Windows package that a user unpacks and zips it:
#   build/windows/package/TELMORAX-2.0/           telmorax.exe, telmorax-cli.exe, the OpenSSL 3
#                                                 DLLs, cacert.pem (Debian's CA bundle) and
#                                                 hash_liste.txt of that folder
#   build/windows/package/TELMORAX-2.0-windows-x64.zip
# Expects the Windows and the native build (scripts/test.sh makes both).
set -euo pipefail
cd "$(dirname "$0")/.."

if ! dpkg-query -W -f='${Status}' ca-certificates 2>/dev/null | grep -q 'install ok installed'; then
  apt-get update -q && DEBIAN_FRONTEND=noninteractive apt-get install -y -q ca-certificates
fi
cmake --build --preset native --target telmorax-publish >/dev/null

package="build/windows/package"
folder="$package/TELMORAX-2.0"
rm -rf "$package" && mkdir -p "$folder"
cp build/windows/src/telmorax.exe build/windows/src/telmorax-cli.exe \
   build/windows/src/libcrypto-3-x64.dll build/windows/src/libssl-3-x64.dll "$folder/"
cp /etc/ssl/certs/ca-certificates.crt "$folder/cacert.pem"
build/native/src/telmorax-publish hashlist "$folder" >/dev/null
(cd "$package" && cmake -E tar cf TELMORAX-2.0-windows-x64.zip --format=zip TELMORAX-2.0)
echo "$package/TELMORAX-2.0-windows-x64.zip"
