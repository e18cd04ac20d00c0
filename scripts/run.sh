#!/usr/bin/env bash
# Installs what is missing, builds the helper daemon, the VPN tools of the
# package, the client and what the demonstrations need, then shows, in the
# macOS-shaped sandbox, the client's main job as a person sees it: a local
# openvpn server that checks a user name and password; the package copied to
# /Applications; for an ordinary user, a profile of that server imported with
# its user name and password (through the client's hub, as the import page
# would); then the real client's window starts as that user, on the caller's
# display when DISPLAY names a local one, else on a virtual display (Xvfb).
# Each step is a click on the window (xdotool): YES when the client offers to
# install its helper (the sandbox's launchd then runs the daemon), OK, then
# Connect. Once a byte crosses the tunnel and the card shows Active, a
# screenshot is written and its path printed; Disconnect is clicked and the
# client ends. The sandbox and everything in it go away at the end.
#   scripts/run.sh                   the window, as above
#   scripts/run.sh headless          the real client without a window: its last profile
#                                    connects at start, a byte crosses the tunnel, SIGTERM
#                                    ends it and the daemon takes the tunnel down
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
case "${1:-window}" in
  window) target=client_run program=src/tests/e2e/client_run args=() ;;
  headless) target=client_demo program=src/tests/e2e/client_demo args=() ;;
  engine) target=engine_demo program=Backend/client_core/tests/engine_demo args=() ;;
  xray) target=engine_demo program=Backend/client_core/tests/engine_demo args=(xray) ;;
  bench) target=engine_bench program=Backend/client_core/tests/engine_bench args=("${2:-9}") ;;
  daemon-bench) target=tunnel_demo program=Backend/service/tests/tunnel_demo args=(bench "${2:-9}") ;;
  hub-bench) target=hub_bench program=src/tests/e2e/hub_bench args=("${2:-50}") ;;
  *) echo "usage: scripts/run.sh [window | headless | engine | xray | bench [N] | daemon-bench [N] | hub-bench [N]]" >&2; exit 2 ;;
esac
cmake --build "$BUILD" -j"$(nproc)" --target "$target"

binds=(--bind "$BUILD")
cookie="$BUILD/run-display.xauth"
if [ "$target" = client_run ] && [ -n "${DISPLAY:-}" ]; then
  # The sandbox has its own network and /tmp: only a local display's socket
  # can be shown to it, with a copy of the display's cookie that names no host.
  auth="${XAUTHORITY:-$(getent passwd "${SUDO_USER:-$(id -un)}" | cut -d: -f6)/.Xauthority}"
  if [[ "$DISPLAY" =~ ^(unix)?:([0-9]+)(\.[0-9]+)?$ ]] && [ -S "/tmp/.X11-unix/X${BASH_REMATCH[2]}" ] &&
     XAUTHORITY="$auth" xdotool getdisplaygeometry > /dev/null 2>&1; then
    trap 'rm -f "$cookie"' EXIT
    (umask 077 && : > "$cookie")
    xauth -f "$auth" nlist "$DISPLAY" 2> /dev/null | sed -e 's/^..../ffff/' | xauth -f "$cookie" nmerge - 2> /dev/null || true
    export KESTRAVA_RUN_DISPLAY="$DISPLAY" KESTRAVA_RUN_XAUTHORITY="$PWD/$cookie"
    binds+=(--ro-bind /tmp/.X11-unix)
  else
    echo "DISPLAY=$DISPLAY is not a local display the sandbox can reach: the window shows on a virtual one"
  fi
fi
tests/rig/sandbox --fake "$BUILD/tests/rig/fakemac/fakemac" "${binds[@]}" -- "$PWD/$BUILD/$program" "${args[@]}"
