// The run command's headless demonstration of the client program, inside the
// sandbox (tests/rig/sandbox), without its window: an openvpn server in
// "internet" that checks a user name and password, the service's
// content-delivery host answering "status.json" on loopback, and the package
// in /Applications. As an ordinary user, the hub driver stands in for the
// screens once: it has launchd install the daemon (the install question
// answered YES), imports one profile with its user name and password and
// sets "open at login", "connect at start" and the profile as the last
// connection. Then the real client starts headless, connects that profile at
// start, a byte crosses the tunnel, and SIGTERM ends the client: the daemon
// takes the tunnel down. Exit code 0 when all of that held.
#include <signal.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>

#include <algorithm>
#include <cstdio>

#include "demo_rig.h"
#include "test_limits.h"

namespace {

const QString kDir = "/tmp/client-demo";
const QString kUser = "kvdemo";
constexpr int kUid = 4243;

using demo_rig::ethernetDns;
using demo_rig::routeSet;
using demo_rig::say;
using demo_rig::vpnTools;

// A test build's logs (KESTRAVA_TEST_LOG set): the client's and the daemon's.
const QString kClientLog = kDir + "/client.log";
const QString kDaemonLog = "/var/log/K7ZQ2WXB5D.Kestrava.helper.log";

// Why a run failed: the end of each log and the processes still there.
void sayWhatWasLeft() {
    for (const QString& path : {kClientLog, kDaemonLog}) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) continue;
        const QStringList lines = QString::fromUtf8(file.readAll()).split('\n');
        say(QString("== the last lines of %1:").arg(path));
        for (int i = std::max(0, static_cast<int>(lines.size()) - 300); i < lines.size(); ++i) say("  " + lines[i]);
    }
    QProcess ps;
    ps.start("ps", {"-eo", "pid,ppid,user,etimes,stat,args"});
    ps.waitForFinished(test_limits::scaled(10000));
    say("== processes:\n" + QString::fromUtf8(ps.readAllStandardOutput()));
}

// A program run as the user, its lines printed as they come.
class AsUser : public hub_rig::UserProgram {
public:
    AsUser() : UserProgram(kUid, [](const QString& line) { say("  " + line); }) {}
};

