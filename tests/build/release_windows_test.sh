#!/usr/bin/env bash
# scripts/release-windows.sh as the publisher runs it: without a key file, without a server root,
# with the build's placeholder root or a root of another form it stops with its line and builds
# nothing; with two keys made here, a test root and a version it makes a signed release package
# whose telmorax-cli.exe --version (under Wine) carries those keys' fingerprints, that root, only
# signed signature lists and that version. scripts/package-windows.sh says in one line that
# build/windows is not a release build, and says nothing of the kind on the release build.
# Expects the Windows and the native build.
# Usage: tests/build/release_windows_test.sh WORK_DIR
set -uo pipefail
cd "$(dirname "$0")/../.." || exit 1
work="$(mkdir -p "${1:?usage: $0 WORK_DIR}" && cd "$1" && pwd)"
rm -rf "${work:?}"/*
failed=0
pass() { echo "ok: $1"; }
fail() { echo "FAILED: $1"; failed=1; }

(umask 077 && openssl genrsa -out "$work/current-private.pem" 2048 2>/dev/null &&
  openssl genrsa -out "$work/next-private.pem" 2048 2>/dev/null)
openssl rsa -in "$work/current-private.pem" -pubout -out "$work/current.pem" 2>/dev/null
openssl rsa -in "$work/next-private.pem" -pubout -out "$work/next.pem" 2>/dev/null
build="$work/release"
# release ARGS...: runs the release command into $build; sets rc, out and err.
release() {
  rc=0
  scripts/release-windows.sh --build-dir "$build" "$@" >"$work/release.out" 2>"$work/release.err" || rc=$?
  out="$(cat "$work/release.out")"
  err="$(cat "$work/release.err")"
}

root="https://updates.office.test/"
refusals=(
  "no public key file: --key PUBLIC.pem names the publisher's key|--server-root $root --version 2.0.7"
  "the public key file $work/missing.pem cannot be read|--key $work/missing.pem --server-root $root --version 2.0.7"
  "no update server root: --server-root https://HOST/ names the update server|--key $work/current.pem --version 2.0.7"
  "https://updates.telmorax.example/ is the build's placeholder, not an update server|--key $work/current.pem --server-root https://updates.telmorax.example/ --version 2.0.7"
  "the update server root must be an https:// URL ending in \"/\", not http://updates.office.test/|--key $work/current.pem --server-root http://updates.office.test/ --version 2.0.7"
  "the update server root must be an https:// URL ending in \"/\", not https://updates.office.test|--key $work/current.pem --server-root https://updates.office.test --version 2.0.7"
  "no version: --version X.Y.Z names the release|--key $work/current.pem --server-root $root"
)
for refusal in "${refusals[@]}"; do
  line="${refusal%%|*}"
  read -r -a arguments <<<"${refusal#*|}"
  release "${arguments[@]}"
  if [ "$rc" -eq 1 ] && [ "$(wc -l <<<"$err")" -eq 1 ] && grep -qF "release-windows: $line" <<<"$err" &&
    [ ! -e "$build" ]; then
    pass "refused with [$err], nothing built"
  else
    fail "release-windows ${arguments[*]}: rc=$rc, built: $([ -e "$build" ] && echo yes || echo no), stderr: $err"
  fi
  rm -rf "$build"
done

# The full run, signed with a code-signing certificate made here.
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/sign-key.pem" -out "$work/sign-cert.pem" \
  -days 2 -subj "/CN=TELMORAX test code signing" -addext "extendedKeyUsage=codeSigning" \
  -addext "keyUsage=digitalSignature" 2>/dev/null
rc=0
TELMORAX_SIGNING_CERT="$work/sign-cert.pem" TELMORAX_SIGNING_KEY="$work/sign-key.pem" \
  TELMORAX_UPDATE_SERVER_ROOT="https://elsewhere.test/" \
  scripts/release-windows.sh --key "$work/current.pem" --key "$work/next.pem" --server-root "$root" \
  --version 2.0.7 --build-dir "$build" >"$work/release.out" 2>"$work/release.err" || rc=$?
out="$(tr -d '\r' <"$work/release.out")"
err="$(cat "$work/release.err")"
fingerprint() { openssl pkey -pubin -in "$1" -outform DER | sha256sum | cut -d' ' -f1; }
wanted="$(printf '%s\n' "telmorax-cli 2.0.7" "public key SHA-256: $(fingerprint "$work/current.pem")" \
  "public key SHA-256: $(fingerprint "$work/next.pem")" "update server root: $root")"
if [ "$rc" -eq 0 ] && grep -qF "$wanted" <<<"$out" && grep -qx "only signed signature lists: yes" <<<"$out"; then
  pass "the release prints what its package's telmorax-cli.exe carries: both keys, $root, only signed lists, 2.0.7"
else
  fail "the release run: rc=$rc (log: $work/release.out, $work/release.err); expected in its output: $wanted"
fi
if grep -q "not a release build" <<<"$err"; then
  fail "package-windows calls the release build no release build: $err"
else
  pass "package-windows takes the release build as one"
fi
package="$build/package"
for file in TELMORAX-2.0.7/telmorax.exe TELMORAX-2.0.7/telmorax-cli.exe TELMORAX-2.0.7-x64.msi; do
  if osslsigncode verify -CAfile "$work/sign-cert.pem" -in "$package/$file" >/dev/null 2>&1; then
    pass "$file of the release package is signed"
  else
    fail "$file of the release package is missing or its signature does not verify"
  fi
done
[ -f "$package/TELMORAX-2.0.7-windows-x64.zip" ] && [ ! -e build/windows/package/TELMORAX-2.0.7-x64.msi ] &&
  pass "the release package lies in the release build's folder" ||
  fail "no TELMORAX-2.0.7-windows-x64.zip in $package, or the release went into build/windows/package"

# A build that is not a release build is packaged with its one line.
rc=0
scripts/package-windows.sh build/windows "$work/test-package" >/dev/null 2>"$work/package.err" || rc=$?
err="$(cat "$work/package.err")"
if [ "$rc" -eq 0 ] && [ "$(wc -l <<<"$err")" -eq 1 ] &&
  grep -qF "package-windows: build/windows is not a release build: its programs carry the build's own key" <<<"$err" &&
  [ -n "$(find "$work/test-package" -name '*.msi')" ]; then
  pass "package-windows says that build/windows is no release build and packages it: $err"
else
  fail "package-windows build/windows: rc=$rc, stderr: $err"
fi

[ "$failed" -eq 0 ]
