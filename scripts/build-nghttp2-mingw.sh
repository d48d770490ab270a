#!/usr/bin/env bash
# Cross-builds libnghttp2 (the HTTP/2 library, nothing else: no programs, no examples, no
# documentation) for Windows x86-64 with mingw-w64 from Debian's own nghttp2 source package, as a
# static library, and caches the result outside the clone, in
#   ${TELMORAX_CACHE_DIR:-/var/cache/telmorax}/nghttp2-mingw64-<Debian source version>/
# with include/nghttp2/*.h and lib/libnghttp2.a. A program that links it defines
# NGHTTP2_STATICLIB (the CMake target telmorax::nghttp2 does so) and needs no DLL for it.
#
# The last line on standard output is that prefix, so a caller can write
#   prefix=$(scripts/build-nghttp2-mingw.sh | tail -n 1)
# Progress goes to standard error, the output of the build itself to a log file beside the prefix
# (<prefix>.log), which is kept, so a failed build can be read there.
#
# The newest source version that apt knows is used. When its files cannot be downloaded (a mirror
# that lacks them), the next older one is tried, and that version is not tried again until the apt
# source lists change.
#
# A prefix that holds the stamp file is complete and is used as it is, without any work. A build
# runs under a lock in a work directory beside the prefix and is renamed into place only once it is
# complete and has passed the checks (a program linked against it imports Windows system DLLs
# only), so an interrupted build never leaves a prefix that looks finished.
set -euo pipefail
cd "$(dirname "$0")/.."
toolchain="$PWD/cmake/mingw-w64-x86_64.cmake"

# Everything this script prints goes to standard error; only the prefix goes to the real standard
# output, kept as file descriptor 3.
exec 3>&1 1>&2

host=x86_64-w64-mingw32
stamp_name=.telmorax-build-complete

say() { printf 'build-nghttp2-mingw: %s\n' "$*" >&2; }
die() { say "error: $*"; exit 1; }

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || die "not root, and sudo is missing"
  sudo="sudo"
fi

# The source package, its versions, the cache directory and the packages of the build.
tool=build-nghttp2-mingw
source_package=nghttp2
build_packages=(cmake make)
# shellcheck source=scripts/debian-source.sh
source "$(dirname "${BASH_SOURCE[0]}")/debian-source.sh"

