#!/usr/bin/env bash
# Makes the Windows package that the offices get: a release build (TELMORAX_RELEASE, only signed
# signature lists) of telmorax.exe and telmorax-cli.exe with the publisher's public keys, the
# update server root and the version given, packaged by scripts/package-windows.sh (signed with
# TELMORAX_SIGNING_CERT and TELMORAX_SIGNING_KEY, and TELMORAX_SIGNING_TIMESTAMP_URL, as that
# script takes them) into BUILD_DIR/package. It ends by printing what the packaged
# telmorax-cli.exe --version reports under Wine, and fails if that is not what was given: the
# fingerprint of every key in the order given, the server root, "only signed signature lists:
# yes" and the version.
# A missing key file or server root, the build's placeholder root or a root that is no https URL
# ending in "/" stops the script before anything is built.
# Usage: scripts/release-windows.sh --key PUBLIC.pem [--key NEXT.pem] --server-root URL
#                                   --version X.Y.Z [--build-dir DIR]
# (the build folder is build/release-windows unless named; the native build's telmorax-publish
# writes the package's hash list, as for scripts/package-windows.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

usage="usage: scripts/release-windows.sh --key PUBLIC.pem [--key NEXT.pem] --server-root URL --version X.Y.Z [--build-dir DIR]"
refuse() { echo "release-windows: $1" >&2; exit 1; }
keys=()
root=""
version=""
build="build/release-windows"
while [ "$#" -gt 0 ]; do
  case "$1" in
    --key | --server-root | --version | --build-dir)
      [ "$#" -ge 2 ] || refuse "$1 needs a value; $usage"
      case "$1" in
        --key) keys+=("$2") ;;
        --server-root) root="$2" ;;
        --version) version="$2" ;;
        --build-dir) build="$2" ;;
      esac
      shift 2
      ;;
    *) refuse "unknown argument $1; $usage" ;;
  esac
done

[ "${#keys[@]}" -gt 0 ] || refuse "no public key file: --key PUBLIC.pem names the publisher's key (repeated for each key while the signing key changes)"
for key in "${keys[@]}"; do
  [ -f "$key" ] && [ -r "$key" ] || refuse "the public key file $key cannot be read"
done
[ -n "$root" ] || refuse "no update server root: --server-root https://HOST/ names the update server"
placeholder="$(sed -n 's/^set(TELMORAX_UPDATE_SERVER_ROOT "\([^"]*\)" CACHE.*/\1/p' CMakeLists.txt)"
[ "$root" != "$placeholder" ] ||
  refuse "$root is the build's placeholder, not an update server: --server-root names the publisher's"
[[ "$root" =~ ^https://[^/[:space:]]+/([^[:space:]]*/)?$ ]] ||
  refuse "the update server root must be an https:// URL ending in \"/\", not $root"
[ -n "$version" ] || refuse "no version: --version X.Y.Z names the release (higher than the one rolled out)"

openssl_root="$(scripts/build-openssl-mingw.sh | tail -n 1)"
nghttp2_root="$(scripts/build-nghttp2-mingw.sh | tail -n 1)"

# The keys go into the build as one file, one key after another in the order given; the
# fingerprints that the programs must print are those of its keys, one by one.
mkdir -p "$build"
build="$(cd "$build" && pwd)"
key_file="$build/publisher-keys.pem"
key_parts="$build/publisher-keys"
rm -rf "$key_parts" && mkdir -p "$key_parts"
cat "${keys[@]}" >"$key_file"
awk -v dir="$key_parts" '/-----BEGIN/ { n++ } n { print > (dir "/" sprintf("%03d", n) ".pem") }' "$key_file"
expected=()
for part in "$key_parts"/*.pem; do
  [ -e "$part" ] || refuse "no PEM key in ${keys[*]}"
  openssl pkey -pubin -in "$part" -noout 2>/dev/null ||
    refuse "the key number $((10#$(basename "$part" .pem))) of ${keys[*]} is no public key in PEM form"
  expected+=("public key SHA-256: $(openssl pkey -pubin -in "$part" -outform DER | sha256sum | cut -d' ' -f1)")
done

echo "== release build $version in $build"
cmake --preset windows -B "$build" -DTELMORAX_RELEASE=ON -DTELMORAX_REQUIRE_SIGNED_LIST=ON \
  -DTELMORAX_BUILD_TESTS=OFF -DTELMORAX_PUBLIC_KEY_FILE="$key_file" \
  -DTELMORAX_UPDATE_SERVER_ROOT="$root" -DTELMORAX_VERSION="$version" \
  -DTELMORAX_OPENSSL_MINGW_ROOT="$openssl_root" -DTELMORAX_NGHTTP2_MINGW_ROOT="$nghttp2_root" \
  >"$build/configure.log" 2>&1 ||
  { cat "$build/configure.log" >&2; refuse "the release build could not be configured (log: $build/configure.log)"; }
grep -E 'Built-in public key|Only signed signature lists' "$build/configure.log"
cmake --build "$build" -j "${TELMORAX_JOBS:-4}" --target telmorax telmorax-cli

echo "== package"
if [ -z "${TELMORAX_SIGNING_CERT:-}" ] && [ -z "${TELMORAX_SIGNING_KEY:-}" ]; then
  echo "release-windows: TELMORAX_SIGNING_CERT and TELMORAX_SIGNING_KEY are not set: the programs and the MSI are not signed" >&2
fi
scripts/package-windows.sh "$build" "$build/package" >/dev/null

# What the packaged program carries, as telmorax-cli.exe --version prints it under Wine (without
# the environment variable that would override the built-in server root).
echo "== what the package's programs carry"
cli="$build/package/TELMORAX-$version/telmorax-cli.exe"
export WINEPREFIX="$build/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
read_back="$(env -u TELMORAX_UPDATE_SERVER_ROOT wine "$cli" --version 2>"$build/wine.log" | tr -d '\r')" ||
  refuse "$cli --version failed under Wine (log: $build/wine.log)"
wineserver -k 2>/dev/null || true
printf '%s\n' "$read_back"
wanted="$(printf '%s\n' "telmorax-cli $version" "${expected[@]}" "update server root: $root" \
  "only signed signature lists: yes" "update server root: $root (built-in)")"
carried="$(grep -E '^(telmorax-cli |public key SHA-256: |update server root: |only signed signature lists: )' <<<"$read_back")"
if [ "$carried" != "$wanted" ]; then
  echo "release-windows: the packaged telmorax-cli.exe does not carry what was given; expected:" >&2
  printf '%s\n' "$wanted" >&2
  exit 1
fi
echo "ok: the package carries the ${#expected[@]} key(s), the server root $root, only signed signature lists and version $version"
echo "$build/package/TELMORAX-$version-x64.msi"
echo "$build/package/TELMORAX-$version-windows-x64.zip"
