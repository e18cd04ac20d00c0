#!/usr/bin/env bash
# Makes the tests' certificate authority and the HTTPS peer's certificates:
#   make-certs.sh DIR NAME...
# DIR receives (PEM): ca.pem (the test CA), server.key (one key for every
# certificate below) and, each signed for the NAMEs plus localhost and
# 127.0.0.1:
#   server.pem     signed by the test CA, valid now
#   expired.pem    signed by the test CA, expired years ago
#   untrusted.pem  signed by another CA (rogue-ca.pem) that nobody trusts
# and wrongname.pem, signed by the test CA for "wrong-name.invalid" only.
# Tests that run together share DIR: its makers take turns on a lock beside
# it, and the folder is built aside and moved into place at once, so a reader
# sees a whole one; an existing DIR for the same names is kept. Use one DIR
# per set of names.
set -euo pipefail

dir="$1"
shift
names=("$@")
want="$(printf '%s\n' "${names[@]+"${names[@]}"}")"
ready() { [ -f "$dir/names" ] && [ "$(cat "$dir/names")" = "$want" ] && [ -f "$dir/server.pem" ]; }
ready && exit 0

parent="$(dirname "$dir")"
mkdir -p "$parent"
exec 9>"$dir.lock"
flock 9
ready && exit 0
work="$(mktemp -d "$parent/.certs.XXXXXX")"
trap 'rm -rf "$work"' EXIT
cd "$work"

san="DNS:localhost,IP:127.0.0.1"
for n in "${names[@]+"${names[@]}"}"; do
    san="$san,DNS:$n"
done

newkey() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1" 2>/dev/null; }

# A CA: key, self-signed certificate and the database `openssl ca` keeps.
make_ca() {
    local name="$1"
    newkey "$name.key"
    openssl req -new -x509 -key "$name.key" -out "$name.pem" -days 3650 -subj "/CN=Kestrava test $name" \
        -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
    mkdir -p "$name.db"
    : > "$name.db/index.txt"
    echo 1000 > "$name.db/serial"
    cat > "$name.cnf" <<CNF
[ca]
default_ca = this
[this]
dir = $work/$name.db
database = \$dir/index.txt
serial = \$dir/serial
new_certs_dir = \$dir
certificate = $work/$name.pem
private_key = $work/$name.key
default_md = sha256
policy = any
unique_subject = no
copy_extensions = none
[any]
commonName = supplied
[leaf]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature,keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = \${ENV::LEAF_SAN}
CNF
}

# sign CA OUT SAN [START END]: a leaf certificate for server.key.
sign() {
    local ca="$1" out="$2" leaf_san="$3" dates=()
    if [ $# -ge 5 ]; then
        dates=(-startdate "$4" -enddate "$5")
    else
        dates=(-days 3650)
    fi
    openssl req -new -key server.key -subj "/CN=kestrava-test-peer" -out "$out.csr" 2>/dev/null
    LEAF_SAN="$leaf_san" openssl ca -batch -notext -config "$ca.cnf" -extensions leaf \
        "${dates[@]}" -in "$out.csr" -out "$out" 2>/dev/null
    rm -f "$out.csr"
}

make_ca ca
make_ca rogue-ca
newkey server.key
sign ca server.pem "$san"
sign ca expired.pem "$san" 20200101000000Z 20210101000000Z
sign ca wrongname.pem "DNS:wrong-name.invalid"
sign rogue-ca untrusted.pem "$san"
printf '%s' "$want" > names
[ -n "$want" ] && echo >> names

mkdir -p "$work/out"
mv ca.pem rogue-ca.pem server.key server.pem expired.pem wrongname.pem untrusted.pem names "$work/out/"
# An empty or stale DIR (a test may make the folder before asking) goes aside.
if [ -e "$dir" ]; then
    mv -T "$dir" "$work/previous"
fi
mv -T "$work/out" "$dir"
