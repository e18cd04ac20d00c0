#!/usr/bin/env bash
# Takes Montserrat and Montserrat Alternates from their npm packages (pinned
# below) and writes one merged font per style, with the licence, into the
# client's font resources. Run by hand when the fonts are to change; the build
# uses the committed files and needs neither npm nor this script.
# Needs: npm, python3 with fontTools (Debian: python3-fonttools).
set -euo pipefail

MONTSERRAT_VERSION=5.3.0
ALTERNATES_VERSION=5.3.0

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
out=${1:-$repo/src/resources/fonts/montserrat}
python=${PYTHON:-/usr/bin/python3}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

(cd "$work" && npm pack --silent "@fontsource/montserrat@$MONTSERRAT_VERSION" \
   "@fontsource/montserrat-alternates@$ALTERNATES_VERSION" >/dev/null)
mkdir -p "$work/m" "$work/a" "$out"
tar xzf "$work/fontsource-montserrat-$MONTSERRAT_VERSION.tgz" -C "$work/m"
tar xzf "$work/fontsource-montserrat-alternates-$ALTERNATES_VERSION.tgz" -C "$work/a"

# weight  file style     name style
styles=(
  "100 Thin Thin"
  "200 ExtraLight ExtraLight"
  "300 Light Light"
  "400 Regular Regular"
  "500 Medium Medium"
  "600 SemiBold SemiBold"
  "700 Bold Bold"
  "800 ExtraBold ExtraBold"
  "900 Black Black"
)

merge_family() {  # FAMILY FILE-PREFIX PACKAGE-DIR
  local family=$1 prefix=$2 dir=$3 weight file name slant suffix italic
  for entry in "${styles[@]}"; do
    read -r weight file name <<<"$entry"
    for slant in normal italic; do
      if [ $slant = normal ]; then suffix=$file; italic=0; sname=$name
      else
        italic=1
        if [ "$file" = Regular ]; then suffix=Italic; sname=Italic
        else suffix=${file}Italic; sname="$name Italic"; fi
      fi
      local subsets=()
      for script in latin latin-ext cyrillic cyrillic-ext; do
        subsets+=("$dir/package/files/$prefix-$script-$weight-$slant.woff")
      done
      "$python" "$here/merge_fonts.py" "$family" "$sname" "$weight" "$italic" \
        "$out/${family// /}-$suffix.otf" "${subsets[@]}"
    done
  done
}

merge_family "Montserrat" montserrat "$work/m"
merge_family "Montserrat Alternates" montserrat-alternates "$work/a"
cp "$work/m/package/LICENSE" "$out/SIL Open Font License.txt"
echo "fonts written to $out"
