#!/usr/bin/env bash
# Installs what is missing, builds the helper daemon, the VPN tools of the
# package, the client and what the demonstrations need, then shows, in the
# macOS-shaped sandbox, the client's main job: a local openvpn server that
# checks a user name and password; the package copied to /Applications; as an
# ordinary user, the client's hub (through its test driver, until the client
# has a window) has the sandbox's launchd install and start the daemon,
# imports one profile with its user name and password and sets it to connect
# at start; then the real client starts headless, connects that profile at
# start, a byte crosses the tunnel, and SIGTERM ends the client: the daemon
# takes the tunnel down. The sandbox and everything in it go away at the end.
#   scripts/run.sh                   the demonstration
#   scripts/run.sh engine            one connect and disconnect through the connection
#                                    engine (vpn::ServiceManager), each engine signal
#                                    printed with the ms since the connect call
#   scripts/run.sh xray              the same for an Xray profile, against a v2ray
#                                    SOCKS peer in "internet"
#   scripts/run.sh bench [N]         vpn::ServiceManager::connectVPN to connectionConnected
#                                    against openvpn by hand, N rounds each (default 9)
#   scripts/run.sh daemon-bench [N]  the daemon's start request to openvpn's CONNECTED
#                                    against openvpn by hand (the protocol test client)
#   scripts/run.sh hub-bench [N]     N connect/disconnect cycles through the client's hub
#                                    (default 50): the client's and the daemon's RSS
# The build is optimised and carries the test hooks: the drivers need them.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

BUILD=build/release
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON -DKESTRAVA_TEST_HOOKS=ON > /dev/null
case "${1:-demo}" in
  demo) target=client_demo program=src/tests/e2e/client_demo args=() ;;
  engine) target=engine_demo program=Backend/client_core/tests/engine_demo args=() ;;
  xray) target=engine_demo program=Backend/client_core/tests/engine_demo args=(xray) ;;
  bench) target=engine_bench program=Backend/client_core/tests/engine_bench args=("${2:-9}") ;;
  daemon-bench) target=tunnel_demo program=Backend/service/tests/tunnel_demo args=(bench "${2:-9}") ;;
  hub-bench) target=hub_bench program=src/tests/e2e/hub_bench args=("${2:-50}") ;;
  *) echo "usage: scripts/run.sh [demo | engine | xray | bench [N] | daemon-bench [N] | hub-bench [N]]" >&2; exit 2 ;;
esac
cmake --build "$BUILD" -j"$(nproc)" --target "$target"

exec tests/rig/sandbox --fake "$BUILD/tests/rig/fakemac/fakemac" --bind "$BUILD" -- "$PWD/$BUILD/$program" "${args[@]}"
