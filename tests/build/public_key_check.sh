#!/usr/bin/env bash
# The build's check of the public signing key, run on keys made here: a 2048-bit key with the
# exponent 65537 is taken; exponent 3 and a 1024-bit modulus are refused with their reasons.
# Usage: public_key_check.sh CHECK_SCRIPT WORK_DIR
set -uo pipefail
script="${1:?usage: $0 CHECK_SCRIPT WORK_DIR}"
work="${2:?usage: $0 CHECK_SCRIPT WORK_DIR}"
rm -rf "$work" && mkdir -p "$work"
failed=0

make_key() { # NAME BITS EXPONENT_FLAG
  openssl genrsa $3 -out "$work/$1-private.pem" "$2" 2>/dev/null &&
    openssl rsa -in "$work/$1-private.pem" -pubout -out "$work/$1.pem" 2>/dev/null
}
expect() { # NAME RC PATTERN
  local out rc=0
  out="$(cmake -DKEY="$work/$1.pem" -P "$script" 2>&1)" || rc=$?
  out="$(tr '\n' ' ' <<<"$out" | tr -s ' ')"
  if [ "$rc" -ne "$2" ] || ! grep -q -- "$3" <<<"$out"; then
    echo "FAILED: key $1: exit code $rc, output: $out"
    failed=1
  else
    echo "ok: key $1: $3"
  fi
}

make_key good 2048 "" && make_key exponent3 2048 -3 && make_key short 1024 "" || exit 1
expect good 0 "can be built in"
expect exponent3 1 "has the public exponent 3; the signature check needs an exponent of at least 65537"
expect short 1 "is not a 2048-bit RSA public key"
printf 'not a key\n' >"$work/garbage.pem"
expect garbage 1 "is not a 2048-bit RSA public key"
exit "$failed"
