#!/usr/bin/env bash
# Makes a signing identity: a CA, and a leaf it issues for code signing.
# Usage: make-signing-identity.sh FOLDER "Common Name"
# FOLDER gets signer.pem, signer.key, chain.pem (the CA) and ca.key.
set -euo pipefail
dir=$1
name=${2:-Kestrava Development}
mkdir -p "$dir"
chmod 700 "$dir"
cd "$dir"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 3650 \
  -subj "/CN=$name CA" -keyout ca.key -out chain.pem \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign" 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
  -subj "/CN=$name/OU=K7ZQ2WXB5D" -keyout signer.key -out signer.csr 2>/dev/null
printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' > leaf.ext
openssl x509 -req -in signer.csr -CA chain.pem -CAkey ca.key -CAcreateserial -days 3650 \
  -extfile leaf.ext -out signer.pem 2>/dev/null
rm -f signer.csr leaf.ext chain.srl
chmod 600 signer.key ca.key
