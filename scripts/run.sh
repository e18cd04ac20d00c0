#!/usr/bin/env bash
# Installs what is missing, builds the product and runs it.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

BUILD=build/release
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF
cmake --build "$BUILD" -j"$(nproc)"

echo
echo "Built the common foundation library: $BUILD/Backend/common/libkestrava_common.a"
echo "The helper daemon and the client application are not built yet; once they are,"
echo "this command starts the daemon in the sandbox and drives one connect and disconnect."
