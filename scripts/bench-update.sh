#!/usr/bin/env bash
# The update download through NewVersionDialog (the update driver) against
# curl, side by side, from the tests' HTTPS peer on loopback, in the sandbox,
# on an optimised build. Prints the medians, their ratio and how far the
# client's memory rose during the download (peak over the resident size
# before it).
# usage: bench-update.sh [MEGABYTES] [RUNS]   (200 and 5 by default)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

BUILD=build/release
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON -DKESTRAVA_TEST_HOOKS=ON >/dev/null
cmake --build "$BUILD" -j"${JOBS:-3}" --target update_driver fakemac >/dev/null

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
  now() { date +%s.%N; }
  curls=() clients=() written=() rise=0
  for _ in $(seq "$runs"); do
    t0=$(now)
    runuser -u kvuser -- curl -sS --cacert "$KESTRAVA_EXTRA_CA" -o /tmp/curl.dmg "$url"
    t1=$(now)
    # The body is no image: the installation stops at the attach, right after the write.
    out=$(runuser -u kvuser -- "$root/src/tests/update_driver" /tmp "$url" 2>/dev/null)
    t2=$(now)
    grep -q "^error" <<<"$out"
    kb=$(( $(sed -n "s/^peak-rss \([0-9]*\) kB/\1/p" <<<"$out") - $(sed -n "s/^rss-before \([0-9]*\) kB/\1/p" <<<"$out") ))
    (( kb > rise )) && rise=$kb
    curls+=("$(echo "$t1 - $t0" | bc)") clients+=("$(echo "$t2 - $t1" | bc)")
    written+=("$(echo "$(sed -n "s/^written-ms \([0-9]*\)/\1/p" <<<"$out") / 1000" | bc -l)")
    rm -f /tmp/curl.dmg
  done
  median() { printf "%s\n" "$@" | sort -n | sed -n "$(( ($# + 1) / 2 ))p"; }
  c=$(median "${curls[@]}") d=$(median "${clients[@]}") w=$(median "${written[@]}")
  printf "image: %d MB, %d runs\n" "$mb" "$runs"
  printf "curl:   median %.2f s\n" "$c"
  printf "client: median %.2f s (download, write, refused attach)\n" "$d"
  printf "client/curl: %.2f\n" "$(echo "$d / $c" | bc -l)"
  printf "client, from the download'"'"'s start until the image is on disk: median %.2f s, %.2f of curl'"'"'s whole run\n" "$w" "$(echo "$w / $c" | bc -l)"
  printf "client memory during the download: peak %.1f MB over the resident size before it\n" "$(echo "$rise / 1024" | bc -l)"
  kill %1; wait || true' bash "$ROOT" "$PEER" "${1:-200}" "${2:-5}"
