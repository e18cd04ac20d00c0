#!/usr/bin/env bash
# The update download through NewVersionDialog (the update driver) against
# curl, side by side (in turns, each first every other run), from the tests'
# HTTPS peer on loopback, in the sandbox, on an optimised build. Prints the
# download times (curl's own transfer time; the client's from the download's
# start until the image is on disk) and the whole programs', their ratios, and
# how far the client's memory rose during the download (peak over the
# resident size before it). Then the client installs a sealed image whose
# program is LARGE MB and which holds another file of a third of that
# (scripts/seal-bundle.sh with the build's identity), and the script prints
# how far its memory rose from before the download to the installation's end.
# usage: bench-update.sh [MEGABYTES] [RUNS] [LARGE]   (200, 5 and 180 by default)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

BUILD=build/release
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON -DKESTRAVA_TEST_HOOKS=ON >/dev/null
cmake --build "$BUILD" -j"${JOBS:-2}" --target update_driver fakemac >/dev/null
SIGNING=$(sed -n 's/^KESTRAVA_SIGNING_DIR:PATH=//p' "$BUILD/CMakeCache.txt")
[ -n "$SIGNING" ] || SIGNING=$PWD/$BUILD/dev-signing
SIGNING=$(realpath -e "$SIGNING")

ROOT=$PWD/$BUILD
PEER=$PWD/tests/rig/https-server
tests/rig/sandbox --fake "$ROOT/tests/rig/fakemac/fakemac" --bind "$ROOT" --ro-bind "$PWD/scripts" \
  $([[ $SIGNING == "$ROOT"/* ]] || echo "--ro-bind $SIGNING") -- bash -c '
  set -euo pipefail
  root=$1 peer=$2 mb=$3 runs=$4 large=$5 scripts=$6 signing=$7
  work=$root/bench-update
  mkdir -p "$work"
  bash "$peer/make-certs.sh" "$work/certs" updates.example.test >/dev/null
  bytes=$((mb * 1000000))

  # A sealed 1.0.33.0 whose program is large, and a 1.0.32.6 installed in /Applications.
  plist() {
    printf "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
    printf "<key>CFBundleIdentifier</key><string>K7ZQ2WXB5D.Kestrava</string>"
    printf "<key>CFBundleShortVersionString</key><string>%s</string>" "$1"
    printf "<key>CFBundleVersion</key><string>%s</string></dict></plist>\n" "$1"
  }
  app() {  # FOLDER VERSION PROGRAM_MB
    local a=$1/Kestrava.app
    rm -rf "$a" && mkdir -p "$a/Contents/MacOS" "$a/Contents/Resources"
    plist "$2" > "$a/Contents/Info.plist"
    { cat /bin/true; head -c "$(($3 * 1000000))" /dev/urandom; } > "$a/Contents/MacOS/Kestrava"
    chmod 755 "$a/Contents/MacOS/Kestrava"
    openssl cms -sign -binary -md sha256 -in "$a/Contents/MacOS/Kestrava" -out "$a/Contents/MacOS/Kestrava.sig" \
      -outform DER -signer "$signing/signer.pem" -inkey "$signing/signer.key" -certfile "$signing/chain.pem"
    head -c "$(($3 * 1000000 / 3))" /dev/urandom > "$a/Contents/Resources/data.bin"
    bash "$scripts/seal-bundle.sh" "$a" "$signing"
  }
  rm -rf "$work/image" && mkdir -p "$work/image"
  app "$work/image" 1.0.33.0 "$large"
  mksquashfs "$work/image" "$work/sealed.dmg" -quiet -no-progress -noappend -all-root >/dev/null
  rm -rf "$work/image"
  image_mb=$(( $(stat -c %s "$work/sealed.dmg") / 1000000 ))
  printf "{\"routes\": {\"/Kestrava.dmg\": {\"body_size\": %d}, \"/sealed.dmg\": {\"body_file\": \"%s\"}}}\n" \
    "$bytes" "$work/sealed.dmg" > "$work/script.json"
  rm -f "$work/ready"
  python3 "$peer/server.py" --cert "$work/certs/server.pem" --key "$work/certs/server.key" \
    --script "$work/script.json" --log /dev/null --ready "$work/ready" --bind 127.0.0.1 &
  for _ in $(seq 300); do [ -s "$work/ready" ] && break; sleep 0.1; done
  port=$(python3 -c "import json,sys; print(json.load(open(sys.argv[1]))[\"https\"])" "$work/ready")
  url=https://127.0.0.1:$port/Kestrava.dmg
  useradd -M -G admin kvuser
  export KESTRAVA_EXTRA_CA=$work/certs/ca.pem
  # curl trusts what the client does: the system'"'"'s CAs and the test CA.
  cat /etc/ssl/certs/ca-certificates.crt "$KESTRAVA_EXTRA_CA" > "$work/trusted.pem"
  now() { date +%s.%N; }
  median() { printf "%s\n" "$@" | sort -n | sed -n "$(( ($# + 1) / 2 ))p"; }
  curls=() clients=() curl_dl=() client_dl=() ratios=() rise=0
  # curl reports its transfer (connection to last byte) itself.
  fetch_curl() {
    dl=$(runuser -u kvuser -- curl -sS --cacert "$work/trusted.pem" -o /tmp/curl.dmg -w "%{time_total}" "$url")
  }
  # The body is no image: the installation stops at the attach, right after the write.
  fetch_client() { out=$(runuser -u kvuser -- "$root/src/tests/update_driver" /tmp "$url" 2>/dev/null); }
  for run in $(seq "$runs"); do
    # Each goes first in every other run: neither gains from a warm server or cache.
    if (( run % 2 )); then
      t0=$(now); fetch_curl; t1=$(now); fetch_client; t2=$(now)
      curls+=("$(echo "$t1 - $t0" | bc)") clients+=("$(echo "$t2 - $t1" | bc)")
    else
      t0=$(now); fetch_client; t1=$(now); fetch_curl; t2=$(now)
      clients+=("$(echo "$t1 - $t0" | bc)") curls+=("$(echo "$t2 - $t1" | bc)")
    fi
    grep -q "^error" <<<"$out"
    kb=$(( $(sed -n "s/^peak-rss \([0-9]*\) kB/\1/p" <<<"$out") - $(sed -n "s/^rss-before \([0-9]*\) kB/\1/p" <<<"$out") ))
    (( kb > rise )) && rise=$kb
    w=$(echo "$(sed -n "s/^written-ms \([0-9]*\)/\1/p" <<<"$out") / 1000" | bc -l)
    curl_dl+=("$dl") client_dl+=("$w") ratios+=("$(echo "$w / $dl" | bc -l)")
    rm -f /tmp/curl.dmg
  done
  c=$(median "${curls[@]}") d=$(median "${clients[@]}")
  printf "image: %d MB, %d runs\n" "$mb" "$runs"
  printf "download (curl: its transfer; client: from the download'"'"'s start until the image is on disk)\n"
  printf "  curl %.2f s, client %.2f s (medians); client/curl %.2f (median of the runs'"'"' ratios)\n" \
    "$(median "${curl_dl[@]}")" "$(median "${client_dl[@]}")" "$(median "${ratios[@]}")"
  printf "  each run, curl/client:"
  for i in "${!ratios[@]}"; do printf " %.2f/%.2f" "${curl_dl[$i]}" "${client_dl[$i]}"; done
  printf "\n"
  printf "whole programs (the client also starts Qt and runs the refused attach)\n"
  printf "  curl %.2f s, client %.2f s (medians); client/curl %.2f\n" "$c" "$d" "$(echo "$d / $c" | bc -l)"
  printf "client memory during the download: peak %.1f MB over the resident size before it\n" "$(echo "$rise / 1024" | bc -l)"

  # The installation: download, attach, seal checks of the volume and of the copy, ditto, swap.
  mkdir -p /Applications && app /Applications 1.0.32.6 1 && chown -R kvuser: /Applications
  out=$(runuser -u kvuser -- "$root/src/tests/update_driver" /Applications/Kestrava.app/Contents/MacOS \
    "https://127.0.0.1:$port/sealed.dmg" 2>/dev/null)
  grep -q "^finished 0" <<<"$out" || { echo "the sealed image was not installed: $out" >&2; exit 1; }
  grep -q "<string>1.0.33.0</string>" /Applications/Kestrava.app/Contents/Info.plist
  kb=$(( $(sed -n "s/^peak-rss \([0-9]*\) kB/\1/p" <<<"$out") - $(sed -n "s/^rss-before \([0-9]*\) kB/\1/p" <<<"$out") ))
  printf "installing a sealed %d MB image (a %d MB program, a %d MB file): peak %.1f MB over the resident size before\n" \
    "$image_mb" "$large" "$((large / 3))" "$(echo "$kb / 1024" | bc -l)"
  rm -f "$work/sealed.dmg"
  kill %1; wait || true' bash "$ROOT" "$PEER" "${1:-200}" "${2:-5}" "${3:-180}" "$PWD/scripts" "$SIGNING"
