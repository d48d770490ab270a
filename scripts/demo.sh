#!/usr/bin/env bash
# The main job: builds the programs, publishes the sample release of examples/release/ signed
# with the build's key (the list itself signed too), serves it over HTTPS from nginx on loopback (with a CA made for the demo),
# describes a sample Allplan installation (examples/registry.reg and its NetManager.xml files) and
# installs Allplan 2025's private directory with telmorax-cli, twice: the second run finds every
# file current. Then it stops nginx.
#   bash scripts/demo.sh            the command-line program (coloured log in a terminal)
#   bash scripts/demo.sh --window   the same install with the window program under Wine and Xvfb,
#                                   with screenshots in build/demo-windows/screenshots/
# The demo builds in build/demo-native (and build/demo-windows) of its own, always with that
# build's key pair, so that build/native may be given the publisher's key
# (-DTELMORAX_PUBLIC_KEY_FILE) without breaking the demo.
set -euo pipefail
cd "$(dirname "$0")/.."
root_dir="$PWD"

window=0
case "${1:-}" in
  "") ;;
  --window) window=1 ;;
  *) echo "usage: $0 [--window]" >&2; exit 2 ;;
esac

scripts/install-dependencies.sh native
native="$root_dir/build/demo-native"
cmake --preset native -B "$native" -DTELMORAX_PUBLIC_KEY_FILE= -DTELMORAX_RELEASE=OFF >/dev/null
cmake --build "$native" --target telmorax-cli telmorax-publish -j "$(nproc)" >/dev/null

demo="$root_dir/build/demo"
rm -rf "$demo" && mkdir -p "$demo/profile"
fixture="$demo/server"
bash tests/https/https-fixture.sh start "$fixture" >/dev/null
trap 'bash "$root_dir/tests/https/https-fixture.sh" stop "$fixture" >/dev/null' EXIT
port="$(sed -n 's/^good_port=//p' "$fixture/fixture.env")"
docroot="$(sed -n 's/^docroot=//p' "$fixture/fixture.env")"
ca_dir="$(dirname "$(sed -n 's/^ca_bundle=//p' "$fixture/fixture.env")")"

echo "== publishing examples/release to https://localhost:$port/, the list signed (version 1, 30 days)"
"$native/src/telmorax-publish" release --manifest examples/release/manifest.txt \
  --key "$native/signing-keys/build-private.pem" --out "$docroot" \
  --list-version 1 --valid-days 30 --first-release
"$native/src/telmorax-publish" verify "$docroot" --key "$native/signing-keys/build-public.pem"

if [ "$window" -eq 1 ]; then
  exec_window() {
    scripts/install-dependencies.sh all
    openssl_root="$(scripts/build-openssl-mingw.sh | tail -n 1)"
    nghttp2_root="$(scripts/build-nghttp2-mingw.sh | tail -n 1)"
    cmake --preset windows -B "$root_dir/build/demo-windows" \
      -DTELMORAX_OPENSSL_MINGW_ROOT="$openssl_root" -DTELMORAX_NGHTTP2_MINGW_ROOT="$nghttp2_root" \
      -DTELMORAX_PUBLIC_KEY_FILE= \
      -DTELMORAX_RELEASE=OFF >/dev/null
    cmake --build "$root_dir/build/demo-windows" -j "$(nproc)" >/dev/null
    # The signature list must be signed with the key the Windows build carries, with a
    # Listenversion above the one just published.
    "$native/src/telmorax-publish" release --manifest examples/release/manifest.txt \
      --key build/demo-windows/signing-keys/build-private.pem --out "$docroot" \
      --next-version --valid-days 30
    TELMORAX_DEMO_SERVER_ROOT="https://localhost:$port/" TELMORAX_DEMO_CA="$ca_dir/cacert.pem" \
      bash scripts/demo-window.sh
  }
  exec_window
  exit 0
fi

export TELMORAX_REGISTRY_FILE="$root_dir/examples/registry.reg"
export USERPROFILE="$demo/profile"
# What the demo's client accepts of signed lists is kept in the demo's folder, not the user's.
export XDG_STATE_HOME="$demo/state"
export TELMORAX_UPDATE_SERVER_ROOT="https://localhost:$port/"
export PATH="$ca_dir:$PATH"
export LANG=de_DE.UTF-8
cd examples

echo "== the Allplan versions that examples/registry.reg describes"
"$native/src/telmorax-cli" versions
echo "== first install into the private directory of Allplan 2025"
"$native/src/telmorax-cli" install --version 2025.0 --target private
echo "== second run: every file is current"
"$native/src/telmorax-cli" install --version 2025.0 --target private
echo "== installed below $USERPROFILE/Documents/Nemetschek/Allplan/2025/Usr/Local:"
find "$USERPROFILE/Documents" -type f | sed "s|^$USERPROFILE/||" | sort
