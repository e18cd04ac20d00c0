#!/usr/bin/env bash
# Installs what is missing, builds the helper daemon, the VPN tools of the
# package, the test package's client (the installation driver) and the
# protocol client, then shows the daemon's main job in the macOS-shaped
# sandbox: a local openvpn server; the package copied to /Applications, whose
# client, run as an ordinary user, has the sandbox's launchd install and start
# the daemon; and one connect and disconnect through the command protocol,
# each answer printed. The sandbox and everything in it go away at the end.
#   scripts/run.sh            the demonstration
#   scripts/run.sh bench [N]  the start-to-connected benchmark (N rounds, default 9)
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

BUILD=build/release
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON > /dev/null
cmake --build "$BUILD" -j"$(nproc)" --target tunnel_demo

exec tests/rig/sandbox --fake "$BUILD/tests/rig/fakemac/fakemac" --bind "$BUILD" -- \
  "$PWD/$BUILD/Backend/service/tests/tunnel_demo" "${@:-demo}"
