#!/usr/bin/env bash
# Installs what is missing, builds with AddressSanitizer and UndefinedBehaviorSanitizer, runs the tests,
# then runs the protocol fuzzer for a bounded time.
# Extra arguments go to ctest, e.g. `scripts/test.sh -L quick` or `-LE sandbox`.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

BUILD=build/test
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Debug \
  -DKESTRAVA_SANITIZE=ON -DKESTRAVA_TEST_HOOKS=ON -DKESTRAVA_WERROR=ON -DBUILD_TESTING=ON
cmake --build "$BUILD" -j"$(nproc)"

# A sanitizer report fails the test that produced it.
export ASAN_OPTIONS="abort_on_error=1:detect_leaks=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$PWD/cmake/lsan.supp:print_suppressions=0"
(cd "$BUILD" && ctest --output-on-failure -j"$(nproc)" "$@")

# The command-protocol fuzzer, bounded in time (KESTRAVA_FUZZ_SECONDS, 0 skips).
bash scripts/fuzz.sh
