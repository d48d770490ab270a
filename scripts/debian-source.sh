# The part of the cross-build scripts that fetches a Debian source package: apt's deb-src entries
# (added where none is configured), the versions of the package that apt knows, the cache
# directory and the packages a build needs. Sourced by scripts/build-openssl-mingw.sh and
# scripts/build-nghttp2-mingw.sh, which set before it: tool (the script's name), source_package
# (the Debian source package), build_packages (the packages its build needs beside dpkg-dev and
# mingw-w64), sudo, and the functions say and die.

apt_updated=0
apt_update() {
  say "apt-get update"
  $sudo apt-get update -q >&2
  apt_updated=1
}

# --- deb-src -----------------------------------------------------------------------------------
# apt-get source needs a deb-src entry. When none is configured, one is added for each enabled deb
# entry, with the same URIs, suites, components and options, in files of our own.
have_deb_src() {
  [ -n "$(apt-get indextargets --no-release-info --format '$(URI)' 'Created-By: Sources' 2>/dev/null)" ]
}

add_deb_src() {
  local sources_dir=/etc/apt/sources.list.d
  local tmp f
  tmp="$(mktemp -d)"

  # One-line format: /etc/apt/sources.list and sources.list.d/*.list.
  : >"$tmp/list"
  for f in /etc/apt/sources.list "$sources_dir"/*.list; do
    [ -f "$f" ] && [ "$(basename "$f")" != telmorax-deb-src.list ] || continue
    sed -n -E 's/^[[:space:]]*deb([[:space:]]+)/deb-src\1/p' "$f" >>"$tmp/list"
  done

  # deb822 format: sources.list.d/*.sources. Each enabled stanza whose Types include deb is copied as
  # it is (with the continuation lines of a multi-line Signed-By), with Types set to deb-src.
  : >"$tmp/sources"
  for f in "$sources_dir"/*.sources; do
    [ -f "$f" ] && [ "$(basename "$f")" != telmorax-deb-src.sources ] || continue
    perl -e '
      local $/ = "";    # paragraph mode: one stanza at a time
      while (my $stanza = <>) {
        my @lines = grep { !/^\s*#/ } split /\n/, $stanza;
        next unless @lines;
        my ($types) = map { /^Types:\s*(.*)$/i ? $1 : () } @lines;
        next unless defined $types && grep { $_ eq "deb" } split /\s+/, $types;
        next if grep { /^Enabled:\s*no\s*$/i } @lines;
        print join("\n", map { /^Types:/i ? "Types: deb-src" : $_ } @lines), "\n\n";
      }' "$f" >>"$tmp/sources"
  done

  if [ ! -s "$tmp/list" ] && [ ! -s "$tmp/sources" ]; then
    rm -rf "$tmp"
    die "the apt sources have no deb entry to derive a deb-src entry from"
  fi
  local kind
  for kind in list sources; do
    [ -s "$tmp/$kind" ] || continue
    say "adding deb-src entries: $sources_dir/telmorax-deb-src.$kind"
    { echo "# deb-src entries for apt-get source, added by scripts/$tool.sh"; cat "$tmp/$kind"; } \
      | $sudo tee "$sources_dir/telmorax-deb-src.$kind" >/dev/null
  done
  rm -rf "$tmp"
}

if ! have_deb_src; then
  add_deb_src
  have_deb_src || die "apt lists no deb-src entry even after adding one"
  apt_update
fi

# --- source versions ---------------------------------------------------------------------------
# The versions of the source package $source_package that apt knows, newest first.
source_versions() {
  local versions=() v i j t
  mapfile -t versions < <(apt-cache showsrc --only-source "$source_package" 2>/dev/null | sed -n 's/^Version: //p' | sort -u)
  for ((i = 1; i < ${#versions[@]}; i++)); do
    for ((j = i; j > 0; j--)); do
      dpkg --compare-versions "${versions[j - 1]}" lt "${versions[j]}" || break
      t="${versions[j]}"; versions[j]="${versions[j - 1]}"; versions[j - 1]="$t"
    done
  done
  for v in "${versions[@]}"; do echo "$v"; done
}

# Reads the versions and the state of the apt source lists (a version whose download failed is tried
# again once that state changes).
read_sources() {
  mapfile -t versions < <(source_versions)
  if [ "${#versions[@]}" -eq 0 ] && [ "$apt_updated" -eq 0 ]; then
    apt_update
    mapfile -t versions < <(source_versions)
  fi
  [ "${#versions[@]}" -gt 0 ] || die "apt knows no $source_package source package"
  local lists_dir=""
  eval "$(apt-config shell lists_dir Dir::State::Lists/d)"
  lists_state="$(cd "${lists_dir:-/var/lib/apt/lists}" && stat -c '%n %s %Y' -- *_source_Sources* 2>/dev/null | sha256sum || true)"
}
read_sources

# --- cache dir ---------------------------------------------------------------------------------
cache_dir="${TELMORAX_CACHE_DIR:-/var/cache/telmorax}"
if ! mkdir -p "$cache_dir" 2>/dev/null || [ ! -w "$cache_dir" ]; then
  [ -n "$sudo" ] || die "cannot write $cache_dir"
  $sudo install -d -o "$(id -u)" -g "$(id -g)" "$cache_dir"
fi
cache_dir="$(cd "$cache_dir" && pwd -P)"

# --- packages ----------------------------------------------------------------------------------
packages_ready=0
install_packages() {
  [ "$packages_ready" -eq 0 ] || return 0
  local wanted=(dpkg-dev "${build_packages[@]}" gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64)
  local missing=() package
  for package in "${wanted[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$package")
    fi
  done
  if [ "${#missing[@]}" -gt 0 ]; then
    say "installing: ${missing[*]}"
    [ "$apt_updated" -eq 1 ] || apt_update
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}" >&2
  fi
  packages_ready=1
}

