#!/usr/bin/env bash
# Round trips over the daemon's socket against a bare echo server in a process
# of its own, in the sandbox, on an optimised build. Prints a table for the README.
#   scripts/bench-daemon.sh [--pinned] [N]
# --pinned: the daemon, the echo and the client all on one CPU, so the figure
# is the work each round trip costs rather than how the scheduler spreads it.
# BUILD: an optimised build folder already configured; JOBS: build parallelism.
set -euo pipefail
cd "$(dirname "$0")/.."
pin=()
if [ "${1:-}" = --pinned ]; then
  pin=(taskset -c "$(( $(nproc) - 1 ))")
  shift
fi
bash scripts/install-deps.sh

if [ -z "${BUILD:-}" ]; then
  BUILD=build/bench
  cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
fi
cmake --build "$BUILD" -j"${JOBS:-$(nproc)}" --target K7ZQ2WXB5D.Kestrava.helper daemon_roundtrip_bench fakemac >/dev/null

ROOT=$PWD/$BUILD
"${pin[@]}" tests/rig/sandbox --fake "$ROOT/tests/rig/fakemac/fakemac" --bind "$ROOT" -- bash -c '
  "$0/Backend/service/K7ZQ2WXB5D.Kestrava.helper" 2>/dev/null &
  for _ in $(seq 100); do [ -S /var/run/K7ZQ2WXB5D.Kestrava.helper ] && break; sleep 0.1; done
  "$0/bench/Bench.app/Contents/MacOS/Kestrava" /var/run/K7ZQ2WXB5D.Kestrava.helper "${1:-20000}"
  kill %1; wait' "$ROOT" "${1:-20000}"
