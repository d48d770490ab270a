#!/usr/bin/env bash
# Cross-builds OpenSSL 3 for Windows x86-64 with mingw-w64 from Debian's own openssl source package
# and caches the result outside the clone, in
#   ${TELMORAX_CACHE_DIR:-/var/cache/telmorax}/openssl-mingw64-<Debian source version>/
# with include/openssl/*.h, bin/libcrypto-3-x64.dll, bin/libssl-3-x64.dll and lib/.
#
# The last line on standard output is that prefix, so a caller can write
#   prefix=$(scripts/build-openssl-mingw.sh | tail -n 1)
# Progress goes to standard error, the output of the build itself to a log file beside the prefix
# (<prefix>.log), which is kept, so a failed build can be read there.
#
# The newest source version that apt knows is used. When its files cannot be downloaded (a mirror
# that lacks them), the next older one is tried, and that version is not tried again until the apt
# source lists change.
#
# A prefix that holds the stamp file is complete and is used as it is, without any work. A build
# runs under a lock in a work directory beside the prefix and is renamed into place only once it is
# complete and its DLLs have passed the checks, so an interrupted build never leaves a prefix that
# looks finished.
set -euo pipefail

# Everything this script prints goes to standard error; only the prefix goes to the real standard
# output, kept as file descriptor 3.
exec 3>&1 1>&2

host=x86_64-w64-mingw32
stamp_name=.telmorax-build-complete

# The directories that libcrypto has compiled in. Left alone they would be paths under the prefix
# here, which on Windows mean \var\cache\... on the current drive: a place any user may create, from
# which openssl.cnf (and, through it, any DLL) would be loaded into our programs. These are the
# defaults of the MSVC builds of OpenSSL, writable by administrators only.
windows_openssldir="C:/Program Files/Common Files/SSL"
windows_enginesdir="C:/Program Files/OpenSSL/lib/engines-3"
windows_modulesdir="C:/Program Files/OpenSSL/lib/ossl-modules"

say() { printf 'build-openssl-mingw: %s\n' "$*" >&2; }
die() { say "error: $*"; exit 1; }

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || die "not root, and sudo is missing"
  sudo="sudo"
fi

# The source package, its versions, the cache directory and the packages of the build.
tool=build-openssl-mingw
source_package=openssl
build_packages=(perl make)
# shellcheck source=scripts/debian-source.sh
source "$(dirname "${BASH_SOURCE[0]}")/debian-source.sh"