int demo() {
    const QString dnsBefore = ethernetDns();
    const QStringList routesBefore = routeSet();
    say("== the simulated Mac's DNS servers on Ethernet: " + dnsBefore);

    demo_rig::Peers peers(kDir);
    if (!peers.start(KESTRAVA_TUNNEL_ECHO, KESTRAVA_CDN_HOST)) return 1;
    testpeer::HttpsPeer& status = peers.status();

    if (!hub_rig::addUser(kUser, kUid) || !hub_rig::addRuntimeFolder(kUid) ||
        !hub_rig::copyPackage(KESTRAVA_TEST_BUNDLE) || !hub_rig::placeClient(KESTRAVA_HUB_DRIVER))
        return say("the package or the user failed"), 1;
    const QString profile = hub_rig::writeProfile(peers.pki(), kUser, "demo");
    QProcessEnvironment env = hub_rig::userEnvironment(kUser, status.caPem());
    env.insert("XDG_RUNTIME_DIR", hub_rig::runtimeFolder(kUid));
    // The demonstration shows what the client does, not its debug messages.
    env.insert("QT_LOGGING_RULES", "default.debug=false");

    say("> as user " + kUser + ", the hub driver in " + hub_rig::kClient + " stands in for the screens:");
    {
        AsUser hub;
        if (!hub.start(hub_rig::kClient, env) || hub.until("pid ").isEmpty())
            return say("the hub driver did not start"), 1;
        if (!hub.command("answer YES") || !hub.command("start") || hub.until("link Connected").isEmpty())
            return say("no daemon"), 1;
        say("== launchd runs the daemon, installed by the client");
        if (!hub.command("answer OK") || !hub.command("import " + profile + " Demo demo-user demo-password") ||
            !hub.command("set launch true") || !hub.command("set autoconnect true") || !hub.command("set last Demo") ||
            !hub.command("rows"))
            return say("the set-up failed"), 1;
        if (!hub.quit()) return say("the hub driver did not end cleanly"), 1;
    }
    if (!hub_rig::passFiles(kUser).isEmpty()) return say("LEFT: " + hub_rig::passFiles(kUser).join(' ')), 1;

    if (!hub_rig::placeClient(QString(KESTRAVA_BUNDLE) + "/Contents/MacOS/Kestrava")) return 1;
    say("> as user " + kUser + ": " + hub_rig::kClient + " (the real client, headless)");
    AsUser client;
    if (qEnvironmentVariableIsSet("KESTRAVA_TEST_LOG")) {
        env.insert("KESTRAVA_TEST_LOG", "1");
        client.errorsTo(kClientLog);
    }
    QElapsedTimer since;
    since.start();
    if (!client.start(hub_rig::kClient, env)) return say("the client did not start"), 1;
    const bool up =
        tunnel_rig::waitUntil([] { return !vpnTools().isEmpty() && hub_rig::echoThroughTunnel(tunnel_rig::kEchoPort); },
                              90000);
    if (!up) {
        say(QString("NOT CONNECTED at start: the client %1; requests to status.json: %2; openvpn: %3")
                .arg(client.process().state() == QProcess::Running ? "runs" : "has ended")
                .arg(status.requests().size())
                .arg(vpnTools().join(' ')));
        sayWhatWasLeft();
        return 1;
    }
    say(QString(
            "== connected at start, %1 ms after the client started; openvpn runs from the daemon's checked copy: %2")
            .arg(since.elapsed())
            .arg(vpnTools().join(' ')));
    tunnel_rig::waitUntil([] { return ethernetDns() == "10.8.0.1"; }, 10000);
    say("== DNS servers on Ethernet while connected (pushed by the server): " + ethernetDns());
    say(QString("== one byte through %1 to the echo server at 10.8.0.1:%2: echoed")
            .arg(hub_rig::tunnelInterface())
            .arg(tunnel_rig::kEchoPort));
    // The client removes it once the engine reports the connection, which may come after the first byte.
    const bool credentialsGone = tunnel_rig::waitUntil([] { return hub_rig::passFiles(kUser).isEmpty(); }, 10000);
    say(QString("== credentials file: %1")
            .arg(hub_rig::passFiles(kUser).isEmpty() ? "gone" : "LEFT: " + hub_rig::passFiles(kUser).join(' ')));

    say(QString("> kill -TERM %1").arg(client.process().processId()));
    ::kill(static_cast<pid_t>(client.process().processId()), SIGTERM);
    client.process().waitForFinished(test_limits::scaled(60000));
    const int code = client.process().exitCode();
    const bool gone = tunnel_rig::waitUntil([] { return vpnTools().isEmpty(); }, 30000);
    const bool dnsBack = tunnel_rig::waitUntil([&] { return ethernetDns() == dnsBefore; }, 10000);
    const bool routesBack = routeSet() == routesBefore;
    say(QString("== the client ended with exit code %1; openvpn %2; DNS servers on Ethernet: %3; routes %4")
            .arg(code)
            .arg(gone ? "gone" : "STILL RUNNING: " + vpnTools().join(' '))
            .arg(ethernetDns() + (dnsBack ? " (as before)" : " (CHANGED)"))
            .arg(routesBack ? "as before" : "CHANGED"));
    if (code == 1 && credentialsGone && gone && dnsBack && routesBack) return 0;
    sayWhatWasLeft();
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (qgetenv("KESTRAVA_SANDBOX") != "1") {
        std::fprintf(stderr, "client_demo: runs only inside tests/rig/sandbox\n");
        return 2;
    }
    ::signal(SIGPIPE, SIG_IGN);
    return demo();
}
