#!/usr/bin/env bash
# The update download through NewVersionDialog (the update driver) against
# curl, side by side (in turns, each first every other run), from the tests'
# HTTPS peer on loopback, in the sandbox, on an optimised build. Prints the
# download times (curl's own transfer time; the client's from the download's
# start until the image is on disk) and the whole programs', their ratios, and
# how far the client's memory rose during the download (peak over the
# resident size before it).
# usage: bench-update.sh [MEGABYTES] [RUNS]   (200 and 5 by default)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

BUILD=build/release
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON -DKESTRAVA_TEST_HOOKS=ON >/dev/null
cmake --build "$BUILD" -j"${JOBS:-2}" --target update_driver fakemac >/dev/null

ROOT=$PWD/$BUILD
PEER=$PWD/tests/rig/https-server
tests/rig/sandbox --fake "$ROOT/tests/rig/fakemac/fakemac" --bind "$ROOT" -- bash -c '
  set -euo pipefail
  root=$1 peer=$2 mb=$3 runs=$4
  work=$root/bench-update
  mkdir -p "$work"
  bash "$peer/make-certs.sh" "$work/certs" updates.example.test >/dev/null
  bytes=$((mb * 1000000))
  printf "{\"routes\": {\"/Kestrava.dmg\": {\"body_size\": %d}}}\n" "$bytes" > "$work/script.json"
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
  kill %1; wait || true' bash "$ROOT" "$PEER" "${1:-200}" "${2:-5}"