# --- one build ---------------------------------------------------------------------------------
# Builds one version into its prefix. Runs in a subshell of its own (for its lock and its traps).
# Exit code 0: built (or built by another run meanwhile); 3: its source could not be downloaded.
build_one() {
  local version="$1" name="$2" prefix="$3"
  local log="$cache_dir/$name.log" unavailable="$cache_dir/.$name.unavailable"
  # The compiler is named explicitly, so the build does not depend on where the
  # x86_64-w64-mingw32-gcc alternative points. OpenSSL uses Win32 threads either way.
  local cc=gcc-posix objdump="$host-objdump"
  command -v "$host-$cc" >/dev/null || die "$host-$cc is missing"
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
  say "fetching the openssl $version source package"
  if ! (cd "$work/src" && apt-get source --download-only -q "openssl=$version") >>"$log" 2>&1; then
    grep -E '^(E|Err):' "$log" | head -n 4 >&2 || true
    echo "$lists_state" >"$unavailable"
    exit 3
  fi
  rm -f "$unavailable"
  (cd "$work/src" && dpkg-source -x "openssl_${version#*:}.dsc" openssl) >>"$log" 2>&1
  local src="$work/src/openssl"
  [ -x "$src/Configure" ] || die "the unpacked source has no Configure"

  # no-apps and no-docs exist only in newer OpenSSL 3 releases; each is used where Configure knows it.
  local options=(no-tests) feature
  for feature in apps docs; do
    if perl -ne 'BEGIN { $f = shift } if (/^my \@disablables\s*=/ .. /^\s*\);/) { $found = 1 if /"\Q$f\E"/ } END { exit !$found }' \
      "$feature" "$src/Configure"; then
      options+=("no-$feature")
    fi
  done

  # Keep the environment of the caller (native CFLAGS, a make jobserver) out of the cross build.
  unset CC CXX CPP CFLAGS CXXFLAGS CPPFLAGS LDFLAGS LDLIBS LIBS AR RANLIB RC WINDRES NM CROSS_COMPILE \
    MAKEFLAGS MFLAGS MAKELEVEL OPENSSL_CONF

  # The mingw targets link the DLLs with -static-libgcc; the import check below makes sure of it.
  local configure=(./Configure mingw64 shared "--cross-compile-prefix=$host-" "--prefix=$prefix" --libdir=lib
    "${options[@]}" "CC=$cc")
  say "configuring: ${configure[*]}"
  (cd "$src" && "${configure[@]}") >>"$log" 2>&1

  # build_sw: libraries, engines, modules and programs, without the manual pages. The directories
  # compiled in are set here only; install_sw then installs into the prefix as usual.
  local jobs
  jobs="$(nproc)"
  say "building with $jobs jobs (log: $log)"
  make -C "$src" -j"$jobs" build_sw OPENSSLDIR="$windows_openssldir" ENGINESDIR="$windows_enginesdir" \
    MODULESDIR="$windows_modulesdir" >>"$log" 2>&1

  say "installing"
  make -C "$src" install_sw DESTDIR="$work/dest" >>"$log" 2>&1
  local staged="$work/dest$prefix"

  # --- checks ----------------------------------------------------------------------------------
  local header dll file pe_files imports import
  for header in opensslv.h ssl.h evp.h crypto.h; do
    [ -f "$staged/include/openssl/$header" ] || die "include/openssl/$header was not installed"
  done
  for dll in libcrypto-3-x64.dll libssl-3-x64.dll; do
    [ -f "$staged/bin/$dll" ] || die "bin/$dll was not installed"
  done
  # Every DLL and program installed (engines and modules too) must be PE32+ x86-64 and import
  # nothing but Windows system DLLs and the two OpenSSL DLLs: no DLL of the mingw runtime.
  mapfile -t pe_files < <(cd "$staged" && find . -type f \( -name '*.dll' -o -name '*.exe' \) | sed 's|^\./||' | sort)
  for file in "${pe_files[@]}"; do
    "$objdump" -f "$staged/$file" | grep -q 'file format pei-x86-64' || die "$file is not a PE32+ x86-64 file"
    imports="$("$objdump" -p "$staged/$file" | sed -n 's/^[[:space:]]*DLL Name:[[:space:]]*//p')"
    [ -n "$imports" ] || die "objdump finds no imports in $file"
    say "$file imports: $(tr "\n" " " <<<"$imports")"
    while IFS= read -r import; do
      case "${import,,}" in
        libgcc* | libwinpthread* | libstdc++* | libssp* | libatomic* | libgomp* | libquadmath*)
          die "$file imports the mingw runtime DLL $import" ;;
        libcrypto-3-x64.dll | libssl-3-x64.dll | kernel32.dll | msvcrt.dll | ucrtbase.dll | api-ms-win-* \
          | ntdll.dll | advapi32.dll | user32.dll | gdi32.dll | ws2_32.dll | crypt32.dll | bcrypt.dll \
          | secur32.dll | ncrypt.dll | rpcrt4.dll | ole32.dll | shell32.dll | iphlpapi.dll) ;;
        *) die "$file imports $import, which is not a Windows system DLL" ;;
      esac
    done <<<"$imports"
  done
  grep -q -F "$windows_openssldir" "$staged/bin/libcrypto-3-x64.dll" \
    || die "libcrypto-3-x64.dll does not have $windows_openssldir compiled in"
  if grep -q -F "$prefix" "$staged/bin/libcrypto-3-x64.dll"; then
    die "libcrypto-3-x64.dll has a path under $prefix compiled in"
  fi

  {
    echo "openssl source package: $version"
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
    name="openssl-mingw64-${version#*:}"
    prefix="$cache_dir/$name"
    if [ -f "$prefix/$stamp_name" ]; then
      say "up to date: $prefix"
      echo "$prefix" >&3
      exit 0
    fi
    if [ -f "$cache_dir/.$name.unavailable" ] && [ "$(cat "$cache_dir/.$name.unavailable")" = "$lists_state" ]; then
      say "skipping openssl $version: its source could not be downloaded, and the apt lists have not changed since"
      continue
    fi

    install_packages
    set +e
    (set -e; build_one "$version" "$name" "$prefix")
    rc=$?
    set -e
    case "$rc" in
      0) echo "$prefix" >&3; exit 0 ;;
      3) say "cannot download the source of openssl $version; trying the next older version" ;;
      *) exit "$rc" ;;
    esac
  done
}

try_versions
# The lists may be older than the mirror: once more with fresh ones.
if [ "$apt_updated" -eq 0 ]; then
  say "no openssl source could be downloaded with the current apt lists"
  apt_update
  read_sources
  try_versions
fi
die "the source of no openssl version could be downloaded"
