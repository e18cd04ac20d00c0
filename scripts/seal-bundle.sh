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

# One find, one sort and one sha256sum for the whole bundle: a process per
# entry made sealing slow on a busy machine.
list() {
    printf 'kestrava-seal 1\n'
    local path type mode target
    local -A types modes targets
    local -a paths files
    while IFS= read -r -d '' path && IFS= read -r -d '' type && IFS= read -r -d '' mode &&
        IFS= read -r -d '' target; do
        types[$path]=$type modes[$path]=$mode targets[$path]=$target
    done < <(find . -mindepth 1 -printf '%P\0%y\0%m\0%l\0')
    mapfile -d '' -t paths < <(find . -mindepth 1 -printf '%P\0' | LC_ALL=C sort -z)
    for path in "${paths[@]}"; do
        case "$path" in "$seal"|"$seal/CodeResources"|"$seal/CodeResources.sig") continue ;; esac
        plain "$path" || die "a name with control characters cannot be sealed: $path"
        case "${types[$path]-}" in
            l) target=${targets[$path]}
               plain "$target" && [ -n "$target" ] || die "a link target with control characters cannot be sealed: $path" ;;
            d|f) [ "${types[$path]}" = d ] || files+=("$path") ;;
            *) die "neither file, folder nor link: $path" ;;
        esac
    done
    local -A digests
    if [ ${#files[@]} -gt 0 ]; then
        local line i=0
        # -z: names as given, one NUL-ended "DIGEST  NAME" per file, in order.
        while IFS= read -r -d '' line; do
            digests[${files[i++]}]=${line:0:64}
        done < <(sha256sum -z -- "${files[@]}")
        [ "$i" -eq ${#files[@]} ] || die "could not hash every file"
    fi
    for path in "${paths[@]}"; do
        case "$path" in "$seal"|"$seal/CodeResources"|"$seal/CodeResources.sig") continue ;; esac
        case "${types[$path]}" in
            l) printf 'link\t%s\t%s\n' "$path" "${targets[$path]}" ;;
            d) printf 'dir\t%s\n' "$path" ;;
            f) mode=${modes[$path]}
               local x=-
               (( 8#$mode & 8#111 )) && x=x
               printf 'file\t%s\t%s\t%s\n' "$x" "${digests[$path]}" "$path" ;;
        esac
    done
}

listing=$(list)
printf '%s\n' "$listing" > "$seal/CodeResources"
certs=()
[ -s "$identity/chain.pem" ] && certs=(-certfile "$identity/chain.pem")
openssl cms -sign -binary -md sha256 -in "$seal/CodeResources" -out "$seal/CodeResources.sig" -outform DER \
    -signer "$identity/signer.pem" -inkey "$identity/signer.key" "${certs[@]}"
