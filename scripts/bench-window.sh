#!/usr/bin/env bash
# Start-up of the client's window beside a bare QML window of the same size
# (617x500), on an optimised build, in the sandbox, as an ordinary user, on a
# virtual X display (Xvfb, Mesa's software GL): from the process's start to
# its first frame swapped (announced on standard error), and its
# resident memory 5 s after that frame (the client's splash lasts 3 s). The
# two programs take turns, N rounds (default 7); medians and their ratios.
# The build carries the test hooks so every box answers at once (NO) instead
# of waiting on a person; no daemon is installed.
#   scripts/bench-window.sh [N]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

BUILD=build/bench-window
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON -DKESTRAVA_TEST_HOOKS=ON >/dev/null
cmake --build "$BUILD" -j3 --target Kestrava bare_window_bench fakemac launchd >/dev/null

ROOT=$PWD/$BUILD
exec tests/rig/sandbox --fake "$ROOT/tests/rig/fakemac/fakemac" --bind "$ROOT" -- python3 -c '
import os, re, signal, statistics, subprocess, sys, time

client, bare, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])
user = "kvbench"
subprocess.run(["useradd", "-m", "-G", "admin", user], stderr=subprocess.DEVNULL)
display = ":77"
xvfb = subprocess.Popen(["Xvfb", display, "-ac", "-nolisten", "tcp", "-screen", "0", "1280x1024x24"],
                        stderr=subprocess.DEVNULL)
while not os.path.exists("/tmp/.X11-unix/X77"):
    time.sleep(0.05)
frame = re.compile(r"^first frame$")

def child(pid):
    # env hands over to the program itself; runuser stays its parent.
    for _ in range(200):
        try:
            kids = open(f"/proc/{pid}/task/{pid}/children").read().split()
            if kids:
                return int(kids[0])
        except OSError:
            pass
        time.sleep(0.005)
    return pid

def rss_kib(pid):
    for line in open(f"/proc/{pid}/status"):
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
    return -1

def once(program):
    env = ["env", "-i", "PATH=/usr/bin:/bin", f"HOME=/home/{user}", f"USER={user}", f"DISPLAY={display}",
           "KESTRAVA_TEST_FIRST_FRAME=1",
           "DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent/system_bus_socket",
           "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/session_bus_socket",
           "KESTRAVA_TEST_BOX_ANSWERS="]
    began = time.monotonic()
    p = subprocess.Popen(["runuser", "-u", user, "--"] + env + [program], stderr=subprocess.PIPE, text=True)
    pid = child(p.pid)
    first = None
    for line in p.stderr:
        if frame.search(line):
            first = time.monotonic() - began
            break
    if first is None:
        sys.exit(f"{program}: no frame")
    # Drain the log while waiting, so the program never blocks on a full pipe.
    drain = subprocess.Popen(["cat"], stdin=p.stderr, stdout=subprocess.DEVNULL)
    time.sleep(5)
    rss = rss_kib(pid)
    os.kill(pid, signal.SIGKILL)
    p.wait()
    drain.wait()
    return first * 1000, rss

results = {"bare": [], "client": []}
for _ in range(rounds):
    results["bare"].append(once(bare))
    results["client"].append(once(client))
xvfb.terminate()
med = {k: (statistics.median(v[0] for v in r), statistics.median(v[1] for v in r)) for k, r in results.items()}
print(f"rounds: {rounds}")
print("| window | start to first frame (ms) | RSS after the splash (MiB) |")
print("|---|---|---|")
for k in ("bare", "client"):
    print(f"| {k} | {med[k][0]:.0f} | {med[k][1] / 1024:.1f} |")
print(f"| client/bare | {med['"'"'client'"'"'][0] / med['"'"'bare'"'"'][0]:.2f} | {med['"'"'client'"'"'][1] / med['"'"'bare'"'"'][1]:.2f} |")
for k, r in results.items():
    print(k, " ".join(f"{ms:.0f}ms/{kib}KiB" for ms, kib in r), file=sys.stderr)
' "$ROOT/bundle/Kestrava.app/Contents/MacOS/Kestrava" "$ROOT/src/tests/bare_window_bench" "${1:-7}"