# --- one build ---------------------------------------------------------------------------------
# Builds one version into its prefix. Runs in a subshell of its own (for its lock and its traps).
# Exit code 0: built (or built by another run meanwhile); 3: its source could not be downloaded.
build_one() {
  local version="$1" name="$2" prefix="$3"
  local log="$cache_dir/$name.log" unavailable="$cache_dir/.$name.unavailable"
  # The compiler is the one the toolchain file names; the project's programs are built with it too.
  local cc="$host-gcc-posix" objdump="$host-objdump"
  command -v "$cc" >/dev/null || die "$cc is missing"
  command -v "$objdump" >/dev/null || die "$objdump is missing"

  exec 9>"$cache_dir/$name.lock"
  if ! flock -n 9; then
    say "another build of $name is running; waiting for it"
    flock 9
  fi
  # That other build may have finished it meanwhile.
  if [ -f "$prefix/$stamp_name" ]; then
    say "built by the other run meanwhile: $prefix"
    exit 0
  fi

  # With the lock held, anything left of an earlier build of this version is from one that was
  # killed: a work directory, or a prefix without its stamp.
  rm -rf "$cache_dir/.$name.work."*
  [ ! -e "$prefix" ] || rm -rf "$prefix"

  work="$(mktemp -d "$cache_dir/.$name.work.XXXXXX")"
  trap 'rc=$?; rm -rf "$work"; if [ "$rc" -ne 0 ] && [ "$rc" -ne 3 ]; then
          say "the build failed (exit code $rc); the log is $log, its last lines:"; tail -n 40 "$log" >&2 || true
        fi' EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  trap 'exit 129' HUP

  : >"$log"
  local started=$SECONDS

  # apt-get source downloads as the user _apt when that user can write the directory (as root it
  # otherwise downloads as root, with a warning).
  mkdir "$work/src"
  chmod 755 "$work"
  if [ "$(id -u)" -eq 0 ] && id _apt >/dev/null 2>&1; then
    chown _apt "$work/src"
  fi
  say "fetching the nghttp2 $version source package"
  if ! (cd "$work/src" && apt-get source --download-only -q "nghttp2=$version") >>"$log" 2>&1; then
    grep -E '^(E|Err):' "$log" | head -n 4 >&2 || true
    echo "$lists_state" >"$unavailable"
    exit 3
  fi
  rm -f "$unavailable"
  (cd "$work/src" && dpkg-source -x "nghttp2_${version#*:}.dsc" nghttp2) >>"$log" 2>&1
  local src="$work/src/nghttp2"
  [ -f "$src/CMakeLists.txt" ] && [ -f "$src/lib/includes/nghttp2/nghttp2.h" ] ||
    die "the unpacked source has no CMakeLists.txt or lib/includes/nghttp2/nghttp2.h"

  # Keep the environment of the caller (native CFLAGS, a make jobserver) out of the cross build.
  unset CC CXX CPP CFLAGS CXXFLAGS CPPFLAGS LDFLAGS LDLIBS LIBS AR RANLIB RC WINDRES NM CROSS_COMPILE \
    MAKEFLAGS MFLAGS MAKELEVEL

  # The library alone, static only. The other find_package calls of nghttp2's build look into the
  # mingw-w64 root only (the toolchain file) and are not used by the library.
  # mingw-w64 has both clock_gettime (from winpthreads) and GetTickCount64, and with both found the
  # library's clock does not link (its time() fallback is left out, yet called); it is told there is
  # no clock_gettime, so that it takes GetTickCount64 of kernel32.
  local configure=(cmake -S "$src" -B "$work/build" -G "Unix Makefiles" "-DCMAKE_TOOLCHAIN_FILE=$toolchain"
    -DCMAKE_BUILD_TYPE=Release "-DCMAKE_INSTALL_PREFIX=$prefix" -DCMAKE_INSTALL_LIBDIR=lib
    -DENABLE_LIB_ONLY=ON -DENABLE_STATIC_LIB=ON -DENABLE_SHARED_LIB=OFF -DENABLE_DOC=OFF
    -DENABLE_FAILMALLOC=OFF -DENABLE_HTTP3=OFF -DENABLE_WERROR=OFF -DENABLE_DEBUG=OFF
    -DHAVE_CLOCK_GETTIME=0)
  say "configuring: ${configure[*]}"
  "${configure[@]}" >>"$log" 2>&1

  local jobs="${TELMORAX_JOBS:-$(nproc)}"
  say "building with $jobs jobs (log: $log)"
  cmake --build "$work/build" -j "$jobs" --target nghttp2_static >>"$log" 2>&1

  say "installing"
  DESTDIR="$work/dest" cmake --install "$work/build" >>"$log" 2>&1
  local staged="$work/dest$prefix"

  # --- checks ----------------------------------------------------------------------------------
  local header
  for header in nghttp2.h nghttp2ver.h; do
    [ -f "$staged/include/nghttp2/$header" ] || die "include/nghttp2/$header was not installed"
  done
  # Its build installs a helper script beside the library, which the programs do not need.
  rm -rf "$staged/share"
  [ -f "$staged/lib/libnghttp2.a" ] || die "lib/libnghttp2.a was not installed"
  if [ -n "$(cd "$staged" && find . -iname '*.dll' -o -iname '*.dll.a' -o -iname '*.exe')" ]; then
    die "a DLL, an import library or a program was installed: only the static library is wanted"
  fi
  "$objdump" -f "$staged/lib/libnghttp2.a" | grep -q 'file format pe-x86-64' ||
    die "lib/libnghttp2.a does not hold x86-64 objects for Windows"
  # The version the headers name is the upstream part of the Debian version.
  local upstream="${version#*:}"
  upstream="${upstream%-*}"
  grep -q "^#define NGHTTP2_VERSION \"$upstream\"" "$staged/include/nghttp2/nghttp2ver.h" ||
    die "include/nghttp2/nghttp2ver.h does not name version $upstream"

  # A program linked against it as the project links its own (static runtime, NGHTTP2_STATICLIB)
  # must resolve every symbol and import Windows system DLLs only.
  cat >"$work/probe.c" <<'PROBE'
#include <nghttp2/nghttp2.h>
#include <stdio.h>
int main(void) {
  nghttp2_session_callbacks *callbacks;
  nghttp2_session *session;
  if (nghttp2_session_callbacks_new(&callbacks) != 0) return 1;
  if (nghttp2_session_client_new(&session, callbacks, NULL) != 0) return 1;
  nghttp2_session_del(session);
  nghttp2_session_callbacks_del(callbacks);
  printf("%s\n", nghttp2_version(0)->version_str);
  return 0;
}
PROBE
  "$cc" -DNGHTTP2_STATICLIB -I"$staged/include" -o "$work/probe.exe" "$work/probe.c" \
    "$staged/lib/libnghttp2.a" -static -static-libgcc >>"$log" 2>&1 ||
    die "a program does not link against lib/libnghttp2.a"
  local imports import
  imports="$("$objdump" -p "$work/probe.exe" | sed -n 's/^[[:space:]]*DLL Name:[[:space:]]*//p')"
  [ -n "$imports" ] || die "objdump finds no imports in the program linked against lib/libnghttp2.a"
  say "a program linked against it imports: $(tr "\n" " " <<<"$imports")"
  while IFS= read -r import; do
    case "${import,,}" in
      kernel32.dll | msvcrt.dll | ucrtbase.dll | api-ms-win-* | ntdll.dll | advapi32.dll | ws2_32.dll) ;;
      *) die "a program linked against lib/libnghttp2.a imports $import, which is not a Windows system DLL" ;;
    esac
  done <<<"$imports"

  {
    echo "nghttp2 source package: $version"
    echo "configure: ${configure[*]}"
    echo "built: $(date -u +%Y-%m-%dT%H:%M:%SZ)"
  } >"$staged/$stamp_name"

  # The stamp is written before the rename, and the rename is atomic: the prefix appears complete or
  # not at all.
  mv -T "$staged" "$prefix"
  say "built $name in $((SECONDS - started)) s"
}

