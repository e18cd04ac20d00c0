#!/usr/bin/env bash
# Builds the command-protocol fuzzer with clang in its own tree and runs it for
# a bounded time from a seed corpus of valid records. Any crash, leak or
# sanitizer report fails the script.
# KESTRAVA_FUZZ_SECONDS: run time (default 60; 0 skips the step).
set -euo pipefail
cd "$(dirname "$0")/.."

RUN_SECONDS="${KESTRAVA_FUZZ_SECONDS:-60}"
[ "$RUN_SECONDS" -eq 0 ] && { echo "fuzz: skipped"; exit 0; }

BUILD=build/fuzz
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DKESTRAVA_FUZZ=ON -DKESTRAVA_WERROR=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build "$BUILD" --target protocol_fuzz protocol_seed_writer -j4

BIN="$BUILD/Backend/common/fuzz"
SEEDS="$BUILD/seeds"     # regenerated from the current records every run
CORPUS="$BUILD/corpus"   # what the fuzzer finds; kept between local runs
ARTIFACTS="$BUILD/artifacts"
rm -rf "$SEEDS"
mkdir -p "$SEEDS" "$CORPUS" "$ARTIFACTS"
"$BIN/protocol_seed_writer" "$SEEDS"

export ASAN_OPTIONS="abort_on_error=1:detect_leaks=1:allocator_may_return_null=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# -malloc_limit_mb: a single allocation far beyond any 4 KiB input is a fault.
LOG="$BUILD/fuzz.log"
if ! "$BIN/protocol_fuzz" -max_total_time="$RUN_SECONDS" -max_len=4096 -timeout=10 \
    -malloc_limit_mb=16 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$ARTIFACTS/" "$CORPUS" "$SEEDS" >"$LOG" 2>&1; then
  cat "$LOG"
  echo "fuzz: FAILED; the input that failed is in $ARTIFACTS" >&2
  exit 1
fi
grep -E '^(Done|stat::)' "$LOG"
