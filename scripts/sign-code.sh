#!/usr/bin/env bash
# Signs a program for one role, the Linux form of a code signature with a
# signing identifier: FILE.sig is a CMS signature (DER) that holds the code
# directory
#   kestrava-code 1
#   identifier IDENTIFIER
#   sha256 <SHA-256 of FILE, 64 lower-case hex digits>
# usage: sign-code.sh FILE IDENTIFIER SIGNING_DIR
#   SIGNING_DIR holds signer.pem, signer.key and chain.pem (may be empty).
set -euo pipefail

die() { echo "sign-code: $*" >&2; exit 1; }

[ $# -eq 3 ] || die "usage: sign-code.sh FILE IDENTIFIER SIGNING_DIR"
file=$1 identifier=$2 identity=$3
[ -f "$file" ] && [ ! -L "$file" ] || die "not a regular file: $file"
[[ -n "$identifier" && "$identifier" != *[[:cntrl:]]* ]] || die "a plain identifier is needed"
for f in signer.pem signer.key; do [ -r "$identity/$f" ] || die "missing $identity/$f"; done

directory=$(mktemp)
trap 'rm -f "$directory"' EXIT
printf 'kestrava-code 1\nidentifier %s\nsha256 %s\n' "$identifier" "$(sha256sum < "$file" | cut -c1-64)" > "$directory"
certs=()
[ -s "$identity/chain.pem" ] && certs=(-certfile "$identity/chain.pem")
openssl cms -sign -binary -nodetach -md sha256 -in "$directory" -out "$file.sig" -outform DER \
    -signer "$identity/signer.pem" -inkey "$identity/signer.key" "${certs[@]}"
