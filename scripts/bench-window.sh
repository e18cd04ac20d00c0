#!/usr/bin/env bash
# Start-up of the client's window beside a bare QML window of the same size
# and surface format (617x500, 8-sample antialiasing), on an optimised build,
# in the sandbox, as an ordinary user, on a virtual X display (Xvfb, Mesa's
# software GL): from the process's start to its first frame swapped
# (announced on standard error), and its resident memory 5 s after that frame
# (the client's splash lasts 3 s). Four cases: no helper installed (every
# box answers NO at once); then the helper installed (the usual start); in
# both the service's host names point at an HTTPS peer on loopback that
# answers every request with 404, its certificate in the system store (the
# client runs with no setting a user lacks but the test hooks that report its
# frames and answer its boxes). Then the helper installed and those names
# unresolvable: with no hosts entry, first the sandbox's name server never
# answers, then a name server on loopback refuses at once.
# The programs take turns, N rounds a case (default 7); medians and their
# ratios, and for the client the time from the first frame to the first
# frame that shows the splash and the GUI thread's longest stall until the
# menu shows; on standard error, each round, the requests the HTTPS peer
# answered and, per case, the client's resident memory beyond the bare
# window's by mapping (/proc/PID/smaps of the last round).
#   scripts/bench-window.sh [N]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

BUILD=build/bench-window
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON -DKESTRAVA_TEST_HOOKS=ON >/dev/null
cmake --build "$BUILD" -j3 --target Kestrava bare_window_bench fakemac launchd >/dev/null

ROOT=$PWD/$BUILD
hosts=$(sed -n 's/^KESTRAVA_\(CDN\|API\|ALT_API\)_HOST:STRING=\(https\?:\/\/\)\?//p' "$BUILD/CMakeCache.txt" | tr '\n' ' ')
# The measuring script goes into a file: the sandbox's first process shows its
# whole command line, and the client's helper check would take the daemon's
# label in that text for the helper running (the no-helper case then finds one).
script=$ROOT/bench-window.py
cat > "$script" <<'PYTHON'
import os, re, signal, statistics, subprocess, sys, threading, time

bundle, bare, rounds, hosts = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4].split()
user = "kvbench"
subprocess.run(["useradd", "-m", "-G", "admin", user], stderr=subprocess.DEVNULL)
# The package where a person has it: the helper installs from there.
os.makedirs("/Applications", exist_ok=True)
subprocess.run(["cp", "-a", bundle, "/Applications/Kestrava.app"], check=True)
client = "/Applications/Kestrava.app/Contents/MacOS/Kestrava"
socket = "/var/run/K7ZQ2WXB5D.Kestrava.helper"
display = ":77"
xvfb = subprocess.Popen(["Xvfb", display, "-ac", "-nolisten", "tcp", "-screen", "0", "1280x1024x24"],
                        stderr=subprocess.DEVNULL)
while not os.path.exists("/tmp/.X11-unix/X77"):
    time.sleep(0.05)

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

def launch(program, answers=""):
    env = ["env", "-i", "PATH=/usr/bin:/bin", f"HOME=/home/{user}", f"USER={user}", f"DISPLAY={display}",
           "KESTRAVA_TEST_FIRST_FRAME=1", "KESTRAVA_TEST_GUI_WATCHDOG=1",
           "DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent/system_bus_socket",
           "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/session_bus_socket",
           "KESTRAVA_TEST_BOX_ANSWERS=" + answers]
    return subprocess.Popen(["runuser", "-u", user, "--"] + env + [program], stderr=subprocess.PIPE, text=True)

def once(program):
    began = time.monotonic()
    p = launch(program)
    pid = child(p.pid)
    seen = {}
    def read():
        # Drains the log too, so the program never blocks on a full pipe.
        for line in p.stderr:
            line = line.strip()
            if line in ("first frame", "splash drawn") and line not in seen:
                seen[line] = time.monotonic() - began
            m = re.match(r"^gui stall max (\d+) ms$", line)
            if m:
                seen["stall"] = int(m.group(1))
    reader = threading.Thread(target=read)
    reader.start()
    while "first frame" not in seen and time.monotonic() - began < 120:
        time.sleep(0.005)
    if "first frame" not in seen:
        sys.exit(f"{program}: no frame")
    time.sleep(max(0.0, 5 - (time.monotonic() - began - seen["first frame"])))
    rss = rss_kib(pid)
    smaps[program] = open(f"/proc/{pid}/smaps").read()
    os.kill(pid, signal.SIGKILL)
    p.wait()
    reader.join()
    splash = (seen["splash drawn"] - seen["first frame"]) * 1000 if "splash drawn" in seen else float("nan")
    return seen["first frame"] * 1000, rss, splash, seen.get("stall", float("nan"))

def install():
    # One start answering YES to the installation; the helper then runs.
    p = launch(client, "Kestrava:YES")
    pid = child(p.pid)
    drain = subprocess.Popen(["cat"], stdin=p.stderr, stdout=subprocess.DEVNULL)
    deadline = time.monotonic() + 300
    while not os.path.exists(socket) and time.monotonic() < deadline:
        time.sleep(0.1)
    os.kill(pid, signal.SIGKILL)
    p.wait()
    drain.wait()
    if not os.path.exists(socket):
        sys.exit("the helper was not installed")

