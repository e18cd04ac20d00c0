#!/usr/bin/env bash
# Installs what is missing, builds with AddressSanitizer and UndefinedBehaviorSanitizer, runs the tests,
# then runs the protocol fuzzer for a bounded time.
# Extra arguments go to ctest, e.g. `scripts/test.sh -L quick` or `-LE sandbox`.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

BUILD=build/test
# The tests' limits (CTest's timeouts and their own waits) are multiplied by a
# time scale, taken from the load before the build: 1 on an idle machine (the
# limits hold with the suite's own two tests per core), one more for each
# further process per core the neighbours keep busy, at most 10.
# KESTRAVA_TEST_TIME_SCALE in the environment (a whole number, 1 to 100) sets it.
# The load is read again once the build is done: neighbours that started with
# this run (a second clone's suite, say) are busy by then, and the larger
# scale of the two holds.
cores=$(nproc)
scale_from_load() {
  read -r load _ < /proc/loadavg
  if [ -n "${KESTRAVA_TEST_TIME_SCALE:-}" ]; then
    scale=$KESTRAVA_TEST_TIME_SCALE
  else
    local s
    s=$(awk -v l="$load" -v c="$cores" 'BEGIN { s = 1 + int(l / c); print (s > 10 ? 10 : s) }')
    [ "$s" -gt "${scale:-0}" ] && scale=$s
  fi
  echo "time scale $scale (load $load on $cores cores)"
}
if [ -n "${KESTRAVA_TEST_TIME_SCALE:-}" ]; then
  [[ "$KESTRAVA_TEST_TIME_SCALE" =~ ^[1-9][0-9]?$|^100$ ]] ||
    { echo "KESTRAVA_TEST_TIME_SCALE must be a whole number from 1 to 100" >&2; exit 2; }
fi
scale_from_load
# ccache keeps a fresh clone on the same machine from compiling everything again;
# paths inside the clone are hashed relative to it.
launcher=()
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Debug "${launcher[@]}" \
  -DKESTRAVA_SANITIZE=ON -DKESTRAVA_TEST_HOOKS=ON -DKESTRAVA_WERROR=ON -DBUILD_TESTING=ON \
  -DKESTRAVA_TEST_TIME_SCALE="$scale"
cmake --build "$BUILD" -j"$cores"
built_with=$scale
scale_from_load
# Only the tests' limits change: nothing is compiled again.
[ "$scale" = "$built_with" ] || cmake -S . -B "$BUILD" -DKESTRAVA_TEST_TIME_SCALE="$scale" >/dev/null

# A sanitizer report fails the test that produced it.
export ASAN_OPTIONS="abort_on_error=1:detect_leaks=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$PWD/cmake/lsan.supp:print_suppressions=0"
# Most sandboxed tests spend their time waiting on processes and peers: two per core
# (KESTRAVA_TEST_JOBS to change) keeps the cores busy, and the tests hold at that load.
# An end-to-end test holds about 1.3 GB at its peak (sanitized processes and its
# sandbox's files, which live in memory): no more jobs than a third of the
# machine's GB, so that a second suite beside this one still fits.
jobs=$(( cores * 2 ))
memory_jobs=$(awk '/^MemTotal:/ { j = int($2 / 1048576 / 3); print (j < 1 ? 1 : j) }' /proc/meminfo)
[ "$jobs" -le "$memory_jobs" ] || jobs=$memory_jobs
jobs=${KESTRAVA_TEST_JOBS:-$jobs}
echo "$jobs tests at a time"
(cd "$BUILD" && ctest --output-on-failure -j"$jobs" "$@")

# The command-protocol fuzzer, bounded in time (KESTRAVA_FUZZ_SECONDS, 0 skips).
bash scripts/fuzz.sh
