// Start-to-connected of the connection engine against the same openvpn by
// hand, alternating, inside the sandbox (tests/rig/sandbox):
//   engine_bench [N]   N rounds each (default 9); medians and their ratio
// Engine road: vpn::ServiceManager::connectVPN to the facade's
// connectionConnected, through the signed engine driver (run as a user), the
// real daemon and openvpn. By hand: the file the daemon would write (management
// options in it), the same openvpn front and DNS script started under script
// as the daemon starts them, and a minimal management client up to CONNECTED.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "protocols/ovpn/openvpn_connection.h"
#include "tunnel_rig.h"

namespace {

const QString kDir = "/tmp/engine-bench";
const QString kResources = QString(KESTRAVA_BUNDLE) + "/Contents/Resources";
const QString kUser = "kvbench";
constexpr int kHandPort = 17606;

void say(const QString& text) {
    std::printf("%s\n", text.toUtf8().constData());
    std::fflush(stdout);
}

bool toolRunning() {
    for (const QString& pid : QDir("/proc").entryList(QDir::Dirs))
        if (QFileInfo("/proc/" + pid + "/exe").symLinkTarget().startsWith(kResources)) return true;
    return false;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The driver's next line starting (after its time) with prefix; its time, or -1.
long waitFor(QProcess& driver, const QString& prefix) {
    QDeadlineTimer deadline(90000);
    while (!deadline.hasExpired()) {
        while (driver.canReadLine()) {
            const QString line = QString::fromUtf8(driver.readLine()).trimmed();
            if (line.section(' ', 1).startsWith(prefix)) return line.section(' ', 0, 0).toLong();
        }
        driver.waitForReadyRead(50);
    }
    return -1;
}

// Password first, then state notifications and the hold released; true at CONNECTED.
bool handConnected(const std::string& password) {
    int fd = -1;
    if (!tunnel_rig::waitUntil([&] { return (fd = tunnel_rig::connectTcp("127.0.0.1", kHandPort)) >= 0; }, 15000, 2))
        return false;
    // The hold is released once openvpn waits in it, as the engine does.
    const std::string hello = password + "\nstate on\n";
    bool released = false;
    bool ok = ::send(fd, hello.data(), hello.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(hello.size());
    std::string seen;
    QDeadlineTimer deadline(30000);
    while (ok && seen.find(",CONNECTED,SUCCESS") == std::string::npos) {
        pollfd p{fd, POLLIN, 0};
        char buffer[4096];
        if (deadline.hasExpired() || ::poll(&p, 1, 100) < 0)
            ok = false;
        else if (p.revents) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0)
                ok = false;
            else
                seen.append(buffer, static_cast<size_t>(n));
        }
        if (ok && !released && seen.find(">HOLD:Waiting for hold release") != std::string::npos) {
            released = true;
            ok = ::send(fd, "hold release\n", 13, MSG_NOSIGNAL) == 13;
        }
    }
    ::close(fd);
    if (!ok) say("management said: " + QString::fromStdString(seen));
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (qgetenv("KESTRAVA_SANDBOX") != "1") {
        std::fprintf(stderr, "engine_bench: runs only inside tests/rig/sandbox\n");
        return 2;
    }
    ::signal(SIGPIPE, SIG_IGN);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;

    QString error, serverLog;
    QProcess server, daemon, driver;
    const auto cleanUp = [&] {
        for (QProcess* p : {&driver, &daemon, &server}) {
            p->terminate();
            if (!p->waitForFinished(10000)) p->kill(), p->waitForFinished(5000);
        }
    };
    if (!tunnel_rig::makePki(kDir, &error)) return say("PKI failed: " + error), 1;
    if (!tunnel_rig::startServer(server, kDir, serverLog)) return say("server failed:\n" + serverLog), 1;
    daemon.setStandardErrorFile(kDir + "/daemon.log");
    daemon.start(KESTRAVA_DAEMON, QStringList());
    if (!tunnel_rig::waitUntil([] { return QFileInfo::exists(tunnel_rig::kSocket); }))
        return cleanUp(), say("the daemon did not start"), 1;

    const QString profile = tunnel_rig::clientProfile(kDir);
    tunnel_rig::writeText(kDir + "/engine.ovpn", profile);
    driver.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // As an ordinary user, as the application runs.
    QProcess::execute("useradd", {"-M", kUser});
    driver.start("setpriv", {"--reuid", kUser, "--regid", kUser, "--init-groups", "--", KESTRAVA_ENGINE_DRIVER, "--udp",
                             kDir + "/engine.ovpn"});
    if (waitFor(driver, "initHelperFinished Connected") < 0) return cleanUp(), say("the engine found no daemon"), 1;

    // By hand: what the daemon would write for the engine's profile, the
    // management options in the file as there (so the package's front relays
    // the port alike), started under script as the daemon starts it.
    const QString script = "\"'" + kResources + "/update_conf_dns'\" ";
    const std::string password = "bench-password";
    tunnel_rig::writeText(kDir + "/management.pw", QString::fromStdString(password) + "\n");
    tunnel_rig::writeText(
        kDir + "/by-hand.ovpn",
        Connection::OpenVPNConnection::fixedUpOrDown(profile).replace("%1", script).replace("%2", script) +
            QString("\nmanagement 127.0.0.1 %1 %2\nmanagement-query-passwords\nmanagement-hold\nverb 3\n")
                .arg(kHandPort)
                .arg(kDir + "/management.pw"));

    std::vector<double> engineMs, handMs;
    for (int i = 0; i < rounds; ++i) {
        driver.write("connect OpenVpnUdp\n");
        const long connected = waitFor(driver, "connectionConnected");
        if (connected < 0) return cleanUp(), say("engine road failed"), 1;
        engineMs.push_back(static_cast<double>(connected));
        driver.write("disconnect\n");
        if (waitFor(driver, "waitDisconnecting returned") < 0) return cleanUp(), say("engine disconnect failed"), 1;
        tunnel_rig::waitUntil([] { return !toolRunning(); });

        QProcess openvpn;
        openvpn.setProcessChannelMode(QProcess::MergedChannels);
        QElapsedTimer clock;
        clock.start();
        openvpn.start("/usr/bin/script",
                      {"-q", "/dev/null", kResources + "/openvpn", "--config", kDir + "/by-hand.ovpn"});
        if (!handConnected(password)) {
            openvpn.kill();
            openvpn.waitForFinished(5000);
            say("by-hand road failed:\n" + QString::fromUtf8(openvpn.readAll()));
            return cleanUp(), 1;
        }
        handMs.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
        openvpn.terminate();
        openvpn.waitForFinished(15000);
        say(QString("round %1: engine %2 ms, by hand %3 ms")
                .arg(i + 1)
                .arg(engineMs.back(), 0, 'f', 0)
                .arg(handMs.back(), 0, 'f', 1));
    }
    const double e = median(engineMs), h = median(handMs);
    say(QString("median start-to-connected: engine %1 ms, by hand %2 ms, ratio %3 (%4 rounds)")
            .arg(e, 0, 'f', 1)
            .arg(h, 0, 'f', 1)
            .arg(e / h, 0, 'f', 2)
            .arg(rounds));
    cleanUp();
    return 0;
}
