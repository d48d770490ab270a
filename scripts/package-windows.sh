#!/usr/bin/env bash
# Lays out the Windows package that a user unpacks and zips it:
#   build/windows/package/TELMORAX-2.0/           telmorax.exe, telmorax-cli.exe, the OpenSSL 3
#                                                 DLLs, cacert.pem (Debian's CA bundle) and
#                                                 hash_liste.txt of that folder
#   build/windows/package/TELMORAX-2.0-windows-x64.zip
# Expects the Windows and the native build (scripts/test.sh makes both).
# With TELMORAX_SIGNING_CERT and TELMORAX_SIGNING_KEY (PEM files of a code-signing certificate,
# optionally followed by its chain, and of its private key), both executables are signed with
# Authenticode (osslsigncode, SHA-256) before the hash list is written.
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
if [ -n "${TELMORAX_SIGNING_CERT:-}" ] || [ -n "${TELMORAX_SIGNING_KEY:-}" ]; then
  if [ ! -r "${TELMORAX_SIGNING_CERT:-}" ] || [ ! -r "${TELMORAX_SIGNING_KEY:-}" ]; then
    echo "package-windows: TELMORAX_SIGNING_CERT and TELMORAX_SIGNING_KEY must both name readable files" >&2
    exit 1
  fi
  if ! command -v osslsigncode >/dev/null; then
    apt-get update -q && DEBIAN_FRONTEND=noninteractive apt-get install -y -q osslsigncode
  fi
  for exe in telmorax.exe telmorax-cli.exe; do
    osslsigncode sign -certs "$TELMORAX_SIGNING_CERT" -key "$TELMORAX_SIGNING_KEY" \
      -n "TELMORAX 2.0" -h sha256 -in "$folder/$exe" -out "$folder/$exe.signed" >/dev/null
    mv "$folder/$exe.signed" "$folder/$exe"
  done
fi
build/native/src/telmorax-publish hashlist "$folder" >/dev/null
(cd "$package" && cmake -E tar cf TELMORAX-2.0-windows-x64.zip --format=zip TELMORAX-2.0)
echo "$package/TELMORAX-2.0-windows-x64.zip"