# --- main --------------------------------------------------------------------------------------
# Uses the newest version that is built already or whose source can be downloaded, and exits; returns
# when there is none.
try_versions() {
  local version name prefix rc
  for version in "${versions[@]}"; do
    name="nghttp2-mingw64-${version#*:}"
    prefix="$cache_dir/$name"
    if [ -f "$prefix/$stamp_name" ]; then
      say "up to date: $prefix"
      echo "$prefix" >&3
      exit 0
    fi
    if [ -f "$cache_dir/.$name.unavailable" ] && [ "$(cat "$cache_dir/.$name.unavailable")" = "$lists_state" ]; then
      say "skipping nghttp2 $version: its source could not be downloaded, and the apt lists have not changed since"
      continue
    fi

    install_packages
    set +e
    (set -e; build_one "$version" "$name" "$prefix")
    rc=$?
    set -e
    case "$rc" in
      0) echo "$prefix" >&3; exit 0 ;;
      3) say "cannot download the source of nghttp2 $version; trying the next older version" ;;
      *) exit "$rc" ;;
    esac
  done
}

try_versions
# The lists may be older than the mirror: once more with fresh ones.
if [ "$apt_updated" -eq 0 ]; then
  say "no nghttp2 source could be downloaded with the current apt lists"
  apt_update
  read_sources
  try_versions
fi
die "the source of no nghttp2 version could be downloaded"
