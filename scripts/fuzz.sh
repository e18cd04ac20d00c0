#!/usr/bin/env bash
# Builds the fuzzers with clang in their own tree and runs them for a bounded
# time: the command protocol (Backend/common/fuzz) from a seed corpus of
# valid records (two thirds of the time), the daemon's OpenVPN profile reading
# and check (Backend/service/fuzz) from sample profiles (the rest). Any crash,
# hang, leak or sanitizer report fails the script.
# KESTRAVA_FUZZ_SECONDS: run time of both together (default 60; 0 skips the step).
set -euo pipefail
cd "$(dirname "$0")/.."

RUN_SECONDS="${KESTRAVA_FUZZ_SECONDS:-60}"
[ "$RUN_SECONDS" -eq 0 ] && { echo "fuzz: skipped"; exit 0; }

BUILD=build/fuzz
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DKESTRAVA_FUZZ=ON -DKESTRAVA_WERROR=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build "$BUILD" --target protocol_fuzz protocol_seed_writer ovpn_profile_fuzz -j4
PROTOCOL_SECONDS=$(( RUN_SECONDS * 2 / 3 ))
[ "$PROTOCOL_SECONDS" -gt 0 ] || PROTOCOL_SECONDS=1
PROFILE_SECONDS=$(( RUN_SECONDS - PROTOCOL_SECONDS ))
[ "$PROFILE_SECONDS" -gt 0 ] || PROFILE_SECONDS=1

COMMON_BIN="$BUILD/Backend/common/fuzz"
SERVICE_BIN="$BUILD/Backend/service/fuzz"
SEEDS="$BUILD/seeds"     # regenerated from the current records every run
CORPUS="$BUILD/corpus"   # what the fuzzer finds; kept between local runs
PROFILE_CORPUS="$BUILD/ovpn-corpus"
ARTIFACTS="$BUILD/artifacts"
rm -rf "$SEEDS"
mkdir -p "$SEEDS" "$CORPUS" "$PROFILE_CORPUS" "$ARTIFACTS"
"$COMMON_BIN/protocol_seed_writer" "$SEEDS"

export ASAN_OPTIONS="abort_on_error=1:detect_leaks=1:allocator_may_return_null=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# -malloc_limit_mb: a single allocation far beyond any 4 KiB input is a fault.
LOG="$BUILD/fuzz.log"
run() {
  local bin="$1" seconds="$2" name
  name="$(basename "$bin")"
  shift 2
  if ! "$bin" -max_total_time="$seconds" -max_len=4096 -timeout=10 \
      -malloc_limit_mb=16 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$ARTIFACTS/$name-" "$@" >"$LOG" 2>&1; then
    cat "$LOG"
    echo "fuzz: $name FAILED; the input that failed is in $ARTIFACTS" >&2
    exit 1
  fi
  echo "$name:"
  grep -E '^(Done|stat::)' "$LOG"
}
run "$COMMON_BIN/protocol_fuzz" "$PROTOCOL_SECONDS" "$CORPUS" "$SEEDS"
run "$SERVICE_BIN/ovpn_profile_fuzz" "$PROFILE_SECONDS" "$PROFILE_CORPUS" Backend/service/fuzz/ovpn_seeds