smaps = {}

def rss_by_mapping(text):
    # Resident KiB per mapped file or kind of anonymous memory.
    out, name = {}, None
    for line in text.splitlines():
        head = line.split()
        if re.match(r"^[0-9a-f]+-[0-9a-f]+ ", line):
            name = head[5] if len(head) > 5 else "[anonymous]"
        elif head[0] == "Rss:":
            out[name] = out.get(name, 0) + int(head[1])
    return out

def measure():
    results = {"bare": [], "client": []}
    for _ in range(rounds):
        results["bare"].append(once(bare))
        results["client"].append(once(client))
    # What the memory of the client holds beyond the bare window, from the last round.
    b, c = rss_by_mapping(smaps[bare]), rss_by_mapping(smaps[client])
    diff = sorted(((c.get(k, 0) - b.get(k, 0), k) for k in set(b) | set(c)), reverse=True)
    shown = [(d, k) for d, k in diff if abs(d) >= 256]
    rest = sum(d for d, _ in diff) - sum(d for d, _ in shown)
    results["rss"] = [f"{d / 1024:+.1f} MiB {k}" for d, k in shown] + [f"{rest / 1024:+.1f} MiB the rest",
                                                                      f"{sum(d for d, _ in diff) / 1024:+.1f} MiB in all"]
    return results

# The service: an HTTPS peer on loopback port 443 that answers 404, its
# certificate in the system store of the sandbox (under its subject hash, where
# OpenSSL looks it up), so the client starts as it does for a person.
ca = "/tmp/bench-service.pem"
subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=bench",
                "-keyout", "/tmp/bench-service.key", "-out", ca,
                "-addext", "subjectAltName=" + ",".join("DNS:" + h for h in hosts)],
               check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
os.chmod(ca, 0o644)
subject_hash = subprocess.run(["openssl", "x509", "-hash", "-noout", "-in", ca], check=True,
                              capture_output=True, text=True).stdout.strip()
subprocess.run(["cp", ca, f"/etc/ssl/certs/{subject_hash}.0"], check=True)
os.makedirs("/tmp/bench-service", exist_ok=True)
peer = subprocess.Popen(["python3", "-c", """
import http.server, ssl, sys
class H(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *a):
        with open("/tmp/bench-service.log", "a") as f: f.write(self.requestline + "\\n")
s = http.server.ThreadingHTTPServer(("127.0.0.1", 443), lambda *a: H(*a, directory="/tmp/bench-service"))
c = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
c.load_cert_chain(sys.argv[1], sys.argv[2])
s.socket = c.wrap_socket(s.socket, server_side=True)
print("ready", flush=True)
s.serve_forever()
""", ca, "/tmp/bench-service.key"], stdout=subprocess.PIPE, text=True)
if peer.stdout.readline().strip() != "ready":
    sys.exit("the HTTPS peer did not start")
plain_hosts = open("/etc/hosts").read()
def point_hosts(on):
    with open("/etc/hosts", "w") as f:
        f.write(plain_hosts + "".join(f"127.0.0.1 {h}\n" for h in hosts) if on else plain_hosts)

point_hosts(True)
cases = [("no helper", measure())]
install()
cases.append(("helper installed", measure()))
point_hosts(False)
cases.append(("helper installed, host unresolvable (no answer)", measure()))
with open("/etc/resolv.conf", "w") as f:
    f.write("nameserver 127.0.0.1\n")
cases.append(("helper installed, host unresolvable at once", measure()))
peer.terminate()
# Each answered request is one that passed the TLS handshake.
answered = open("/tmp/bench-service.log").read().splitlines() if os.path.exists("/tmp/bench-service.log") else []
print(f"requests the HTTPS peer answered: {len(answered)}", file=sys.stderr)
xvfb.terminate()

med = lambda r, i: statistics.median(v[i] for v in r)
print(f"rounds: {rounds} a case")
print("| case | first frame bare / client (ms) | ratio | RSS after the splash bare / client (MiB) | ratio "
      "| splash after the first frame (ms) | longest GUI stall (ms) |")
print("|---|---|---|---|---|---|---|")
for name, r in cases:
    b, c = r["bare"], r["client"]
    print(f"| {name} | {med(b, 0):.0f} / {med(c, 0):.0f} | {med(c, 0) / med(b, 0):.2f} "
          f"| {med(b, 1) / 1024:.1f} / {med(c, 1) / 1024:.1f} | {med(c, 1) / med(b, 1):.2f} "
          f"| {med(c, 2):.0f} | {med(c, 3):.0f} (max {max(v[3] for v in c):.0f}) |")
for name, r in cases:
    for k in ("bare", "client"):
        print(name, k, " ".join(f"{ms:.0f}ms/{kib}KiB" for ms, kib, _, _ in r[k]), file=sys.stderr)
    print(name, "resident memory of the client beyond the bare window, by mapping:", file=sys.stderr)
    for line in r["rss"]:
        print("   ", line, file=sys.stderr)
PYTHON
exec tests/rig/sandbox --fake "$ROOT/tests/rig/fakemac/fakemac" --bind "$ROOT" -- \
  python3 "$script" "$ROOT/bundle/Kestrava.app" "$ROOT/src/tests/bare_window_bench" "${1:-7}" "$hosts"
