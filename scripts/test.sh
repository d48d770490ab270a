#!/usr/bin/env bash
# Installs what is missing, builds the native and the Windows programs, and runs every test:
# the native tests with ctest, then the Windows tests under Wine. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-dependencies.sh all

jobs="$(nproc)"

echo "== native build"
cmake --preset native -DTELMORAX_WARNINGS_AS_ERRORS=ON >/dev/null
cmake --build --preset native -j "$jobs"

echo "== native tests"
ctest --preset native -j "$jobs"

echo "== native build with HTTP/2 off: the tests against the fixture's servers, unchanged"
# The HTTPS test program and the programs it starts, built with TELMORAX_HTTP2=OFF, and the
# ctest cases labelled https (the fixture is started and stopped around them as above).
cmake --preset native -B build/native-http1 -DTELMORAX_WARNINGS_AS_ERRORS=ON \
  -DTELMORAX_HTTP2=OFF >/dev/null
cmake --build build/native-http1 -j "$jobs" --target telmorax-https-tests
ctest --test-dir build/native-http1 -L '^https$' -j "$jobs" --output-on-failure

echo "== native tests with AddressSanitizer and UndefinedBehaviorSanitizer, built with another key"
# The shipped programs of this build carry a key made here as if it were the publisher's; the
# tests, which sign with the build pair, must pass all the same.
publisher_key="build/publisher-key/public.pem"
if [ ! -f "$publisher_key" ]; then
  mkdir -p build/publisher-key
  (umask 077 && openssl genrsa -out build/publisher-key/private.pem 2048 2>/dev/null)
  openssl rsa -in build/publisher-key/private.pem -pubout -out "$publisher_key" 2>/dev/null
fi
cmake --preset sanitize -DTELMORAX_WARNINGS_AS_ERRORS=ON \
  -DTELMORAX_PUBLIC_KEY_FILE="$PWD/$publisher_key" >/dev/null
cmake --build --preset sanitize -j "$jobs" --target telmorax-tests telmorax-https-tests telmorax-cli \
  telmorax-cli-for-tests
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --preset sanitize -j "$jobs"
key_line="$(sed -n 2p "$publisher_key")"
if ! grep -qF "$key_line" build/sanitize/src/telmorax-cli ||
  grep -qF "$key_line" build/sanitize/tests/programs/telmorax-cli; then
  echo "FAILED: the shipped telmorax-cli does not carry the configured key, or a test program does"
  exit 1
fi
echo "ok: the shipped telmorax-cli carries the configured key, the test programs the build pair's"

echo "== the demo in a copy of the tree whose build/native carries that other key"
bash tests/build/demo_own_build_test.sh "$publisher_key" build/demo-check

echo "== fuzzing the readers of outside input (libFuzzer, ${TELMORAX_FUZZ_SECONDS:-60} s per target)"
bash scripts/fuzz.sh

echo "== a release build refuses to configure without the publisher's public key"
if cmake -S . -B build/release-check -G Ninja -DTELMORAX_RELEASE=ON >build/release-check.log 2>&1; then
  echo "FAILED: a release build configured without TELMORAX_PUBLIC_KEY_FILE"
  exit 1
fi
grep -q "a release build needs the publisher's public key" build/release-check.log
echo "ok: the release build stopped: $(grep -m1 -o "a release build needs the publisher's public key" build/release-check.log)"

echo "== a release build accepts only signed signature lists unless told otherwise"
cmake -S . -B build/release-check -G Ninja -DTELMORAX_RELEASE=ON \
  -DTELMORAX_PUBLIC_KEY_FILE="$PWD/$publisher_key" >build/release-check.log 2>&1
grep -q "Only signed signature lists accepted: ON" build/release-check.log ||
  { echo "FAILED: a release build does not require signed lists (build/release-check.log)"; exit 1; }
cmake -S . -B build/release-check -G Ninja -DTELMORAX_REQUIRE_SIGNED_LIST=OFF \
  >build/release-check.log 2>&1
grep -q "Only signed signature lists accepted: OFF" build/release-check.log ||
  { echo "FAILED: TELMORAX_REQUIRE_SIGNED_LIST=OFF is not honoured (build/release-check.log)"; exit 1; }
grep -q "Only signed signature lists accepted: OFF" <(cmake --preset native 2>&1) ||
  { echo "FAILED: a build that is not a release requires signed lists"; exit 1; }
echo "ok: required in a release build, not otherwise, and the setting overrides the default"

echo "== the programs' version as a build setting"
bash tests/build/version_setting_test.sh build/version-check

