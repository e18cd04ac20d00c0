#!/usr/bin/env bash
# Installs what is missing, builds the helper daemon, the VPN tools of the
# package, the test package's client (the installation driver) and the
# client's connection engine with its signed driver, then shows the main job
# in the macOS-shaped sandbox: a local openvpn server; the package copied to
# /Applications, whose client, run as an ordinary user, has the sandbox's
# launchd install and start the daemon; and, as that user, one connect and
# disconnect through vpn::ServiceManager, each engine signal printed with the
# ms since the connect call. The sandbox and everything in it go away at the end.
#   scripts/run.sh                   the demonstration
#   scripts/run.sh xray              the same for an Xray profile, against a v2ray
#                                    SOCKS peer in "internet"
#   scripts/run.sh bench [N]         vpn::ServiceManager::connectVPN to connectionConnected
#                                    against openvpn by hand, N rounds each (default 9)
#   scripts/run.sh daemon-bench [N]  the daemon's start request to openvpn's CONNECTED
#                                    against openvpn by hand (the protocol test client)
# The build is optimised and carries the test hooks: the engine driver needs them.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

BUILD=build/release
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON -DKESTRAVA_TEST_HOOKS=ON > /dev/null
case "${1:-demo}" in
  demo) target=engine_demo program=Backend/client_core/tests/engine_demo args=() ;;
  xray) target=engine_demo program=Backend/client_core/tests/engine_demo args=(xray) ;;
  bench) target=engine_bench program=Backend/client_core/tests/engine_bench args=("${2:-9}") ;;
  daemon-bench) target=tunnel_demo program=Backend/service/tests/tunnel_demo args=(bench "${2:-9}") ;;
  *) echo "usage: scripts/run.sh [demo | xray | bench [N] | daemon-bench [N]]" >&2; exit 2 ;;
esac
cmake --build "$BUILD" -j"$(nproc)" --target "$target"

exec tests/rig/sandbox --fake "$BUILD/tests/rig/fakemac/fakemac" --bind "$BUILD" -- "$PWD/$BUILD/$program" "${args[@]}"
