#!/usr/bin/env bash
# The build's check of the public signing keys, run on keys made here: a 2048-bit key with the
# exponent 65537 is taken; exponent 3 and a 1024-bit modulus are refused with their reasons; a
# file of several keys is taken when each is, else refused naming the position of the bad one;
# the fingerprints printed are openssl's SHA-256 of each key's DER form.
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
: >"$work/empty.pem"
expect empty 1 "empty.pem is not a 2048-bit RSA public key .* it holds no -----BEGIN PUBLIC KEY----- line"

make_key next 2048 "" || exit 1
cat "$work/good.pem" "$work/next.pem" >"$work/good-next.pem"
cat "$work/good.pem" "$work/next.pem" "$work/exponent3.pem" >"$work/third-weak.pem"
cat "$work/good.pem" "$work/short.pem" >"$work/second-short.pem"
cat "$work/good.pem" "$work/good.pem" >"$work/twice.pem"
{ cat "$work/good.pem"; echo; cat "$work/next.pem"; } >"$work/blank-line.pem"
expect good-next 0 "the 2 public keys in $work/good-next.pem can be built in"
expect third-weak 1 "the key number 3 in $work/third-weak.pem has the public exponent 3"
expect second-short 1 "the key number 2 in $work/second-short.pem is not a 2048-bit RSA public key"
expect twice 1 "the key number 2 in $work/twice.pem is the key number 1 again"
expect blank-line 1 "the key number 1 in $work/blank-line.pem is not a 2048-bit RSA public key"

# The fingerprints, in the keys' order, as openssl and sha256sum print them.
fingerprint() { openssl pkey -pubin -in "$work/$1.pem" -outform DER | sha256sum | cut -c1-64; }
want="SHA-256 $(fingerprint good) SHA-256 $(fingerprint next)"
got="$(cmake -DKEY="$work/good-next.pem" -P "$script" 2>&1 | sed -n 's/^-- \(SHA-256 .*\)/\1/p' | tr '\n' ' ')"
if [ "$got" = "$want " ]; then
  echo "ok: the fingerprints of good-next.pem are openssl's"
else
  echo "FAILED: fingerprints of good-next.pem: expected [$want ], got [$got]"
  failed=1
fi
exit "$failed"