echo "== the group policy templates: well-formed, the values the program reads"
bash tests/build/policy_templates_test.sh

echo "== OpenSSL 3 and nghttp2 for Windows (cross-built from Debian's source packages, cached)"
openssl_root="$(scripts/build-openssl-mingw.sh | tail -n 1)"
nghttp2_root="$(TELMORAX_JOBS="$jobs" scripts/build-nghttp2-mingw.sh | tail -n 1)"

echo "== Windows build (mingw-w64)"
cmake --preset windows -DTELMORAX_WARNINGS_AS_ERRORS=ON \
  -DTELMORAX_OPENSSL_MINGW_ROOT="$openssl_root" -DTELMORAX_NGHTTP2_MINGW_ROOT="$nghttp2_root" \
  >/dev/null
cmake --build --preset windows -j "$jobs"

echo "== Windows programs: PE32+ x86-64, system DLLs only, the manifest and the version resource"
bash tests/build/windows_programs_test.sh build/windows

echo "== Windows package script: stripped programs, the time-stamp server setting"
bash tests/package/package_script_test.sh build/package-script-test

echo "== Windows package, signed with a code-signing certificate made here"
signing="build/signing-test"
rm -rf "$signing" && mkdir -p "$signing"
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$signing/key.pem" -out "$signing/cert.pem" \
  -days 2 -subj "/CN=TELMORAX test code signing" -addext "extendedKeyUsage=codeSigning" \
  -addext "keyUsage=digitalSignature" 2>/dev/null
windows_version="$(sed -n 's/^TELMORAX_VERSION:[A-Z]*=//p' build/windows/CMakeCache.txt)"
name="TELMORAX-$windows_version"
zip="$(TELMORAX_SIGNING_CERT="$signing/cert.pem" TELMORAX_SIGNING_KEY="$signing/key.pem" \
  scripts/package-windows.sh | tail -n 1)"
[ "$zip" = "build/windows/package/$name-windows-x64.zip" ] ||
  { echo "FAILED: the package's ZIP is $zip, not named by the version $windows_version"; exit 1; }
for file in "$name/telmorax.exe" "$name/telmorax-cli.exe" "$name-x64.msi"; do
  if ! osslsigncode verify -CAfile "$signing/cert.pem" -in "build/windows/package/$file" \
    >"$signing/verify-$(basename "$file").log" 2>&1; then
    echo "FAILED: the Authenticode signature of $file does not verify (log: $signing/verify-$(basename "$file").log)"
    exit 1
  fi
done
echo "ok: both executables and the MSI carry an Authenticode signature that osslsigncode verifies"
listing="$(cmake -E tar tf "$zip")"
for file in telmorax.exe telmorax-cli.exe libcrypto-3-x64.dll libssl-3-x64.dll cacert.pem hash_liste.txt; do
  grep -qx "$name/$file" <<<"$listing" || { echo "FAILED: the package lacks $file"; exit 1; }
done
echo "ok: $zip holds the programs, the OpenSSL DLLs, cacert.pem and hash_liste.txt"

echo "== the next version's Windows programs, packaged beside the first for the MSI's upgrade"
# Only the two programs, whose version differs, in a build folder of their own.
next_version="${windows_version%.*}.$((${windows_version##*.} + 1))"
cmake --preset windows -B build/windows-next -DTELMORAX_WARNINGS_AS_ERRORS=ON \
  -DTELMORAX_OPENSSL_MINGW_ROOT="$openssl_root" -DTELMORAX_NGHTTP2_MINGW_ROOT="$nghttp2_root" \
  -DTELMORAX_BUILD_TESTS=OFF -DTELMORAX_VERSION="$next_version" >/dev/null
cmake --build build/windows-next -j "$jobs" --target telmorax telmorax-cli
TELMORAX_SIGNING_CERT="$signing/cert.pem" TELMORAX_SIGNING_KEY="$signing/key.pem" \
  scripts/package-windows.sh build/windows-next >/dev/null
[ -f "build/windows/package/$name-x64.msi" ] ||
  { echo "FAILED: packaging $next_version removed the MSI of $windows_version"; exit 1; }
echo "ok: build/windows/package holds the MSIs of $windows_version and $next_version"

echo "== the release command: the publisher's keys, server root and version, read back from its package"
TELMORAX_JOBS="$jobs" bash tests/build/release_windows_test.sh build/release-windows-test

echo "== Windows tests (Wine)"
scripts/wine-tests.sh build/windows
