#!/usr/bin/env bash
# Seals an application bundle, the Linux form of a whole-bundle code signature:
# BUNDLE/Contents/_CodeSignature/CodeResources lists every entry of the bundle
# and CodeResources.sig is its detached CMS signature.
# usage: seal-bundle.sh BUNDLE SIGNING_DIR
#   SIGNING_DIR holds signer.pem, signer.key and chain.pem (may be empty).
# CodeResources: the line "kestrava-seal 1", then one tab-separated line per
# entry, sorted by path (relative to BUNDLE; the seal's own folder and two
# files are not listed):
#   dir   PATH
#   file  x|-  SHA256  PATH      (x: some execute bit is set)
#   link  PATH  TARGET
set -euo pipefail

die() { echo "seal-bundle: $*" >&2; exit 1; }

[ $# -eq 2 ] || die "usage: seal-bundle.sh BUNDLE SIGNING_DIR"
bundle=$1
identity=$(realpath -e "$2") || die "no signing folder: $2"
[ -d "$bundle" ] && [ ! -L "$bundle" ] || die "not a bundle folder: $bundle"
for f in signer.pem signer.key; do [ -r "$identity/$f" ] || die "missing $identity/$f"; done

cd "$bundle"
seal=Contents/_CodeSignature
mkdir -p "$seal"
rm -f "$seal/CodeResources" "$seal/CodeResources.sig"

plain() { [[ "$1" != *[[:cntrl:]]* ]]; }

list() {
    printf 'kestrava-seal 1\n'
    local path target mode
    while IFS= read -r -d '' path; do
        path=${path#./}
        case "$path" in "$seal"|"$seal/CodeResources"|"$seal/CodeResources.sig") continue ;; esac
        plain "$path" || die "a name with control characters cannot be sealed: $path"
        if [ -L "$path" ]; then
            target=$(readlink -- "$path"; echo .)
            target=${target%$'\n.'}
            plain "$target" && [ -n "$target" ] || die "a link target with control characters cannot be sealed: $path"
            printf 'link\t%s\t%s\n' "$path" "$target"
        elif [ -d "$path" ]; then
            printf 'dir\t%s\n' "$path"
        elif [ -f "$path" ]; then
            mode=$(stat -c %a -- "$path")
            local x=-
            (( 8#$mode & 8#111 )) && x=x
            printf 'file\t%s\t%s\t%s\n' "$x" "$(sha256sum < "$path" | cut -c1-64)" "$path"
        else
            die "neither file, folder nor link: $path"
        fi
    done < <(find . -mindepth 1 -print0 | LC_ALL=C sort -z)
}

listing=$(list)
printf '%s\n' "$listing" > "$seal/CodeResources"
certs=()
[ -s "$identity/chain.pem" ] && certs=(-certfile "$identity/chain.pem")
openssl cms -sign -binary -md sha256 -in "$seal/CodeResources" -out "$seal/CodeResources.sig" -outform DER \
    -signer "$identity/signer.pem" -inkey "$identity/signer.key" "${certs[@]}"
