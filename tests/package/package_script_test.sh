#!/usr/bin/env bash
# scripts/package-windows.sh as a publisher runs it: the executables and DLLs of the package are
# stripped copies (the build keeps its debug information); TELMORAX_SIGNING_TIMESTAMP_URL is
# checked for its form before anything is built and handed to osslsigncode: a time-stamp server
# that answers badly or is not there fails the script with a line that names the URL, and a
# time-stamp server made here (openssl ts) gives the signatures of both executables and of the MSI
# a time stamp that verifies. The files are named by the build's version, and those of other
# versions in the package folder stay.
# Expects the Windows and the native build; leaves build/windows/package to be laid out again.
# Usage: tests/package/package_script_test.sh WORK_DIR
set -uo pipefail
cd "$(dirname "$0")/../.." || exit 1
work="$(mkdir -p "${1:?usage: $0 WORK_DIR}" && cd "$1" && pwd)"
rm -rf "${work:?}"/*
failed=0
pass() { echo "ok: $1"; }
fail() { echo "FAILED: $1"; failed=1; }

package="build/windows/package"
version="$(sed -n 's/^TELMORAX_VERSION:[A-Z]*=//p' build/windows/CMakeCache.txt)"
folder="$package/TELMORAX-$version"
msi="$package/TELMORAX-$version-x64.msi"
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/key.pem" -out "$work/cert.pem" \
  -days 2 -subj "/CN=TELMORAX test code signing" -addext "extendedKeyUsage=codeSigning" \
  -addext "keyUsage=digitalSignature" 2>/dev/null
# package URL: runs the script signing with the certificate made here and the time-stamp server
# URL; sets rc and err (its standard error).
package() {
  rc=0
  TELMORAX_SIGNING_CERT="$work/cert.pem" TELMORAX_SIGNING_KEY="$work/key.pem" \
    TELMORAX_SIGNING_TIMESTAMP_URL="$1" scripts/package-windows.sh >"$work/package.out" \
    2>"$work/package.err" || rc=$?
  err="$(cat "$work/package.err")"
}

# A URL of the wrong form stops the script before it builds or removes anything: the package
# folder of the last run is left as it was.
mkdir -p "$package" && printf 'left\n' >"$package/left-from-before"
for url in 'ftp://ts.example/' 'http://ts.example/a b' ' https://ts.example/' 'https://' \
  'ts.example' 'http:/ts.example/' "$(printf 'http://ts.example/\tx')"; do
  package "$url"
  [ "$rc" -eq 1 ] && [ -f "$package/left-from-before" ] &&
    [ "$err" = "package-windows: TELMORAX_SIGNING_TIMESTAMP_URL must be an http:// or https:// URL without spaces: $url" ] &&
    pass "the time-stamp URL [$url] is refused before anything is built" ||
    fail "the time-stamp URL [$url]: rc=$rc, stderr: $err"
done
rc=0
TELMORAX_SIGNING_TIMESTAMP_URL='http://ts.example/' scripts/package-windows.sh >/dev/null \
  2>"$work/package.err" || rc=$?
err="$(cat "$work/package.err")"
[ "$rc" -eq 1 ] && [ -f "$package/left-from-before" ] &&
  [ "$err" = 'package-windows: TELMORAX_SIGNING_TIMESTAMP_URL needs TELMORAX_SIGNING_CERT and TELMORAX_SIGNING_KEY' ] &&
  pass "a time-stamp URL without a signing certificate is refused before anything is built" ||
  fail "a time-stamp URL without a certificate: rc=$rc, stderr: $err"

# The time-stamp servers on loopback. serve MODE NAME: starts one, sets url and server_pid.
cat >"$work/tsa.cnf" <<EOF
[ tsa ]
default_tsa = tsa_config
[ tsa_config ]
serial = $work/tsa-serial
signer_cert = $work/tsa-cert.pem
signer_key = $work/tsa-key.pem
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha256, sha384, sha512
accuracy = secs:1
ordering = no
tsa_name = no
ess_cert_id_chain = no
ess_cert_id_alg = sha256
EOF
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/tsa-key.pem" -out "$work/tsa-cert.pem" \
  -days 2 -subj "/CN=TELMORAX test time stamps" -addext "extendedKeyUsage=critical,timeStamping" \
  -addext "keyUsage=critical,digitalSignature" 2>/dev/null
serve() {
  rm -f "$work/$2.port"
  python3 tests/package/timestamp_server.py "$1" "$work/$2.port" "$work/$2.log" "$work/tsa.cnf" &
  server_pid=$!
  local i
  for ((i = 0; i < 100; i++)); do
    [ -s "$work/$2.port" ] && break
    sleep 0.1
  done
  url="http://127.0.0.1:$(cat "$work/$2.port" 2>/dev/null)/tsa"
}

serve bad bad
package "$url"
[ "$rc" -eq 1 ] && [ "$(tail -n 1 <<<"$err")" = "package-windows: telmorax.exe could not be signed with a time stamp from $url" ] &&
  grep -qx '/tsa application/timestamp-query [0-9]*' "$work/bad.log" &&
  pass "a time-stamp server that answers badly was asked and fails the script, the URL named" ||
  fail "a time-stamp server that answers badly: rc=$rc, asked: [$(cat "$work/bad.log" 2>/dev/null)], stderr: $err"
kill "$server_pid" && wait "$server_pid" 2>/dev/null
# The same port, now with nothing behind it.
package "$url"
[ "$rc" -eq 1 ] && [ "$(tail -n 1 <<<"$err")" = "package-windows: telmorax.exe could not be signed with a time stamp from $url" ] &&
  pass "a time-stamp server that is not there fails the script, the URL named" ||
  fail "a time-stamp server that is not there: rc=$rc, stderr: $err"

# The package of another version laid out before, and a file of this version's folder that the
# run must not keep.
earlier="$package/TELMORAX-1.9.9"
mkdir -p "$earlier" "$folder" && printf 'earlier\n' >"$earlier/telmorax.exe"
printf 'earlier MSI\n' >"$package/TELMORAX-1.9.9-x64.msi"
printf 'stale\n' >"$folder/stale.txt"
serve tsa tsa
package "$url"
kill "$server_pid" && wait "$server_pid" 2>/dev/null
[ "$rc" -eq 0 ] && [ "$(grep -c '^/tsa application/timestamp-query ' "$work/tsa.log")" -eq 3 ] &&
  pass "with the time-stamp server made here the script succeeds, one query per executable and one for the MSI" ||
  fail "with the time-stamp server made here: rc=$rc, queries: [$(cat "$work/tsa.log" 2>/dev/null)], stderr: $err"
[ "$(tail -n 2 "$work/package.out")" = "$(printf '%s\n%s' "$msi" "$package/TELMORAX-$version-windows-x64.zip")" ] &&
  [ -f "$msi" ] && [ -f "$package/TELMORAX-$version-windows-x64.zip" ] && [ -f "$package/TELMORAX-$version.wxs" ] &&
  pass "the MSI, the ZIP and the .wxs are named by the version $version" ||
  fail "the package's files for $version: $(cat "$work/package.out"), in the folder: $(ls "$package" | tr '\n' ' ')"
[ "$(cat "$package/TELMORAX-1.9.9-x64.msi")" = 'earlier MSI' ] && [ "$(cat "$earlier/telmorax.exe")" = earlier ] &&
  [ ! -e "$folder/stale.txt" ] &&
  pass "the package of another version stays, the folder of $version is laid out anew" ||
  fail "the package folder after the run: $(ls "$package" "$folder" | tr '\n' ' ')"
rm -rf "$earlier" "$package/TELMORAX-1.9.9-x64.msi"
for file in "$folder/telmorax.exe" "$folder/telmorax-cli.exe" "$msi"; do
  name="$(basename "$file")"
  osslsigncode verify -CAfile "$work/cert.pem" -TSA-CAfile "$work/tsa-cert.pem" -in "$file" \
    >"$work/verify-$name.log" 2>&1
  verified=$?
  [ "$verified" -eq 0 ] && grep -qx 'Timestamp Server Signature verification: ok' "$work/verify-$name.log" &&
    grep -q 'Issuer: /CN=TELMORAX test time stamps' "$work/verify-$name.log" &&
    grep -q 'Subject: /CN=TELMORAX test code signing' "$work/verify-$name.log" &&
    pass "$name carries a signature of the certificate with an RFC 3161 time stamp that osslsigncode verifies" ||
    fail "the signature or time stamp of $name (log: $work/verify-$name.log)"
done
echo "note: no public time-stamp server is reachable from the tests: the time stamps were checked against the one made here (openssl ts), a public server's time stamp was not checked"

# The package's executables and DLLs are stripped, the build's keep their debug sections, and the
# stripped programs keep their version resource.
for file in telmorax.exe telmorax-cli.exe libcrypto-3-x64.dll libssl-3-x64.dll; do
  built="build/windows/src/$file"
  packed="$folder/$file"
  debug_built="$(x86_64-w64-mingw32-objdump -h "$built" | grep -c ' \.debug_')"
  debug_packed="$(x86_64-w64-mingw32-objdump -h "$packed" | grep -c ' \.debug_')"
  symbols_packed="$(x86_64-w64-mingw32-objdump -t "$packed" 2>/dev/null | grep -c '^\[')"
  [ "$debug_built" -gt 0 ] && [ "$debug_packed" -eq 0 ] && [ "$symbols_packed" -eq 0 ] &&
    pass "$file: $(stat -c %s "$built") bytes in the build, $(stat -c %s "$packed") stripped in the package" ||
    fail "$file: debug sections in the build $debug_built, in the package $debug_packed, symbols $symbols_packed"
done
for exe in telmorax.exe telmorax-cli.exe; do
  wide="$(strings -el "$folder/$exe")"
  grep -qx 'TELMORAX 2.0' <<<"$wide" && grep -qx "$exe" <<<"$wide" && grep -qx "$version" <<<"$wide" &&
    pass "the stripped $exe keeps its version resource" || fail "the stripped $exe lost its version resource"
done

[ "$failed" -eq 0 ]
