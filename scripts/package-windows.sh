#!/usr/bin/env bash
# Lays out the Windows package that a user unpacks, zips it and builds its MSI, each named by the
# version V of the Windows build (its setting TELMORAX_VERSION):
#   build/windows/package/TELMORAX-V/             telmorax.exe, telmorax-cli.exe, the OpenSSL 3
#                                                 DLLs, cacert.pem (Debian's CA bundle),
#                                                 hash_liste.txt of that folder and policy/, the
#                                                 group policy templates of docs/policy
#   build/windows/package/TELMORAX-V-windows-x64.zip
#   build/windows/package/TELMORAX-V-x64.msi      the same files for a per-machine install into
#                                                 %ProgramFiles%\TELMORAX 2.0 with a Start-menu
#                                                 shortcut; a later version replaces an earlier;
#                                                 its properties UPDATESERVERROOT, PROXY and
#                                                 LANGUAGE are written to the MSI's key, and
#                                                 one not given keeps the value there
#   build/windows/package/TELMORAX-V.wxs          its source for wixl (-D Version=, -D SourceDir=)
# Only the files of version V are laid out again: those of other versions stay in the package
# folder (an admin's msiexec /x takes the MSI of the version that is installed).
# Expects the Windows and the native build (scripts/test.sh makes both). The programs come from
# the Windows build folder named as the argument, build/windows without one (a build of another
# version, for instance); the package folder is build/windows/package all the same unless named
# as the second argument (scripts/release-windows.sh names its own).
# A build that is not a release build (TELMORAX_RELEASE) is packaged all the same, for the tests,
# with one line on standard error that says so: its programs are not the ones to roll out.
# Usage: scripts/package-windows.sh [WINDOWS_BUILD_DIR [PACKAGE_DIR]]
# The executables and DLLs are stripped copies of the build's (which keep their debug
# information). With TELMORAX_SIGNING_CERT and TELMORAX_SIGNING_KEY (PEM files of a code-signing
# certificate, optionally followed by its chain, and of its private key), both executables are
# signed with Authenticode (osslsigncode, SHA-256) after stripping and before the hash list is
# written, and the MSI is signed with the same certificate once it is built; with
# TELMORAX_SIGNING_TIMESTAMP_URL (http:// or https://) the signatures get an RFC 3161 time stamp
# from that time-stamp server.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/windows}"
cache="$build/CMakeCache.txt"
version="$(sed -n 's/^TELMORAX_VERSION:[A-Z]*=//p' "$cache" 2>/dev/null)"
if [ -z "$version" ]; then
  echo "package-windows: $build is no Windows build with the setting TELMORAX_VERSION" >&2
  exit 1
fi
# The settings are checked before anything is built.
signing=0
if [ -n "${TELMORAX_SIGNING_CERT:-}" ] || [ -n "${TELMORAX_SIGNING_KEY:-}" ]; then
  if [ ! -r "${TELMORAX_SIGNING_CERT:-}" ] || [ ! -r "${TELMORAX_SIGNING_KEY:-}" ]; then
    echo "package-windows: TELMORAX_SIGNING_CERT and TELMORAX_SIGNING_KEY must both name readable files" >&2
    exit 1
  fi
  signing=1
