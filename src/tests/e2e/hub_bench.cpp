// A benchmark, not a test: N connect/disconnect cycles (default 50) through
// the client's hub (the hub driver, run as an ordinary user, against the
// daemon that launchd runs and the sandbox's openvpn server): the medians of
// a cycle's connect (connectToVpn to the row's Active) and disconnect
// (disconnectToVpn to the row's Disconnecting, to its Disconnected, and until
// the call returns), timed by the hub driver, each beside the longest of the
// cycles; the GUI thread's longest stall in each disconnect (the driver's
// stall meter, from the call until it returned); and the resident set sizes of
// the client and the daemon after the first and the last cycle. Runs inside
// the sandbox:
//   tests/rig/sandbox --fake BUILD/tests/rig/fakemac/fakemac --bind BUILD -- BUILD/src/tests/e2e/hub_bench [N]
// It prints its table; what the client logs goes to BUILD/hub-bench.log.
#include <signal.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "hub_rig.h"

namespace {

const QString kDir = "/tmp/hub-bench";
const QString kUser = "kvbench";
constexpr int kUid = 4244;

void say(const QString& text) {
    std::printf("%s\n", text.toUtf8().constData());
    std::fflush(stdout);
}

long longest(const std::vector<long>& v) {
    return v.empty() ? -1 : *std::max_element(v.begin(), v.end());
}

double median(std::vector<long> v) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

long daemonPid() {
    for (const QString& pid : QDir("/proc").entryList(QDir::Dirs))
        if (QFileInfo("/proc/" + pid + "/exe").symLinkTarget().endsWith("/K7ZQ2WXB5D.Kestrava.helper"))
            return pid.toLong();
    return -1;
}

int bench(int cycles) {
    QString error, log;
    if (!tunnel_rig::makePki(kDir + "/pki", &error)) return say("PKI failed: " + error), 1;
    QProcess server;
    if (!tunnel_rig::startServer(server, kDir + "/pki", log,
                                 tunnel_rig::passwordCheckOptions(kDir + "/pki", "bench", "bench-password")))
        return say("server failed:\n" + log), 1;
    if (!hub_rig::addUser(kUser, kUid) || !hub_rig::addRuntimeFolder(kUid) ||
        !hub_rig::copyPackage(KESTRAVA_TEST_BUNDLE) || !hub_rig::placeClient(KESTRAVA_HUB_DRIVER))
        return say("the package or the user failed"), 1;
    const QString profile = hub_rig::writeProfile(kDir + "/pki", kUser, "bench");

    hub_rig::UserProgram hub(kUid);
    QFile::remove(KESTRAVA_BENCH_LOG);
    hub.errorsTo(KESTRAVA_BENCH_LOG);
    QProcessEnvironment env = hub_rig::userEnvironment(kUser);
    env.insert("XDG_RUNTIME_DIR", hub_rig::runtimeFolder(kUid));
    if (!hub.start(hub_rig::kClient, env)) return say("the hub driver did not start"), 1;
    const long clientPid = hub.until("pid ").section(' ', 1).toLong();
    if (!hub.command("answer YES") || !hub.command("start") || hub.until("link Connected").isEmpty() ||
        !hub.command("answer OK") || !hub.command("import " + profile + " B bench bench-password"))
        return say("the set-up failed"), 1;

    long client1 = 0, daemon1 = 0;
    std::vector<long> connects, disconnecting, disconnected, returned, stalls;
    QElapsedTimer total;
    total.start();
    for (int i = 1; i <= cycles; ++i) {
        // The server's log is read as it comes: a full pipe would stop the server.
        while (server.waitForReadyRead(0)) log += QString::fromUtf8(server.readAll());
        // disconnectToVpn returns once the disconnect has finished.
        bool ok = hub.command("connect B") && !hub.until("status B 1").isEmpty();
        if (ok) connects.push_back(hub.lastMs());
        ok = ok && hub.command("watch") && hub.command("disconnect") && !hub.until("status B 3").isEmpty();
        if (ok) disconnecting.push_back(hub.lastMs());
        ok = ok && !hub.until("status B 2").isEmpty();
        if (ok) disconnected.push_back(hub.lastMs());
        ok = ok && !hub.until("disconnect done").isEmpty();
        if (ok) returned.push_back(hub.lastMs());
        ok = ok && hub.command("stall");
        const QString stall = ok ? hub.until("stall ") : QString();
        ok = ok && !stall.isEmpty();
        if (ok) stalls.push_back(stall.section(' ', 1, 1).toLong());
        if (!ok) {
            while (server.waitForReadyRead(500)) log += QString::fromUtf8(server.readAll());
            return say(QString("cycle %1 failed; the server's log ends:\n%2").arg(i).arg(log.right(4000))), 1;
        }
        if (i == 1) client1 = hub_rig::rssKiB(clientPid), daemon1 = hub_rig::rssKiB(daemonPid());
    }
    const long clientN = hub_rig::rssKiB(clientPid), daemonN = hub_rig::rssKiB(daemonPid());
    say(QString("%1 connect/disconnect cycles through the hub in %2 s")
            .arg(cycles)
            .arg(total.elapsed() / 1000.0, 0, 'f', 1));
    say("| step of a cycle | median (ms) | longest (ms) |");
    say("|---|---:|---:|");
    const auto row = [](const char* step, const std::vector<long>& v) {
        say(QString("| %1 | %2 | %3 |").arg(step).arg(median(v)).arg(longest(v)));
    };
    row("connect: connectToVpn to the row's Active", connects);
    row("disconnect: disconnectToVpn to the row's Disconnecting", disconnecting);
    row("disconnect: to the row's Disconnected", disconnected);
    row("disconnect: until disconnectToVpn returned", returned);
    row("disconnect: the GUI thread's longest stall", stalls);
    say(QString());
    say("| process | RSS after cycle 1 (KiB) | RSS after cycle N (KiB) | ratio |");
    say("|---|---:|---:|---:|");
    say(QString("| client (hub driver) | %1 | %2 | %3 |")
            .arg(client1)
            .arg(clientN)
            .arg(double(clientN) / client1, 0, 'f', 3));
    say(QString("| daemon | %1 | %2 | %3 |").arg(daemon1).arg(daemonN).arg(double(daemonN) / daemon1, 0, 'f', 3));
    say(QString("The client's log: %1").arg(KESTRAVA_BENCH_LOG));
    hub.quit();
    server.kill();
    server.waitForFinished(5000);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (qgetenv("KESTRAVA_SANDBOX") != "1") {
        std::fprintf(stderr, "hub_bench: runs only inside tests/rig/sandbox\n");
        return 2;
    }
    ::signal(SIGPIPE, SIG_IGN);
    const int cycles = argc > 1 ? QString(argv[1]).toInt() : 50;
    return bench(cycles > 0 ? cycles : 50);
}
