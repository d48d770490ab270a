#!/usr/bin/env bash
# The group policy templates docs/policy/telmorax.admx, de-DE/telmorax.adml and
# en-US/telmorax.adml: each is well-formed XML; the ADMX's policies are the five that the program
# reads, each at the key and value name that the sources name (the settings' policy key with the
# build's default publisher, the NTLM policy at its own key); every string and presentation that
# the ADMX refers to is defined in both ADML files.
# Usage: policy_templates_test.sh
set -uo pipefail
cd "$(dirname "$0")/../.." || exit 1
failed=0
pass() { echo "ok: $1"; }
fail() { echo "FAILED: $1"; failed=1; }

admx="docs/policy/telmorax.admx"
admls=(docs/policy/de-DE/telmorax.adml docs/policy/en-US/telmorax.adml)
for file in "$admx" "${admls[@]}"; do
  if err="$(xmllint --noout "$file" 2>&1)"; then
    pass "$file is well-formed XML"
  else
    fail "$file is not well-formed: $err"
  fi
done

# The names as the program's sources spell them.
publisher="$(sed -n 's/^set(TELMORAX_PUBLISHER_NAME "\([^"]*\)".*/\1/p' CMakeLists.txt)"
settings_key="SOFTWARE\\Policies\\$publisher\\TELMORAX 2.0"
grep -qF '"SOFTWARE\\Policies\\" + std::string(publisherName()) + product' src/settings/settings.cpp &&
  grep -qF 'const std::string product = "\\TELMORAX 2.0";' src/settings/settings.cpp ||
  fail "src/settings/settings.cpp no longer reads the settings at SOFTWARE\\Policies\\<publisher>\\TELMORAX 2.0"
ntlm_key="$(sed -n 's/^inline constexpr std::string_view policyKey = "\(.*\)";$/\1/p' src/settings/settings.h | sed 's/\\\\/\\/g')"
# value_name CONSTANT: the text of the string_view constant of src/settings/settings.h.
value_name() { sed -n "s/^inline constexpr std::string_view $1 = \"\(.*\)\";\$/\1/p" src/settings/settings.h; }
expected="$(printf '%s\n' \
  "UpdateServerRoot Both $settings_key $(value_name updateServerRootValue)" \
  "Proxy Both $settings_key $(value_name proxyValue)" \
  "Language Both $settings_key $(value_name languageValue)" \
  "StartJitter Both $settings_key $(value_name startJitterValue)" \
  "AllowNtlmToDetectedProxy Machine $ntlm_key $(value_name allowNtlmToDetectedProxyValue)")"
# Each policy: its name, class, key, and the value name of the policy or of its one element.
actual="$(xmllint --xpath '//*[local-name()="policy"]' "$admx" 2>/dev/null |
  awk 'BEGIN { RS = "</policy>" } /<policy / {
    name = ""; class = ""; key = ""; value = ""
    if (match($0, /<policy [^>]*name="[^"]*"/)) { s = substr($0, RSTART, RLENGTH); sub(/.* name="/, "", s); sub(/"$/, "", s); name = s }
    if (match($0, /class="[^"]*"/)) { class = substr($0, RSTART + 7, RLENGTH - 8) }
    if (match($0, /key="[^"]*"/)) { key = substr($0, RSTART + 5, RLENGTH - 6) }
    if (match($0, /valueName="[^"]*"/)) { value = substr($0, RSTART + 11, RLENGTH - 12) }
    print name " " class " " key " " value }')"
[ -n "$publisher" ] && [ -n "$ntlm_key" ] && [ "$actual" = "$expected" ] &&
  pass "the ADMX's policies are the program's: $(paste -sd ';' <<<"$actual")" ||
  fail "the ADMX's policies [$(paste -sd ';' <<<"$actual")] are not the program's [$(paste -sd ';' <<<"$expected")]"

# The StartJitter policy takes the start jitter's bounds, as telmorax-cli's --jitter does.
bounds="$(xmllint --xpath 'concat(//*[local-name()="decimal"][@valueName="StartJitter"]/@minValue, " ", //*[local-name()="decimal"][@valueName="StartJitter"]/@maxValue)' "$admx" 2>/dev/null)"
max_jitter="$(sed -n 's/^inline constexpr int maxStartJitterSeconds = \([0-9]*\);$/\1/p' src/settings/settings.h)"
[ -n "$max_jitter" ] && [ "$bounds" = "0 $max_jitter" ] && pass "the StartJitter policy takes 0 to $max_jitter seconds" ||
  fail "the StartJitter policy takes [$bounds], not [0 $max_jitter]"

# The languages of the Language policy are the program's three.
languages="$(xmllint --xpath '//*[local-name()="enum"][@valueName="Language"]//*[local-name()="string"]/text()' "$admx" 2>/dev/null | paste -sd ' ')"
[ "$languages" = "de fr it" ] && pass "the Language policy offers de fr it" ||
  fail "the Language policy offers [$languages], not [de fr it]"

# Every $(string.X) and $(presentation.X) of the ADMX is defined in each ADML.
strings="$(grep -o '\$(string\.[A-Za-z0-9_]*)' "$admx" | sed 's/^$(string\.//; s/)$//' | sort -u)"
presentations="$(grep -o '\$(presentation\.[A-Za-z0-9_]*)' "$admx" | sed 's/^$(presentation\.//; s/)$//' | sort -u)"
for adml in "${admls[@]}"; do
  missing=""
  for id in $strings; do
    [ -n "$(xmllint --xpath "//*[local-name()=\"string\"][@id=\"$id\"]" "$adml" 2>/dev/null)" ] ||
      missing+=" string.$id"
  done
  for id in $presentations; do
    [ -n "$(xmllint --xpath "//*[local-name()=\"presentation\"][@id=\"$id\"]" "$adml" 2>/dev/null)" ] ||
      missing+=" presentation.$id"
  done
  [ -n "$strings" ] && [ -z "$missing" ] &&
    pass "$adml defines every string and presentation that the ADMX names" ||
    fail "$adml lacks:$missing"
done

[ "$failed" -eq 0 ]
