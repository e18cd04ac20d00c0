#!/usr/bin/env bash
# Round trips of GET_CMD_STATUS through the client's helper link, beside a bare
# socket client and a bare echo server, in the sandbox, on an optimised build.
# Prints a table for the README.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

BUILD=build/bench
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$BUILD" -j4 --target K7ZQ2WXB5D.Kestrava.helper helper_link_bench fakemac >/dev/null

ROOT=$PWD/$BUILD
tests/rig/sandbox --fake "$ROOT/tests/rig/fakemac/fakemac" --bind "$ROOT" -- bash -c '
  "$0/Backend/service/K7ZQ2WXB5D.Kestrava.helper" 2>/dev/null &
  for _ in $(seq 100); do [ -S /var/run/K7ZQ2WXB5D.Kestrava.helper ] && break; sleep 0.1; done
  "$0/bench/LinkBench.app/Contents/MacOS/Kestrava" "${1:-20000}"
  kill %1; wait' "$ROOT" "${1:-20000}"