fi
timestamp_url="${TELMORAX_SIGNING_TIMESTAMP_URL:-}"
if [ -n "$timestamp_url" ]; then
  if ! [[ "$timestamp_url" =~ ^https?://[^/[:space:]]+(/[^[:space:]]*)?$ ]]; then
    echo "package-windows: TELMORAX_SIGNING_TIMESTAMP_URL must be an http:// or https:// URL without spaces: $timestamp_url" >&2
    exit 1
  fi
  if [ "$signing" -eq 0 ]; then
    echo "package-windows: TELMORAX_SIGNING_TIMESTAMP_URL needs TELMORAX_SIGNING_CERT and TELMORAX_SIGNING_KEY" >&2
    exit 1
  fi
fi

setting() { sed -n "s/^$1:[A-Z]*=//p" "$cache"; }
# A refusal above is its one line alone; a build that is packaged says what it is.
if ! [[ "$(setting TELMORAX_RELEASE)" =~ ^(ON|on|TRUE|true|YES|yes|1)$ ]]; then
  if [ -z "$(setting TELMORAX_PUBLIC_KEY_FILE)" ]; then
    key="the build's own key"
  else
    key="the key of $(setting TELMORAX_PUBLIC_KEY_FILE)"
  fi
  echo "package-windows: $build is not a release build: its programs carry $key and the update server root $(setting TELMORAX_UPDATE_SERVER_ROOT); scripts/release-windows.sh makes the package to roll out" >&2
fi

wanted=()
dpkg-query -W -f='${Status}' ca-certificates 2>/dev/null | grep -q 'install ok installed' ||
  wanted+=(ca-certificates)
command -v wixl >/dev/null || wanted+=(wixl)
command -v msiinfo >/dev/null || wanted+=(msitools)
[ "$signing" -eq 0 ] || command -v osslsigncode >/dev/null || wanted+=(osslsigncode)
if [ "${#wanted[@]}" -gt 0 ]; then
  apt-get update -q && DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${wanted[@]}"
fi
cmake --build --preset native --target telmorax-publish >/dev/null

package="${2:-build/windows/package}"
package_name="TELMORAX-$version"
folder="$package/$package_name"
rm -rf "$folder" "$package/$package_name-windows-x64.zip" "$package/$package_name-x64.msi" \
  "$package/$package_name.wxs"
mkdir -p "$folder"
for file in telmorax.exe telmorax-cli.exe libcrypto-3-x64.dll libssl-3-x64.dll; do
  x86_64-w64-mingw32-strip -o "$folder/$file" "$build/src/$file"
done
cp /etc/ssl/certs/ca-certificates.crt "$folder/cacert.pem"
cp -R docs/policy "$folder/policy"
# sign FILE: signs FILE in place (an executable or the MSI), with the time stamp if one is set.
sign() {
  local timestamp=()
  [ -z "$timestamp_url" ] || timestamp=(-ts "$timestamp_url")
  if ! osslsigncode sign -certs "$TELMORAX_SIGNING_CERT" -key "$TELMORAX_SIGNING_KEY" \
    -n "TELMORAX 2.0" -h sha256 "${timestamp[@]}" -in "$1" -out "$1.signed" >/dev/null; then
    rm -f "$1.signed"
    if [ -n "$timestamp_url" ]; then
      echo "package-windows: $(basename "$1") could not be signed with a time stamp from $timestamp_url" >&2
    else
      echo "package-windows: $(basename "$1") could not be signed" >&2
    fi
    exit 1
  fi
  mv "$1.signed" "$1"
}
if [ "$signing" -eq 1 ]; then
  for exe in telmorax.exe telmorax-cli.exe; do
    sign "$folder/$exe"
  done
fi
build/native/src/telmorax-publish hashlist "$folder" >/dev/null
(cd "$package" && cmake -E tar cf "$package_name-windows-x64.zip" --format=zip "$package_name")

# The MSI holds every file of the folder that was zipped, each as a component of its own (its
# GUID derived from its path, so that it stays the same from one version to the next). The
# UpgradeCode never changes; the ProductCode is derived from the version, new with each version
# and the same for every build of one: MajorUpgrade removes an earlier version before it
# installs and refuses to install over a later one, and an MSI of the version that is installed
# is that product again (a repair), never a second product beside it.
upgrade_code="780C4AC6-1D88-4F43-A576-228EADAD6748"
digest="$(printf 'TELMORAX 2.0 %s %s' "$upgrade_code" "$version" | sha1sum | tr a-f A-F)"
product_code="${digest:0:8}-${digest:8:4}-5${digest:13:3}-8${digest:17:3}-${digest:20:12}"
publisher="$(sed -n 's/^TELMORAX_PUBLISHER_NAME:[A-Z]*=//p' "$cache")"
xml() { sed -e 's/&/\&amp;/g' -e 's/</\&lt;/g' -e 's/>/\&gt;/g' -e 's/"/\&quot;/g' <<<"$1"; }
settings_key="Software\\$(xml "$publisher")\\TELMORAX 2.0"
# The settings outlast an upgrade and a repair: AppSearch reads what the install before wrote to
# the key (which a major upgrade removes only later, in RemoveExistingProducts) into
# SAVED_UPDATESERVERROOT, SAVED_PROXY and SAVED_LANGUAGE, and a property not given on the command
# line takes that value; given as a single space it is cleared (written empty). Each step is a property set of its own in both sequences, at fixed
# numbers after AppSearch (50): wixl places actions named by After= at the end.
settings_kept=""
sequenced=""
step=51
for pair in UpdateServerRoot:UPDATESERVERROOT Proxy:PROXY Language:LANGUAGE; do
  name="${pair%%:*}"
  property="${pair#*:}"
  settings_kept+="    <Property Id=\"SAVED_$property\">
      <RegistrySearch Id=\"saved_$property\" Root=\"HKLM\" Key=\"$settings_key\" Name=\"$name\"
                      Type=\"raw\" Win64=\"yes\"/>
    </Property>
    <CustomAction Id=\"keep_$property\" Property=\"$property\" Value=\"[SAVED_$property]\" Impersonate=\"yes\"/>
    <CustomAction Id=\"clear_$property\" Property=\"$property\" Value=\"\" Impersonate=\"yes\"/>
"
  sequenced+="      <Custom Action=\"keep_$property\" Sequence=\"$step\">NOT $property AND SAVED_$property</Custom>
      <Custom Action=\"clear_$property\" Sequence=\"$((step + 1))\">$property = \" \"</Custom>
"
  step=$((step + 2))
done
settings_kept+="    <InstallUISequence>
$sequenced    </InstallUISequence>
    <InstallExecuteSequence>
$sequenced    </InstallExecuteSequence>
"
# The files of a folder below the program folder are in a Directory of their own (its Id and
# those of its files derived from the path).
components=""
references=""
# add_folder DIR INDENT: adds the components of DIR's files, then DIR's folders, each a Directory.
add_folder() {
  local dir="$1" indent="$2" path name id
  while IFS= read -r -d '' path; do
    name="${path#"$folder"/}"
    id="f_$(tr -c 'A-Za-z0-9_.\n' '_' <<<"$name")"
    components+="$indent<Component Id=\"$id\" Guid=\"*\" Win64=\"yes\">
$indent  <File Id=\"$id\" Source=\"\$(var.SourceDir)/$(xml "$name")\" KeyPath=\"yes\"/>
$indent</Component>
"
    references+="      <ComponentRef Id=\"$id\"/>
"
  done < <(find "$dir" -mindepth 1 -maxdepth 1 -type f -print0 | sort -z)
  while IFS= read -r -d '' path; do
    name="${path#"$folder"/}"
    id="d_$(tr -c 'A-Za-z0-9_.\n' '_' <<<"$name")"
    components+="$indent<Directory Id=\"$id\" Name=\"$(xml "$(basename "$path")")\">
"
    add_folder "$path" "$indent  "
    components+="$indent</Directory>
"
  done < <(find "$dir" -mindepth 1 -maxdepth 1 -type d -print0 | sort -z)
}
add_folder "$folder" "          "
cat >"$package/$package_name.wxs" <<WXS
<?xml version="1.0" encoding="utf-8"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id="$product_code" Name="TELMORAX 2.0" Language="1033" Version="\$(var.Version)"
           Manufacturer="$(xml "$publisher")" UpgradeCode="$upgrade_code">
    <Package InstallerVersion="500" Compressed="yes" InstallScope="perMachine"/>
    <MajorUpgrade DowngradeErrorMessage="A later version of TELMORAX 2.0 is already installed."/>
$settings_kept    <Media Id="1" Cabinet="telmorax.cab" EmbedCab="yes"/>
    <Directory Id="TARGETDIR" Name="SourceDir">
      <Directory Id="ProgramFiles64Folder">
        <Directory Id="INSTALLDIR" Name="TELMORAX 2.0">
$components          <!-- wixl takes no component condition: a property that is not set (not
               given and not kept, or cleared) is written empty, which the program counts as
               not set. -->
          <Component Id="settings" Guid="*" Win64="yes">
            <RegistryValue Root="HKLM" Key="Software\\$(xml "$publisher")\\TELMORAX 2.0"
                           Name="UpdateServerRoot" Type="string" Value="[UPDATESERVERROOT]"
                           KeyPath="yes"/>
            <RegistryValue Root="HKLM" Key="Software\\$(xml "$publisher")\\TELMORAX 2.0"
                           Name="Proxy" Type="string" Value="[PROXY]"/>
            <RegistryValue Root="HKLM" Key="Software\\$(xml "$publisher")\\TELMORAX 2.0"
                           Name="Language" Type="string" Value="[LANGUAGE]"/>
          </Component>
        </Directory>
      </Directory>
      <Directory Id="ProgramMenuFolder">
        <Component Id="start_menu_shortcut" Guid="*" Win64="yes">
          <Shortcut Id="start_menu_shortcut" Name="TELMORAX 2.0" Target="[INSTALLDIR]telmorax.exe"
                    WorkingDirectory="INSTALLDIR"/>
          <RegistryValue Root="HKLM" Key="Software\\$(xml "$publisher")\\TELMORAX 2.0"
                         Name="StartMenuShortcut" Type="integer" Value="1" KeyPath="yes"/>
        </Component>
      </Directory>
    </Directory>
    <Feature Id="Complete" Level="1">
$references      <ComponentRef Id="start_menu_shortcut"/>
      <ComponentRef Id="settings"/>
    </Feature>
  </Product>
</Wix>
WXS
# wixl takes a relative SourceDir only: it runs in the package folder.
(cd "$package" && wixl --arch x64 -D Version="$version" -D SourceDir="$package_name" \
  -o "$package_name-x64.msi" "$package_name.wxs")
[ "$signing" -eq 0 ] || sign "$package/$package_name-x64.msi"
echo "$package/$package_name-x64.msi"
echo "$package/$package_name-windows-x64.zip"
