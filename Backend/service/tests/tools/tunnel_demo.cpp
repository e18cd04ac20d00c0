// Shows the daemon's main job inside the sandbox, and measures it:
//   tunnel_demo demo       a local openvpn server, the daemon installed by the
//                          test package's client as a user would (launchd
//                          runs it), one connect and disconnect through the
//                          protocol, every answer printed
//   tunnel_demo bench [N]  N times each: start request to openvpn's
//                          CONNECTED through the daemon, and the same openvpn
//                          with the file the daemon writes started by hand
//                          the way the daemon starts it; medians
// Runs only in the sandbox (tests/rig/sandbox); scripts/run.sh daemon-bench
// starts the benchmark.
#include <signal.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "common/platform/darwin/private_temp.h"
#include "common/platform/mac_platform.h"
#include "protocols/ovpn/ovpn_profile.h"
#include "tunnel_rig.h"
#include "test_limits.h"

namespace SC = ServiceCommunication;
using C = SC::HelperCommand;
using P = protocol::VpnProtocolType;

namespace {

const QString kDir = "/tmp/demo";
const QString kPackage = "/Applications/Kestrava.app";
const QString kResources = kPackage + "/Contents/Resources";
const QString kUser = "kvdemo";

void say(const QString& text) {
    std::printf("%s\n", text.toUtf8().constData());
    std::fflush(stdout);
}

QString shown(const SC::CmdAnswer& a) {
    QString text = QString("executed %1, succeeded %2, cmdId %3").arg(a.executed).arg(a.succeeded).arg(a.cmdId);
    if (!a.error.empty()) text += ", error \"" + QString::fromStdString(a.error) + "\"";
    const QStringList log = QString::fromStdString(a.log).split('\n', Qt::SkipEmptyParts);
    if (!log.isEmpty()) text += QString(", log: %1 lines, last \"%2\"").arg(log.size()).arg(log.last().trimmed());
    return text;
}

QString ethernetDns() {
    QProcess p;
    p.start("networksetup", {"-getdnsservers", "Ethernet"});
    p.waitForFinished(test_limits::scaled(10000));
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed().replace('\n', ' ');
}

// The package's tools, or the daemon's checked copies of them.
bool toolRunning() {
    const QString copies = QFileInfo(darwin::kHelperPrivateFolder).canonicalFilePath() + "/bin/";
    for (const QString& pid : QDir("/proc").entryList(QDir::Dirs)) {
        const QString exe = QFileInfo("/proc/" + pid + "/exe").symLinkTarget();
        if (exe.startsWith(kResources) || (copies.size() > 5 && exe.startsWith(copies))) return true;
    }
    return false;
}

bool installDaemon() {
    say("> as user " + kUser + ": " + kPackage + "/Contents/MacOS/Kestrava install check version");
    bool installed = false;
    for (const QString& line : tunnel_rig::installDaemon(KESTRAVA_TEST_BUNDLE, kPackage, kUser, installed))
        say("< " + line);
    return installed;
}

struct Rig {
    QProcess server;
    tunnel_rig::Client client;
    QString serverLog;

    bool up() {
        QString error;
        if (!tunnel_rig::makePki(kDir, &error)) return say("PKI failed: " + error), false;
        if (!tunnel_rig::startServer(server, kDir, serverLog)) return say("server failed:\n" + serverLog), false;
        say(QString("== openvpn server in the \"internet\" namespace, serving on %1 udp 1194")
                .arg(tunnel_rig::kServerAddress));
        if (!installDaemon()) return false;
        if (!tunnel_rig::waitUntil([] { return QFileInfo::exists(tunnel_rig::kSocket); }, 60000))
            return say("the daemon did not start"), false;
        say(QString("== launchd runs the daemon; it listens on %1").arg(tunnel_rig::kSocket));
        return client.start(KESTRAVA_CLIENT_SIGNED);
    }
    ~Rig() {
        client.stop();
        server.terminate();
        if (!server.waitForFinished(test_limits::scaled(10000)))
            server.kill(), server.waitForFinished(test_limits::scaled(5000));
    }
};

int demo() {
    say("== the simulated Mac's DNS servers on Ethernet: " + ethernetDns());
    Rig rig;
    if (!rig.up()) return 1;
    const QString profile = tunnel_rig::clientProfile(kDir);

    say("> START_OPENVPN: the package's openvpn, the profile, management on 127.0.0.1:" +
        QString::number(tunnel_rig::kManagementPort));
    const SC::CmdAnswer started = rig.client.send(C::START_OPENVPN, tunnel_rig::openvpnRequest(kResources, profile));
    say("< " + shown(started));
    if (started.executed != 1) return 1;

    say("> management port: state on, hold release");
    QString transcript;
    const bool connected = tunnel_rig::managementConnected(transcript);
    for (const QString& line : transcript.split('\n'))
        if (line.contains(",CONNECTED,")) say("< " + line.trimmed());
    if (!connected) return say("not connected:\n" + transcript), 1;

    say("> GET_CMD_STATUS for command " + QString::number(started.cmdId));
    say("< " + shown(rig.client.send(C::GET_CMD_STATUS, SC::CmdGetStatus{started.cmdId, P::OpenVpnUdp})));
    say("== DNS servers on Ethernet while connected (pushed by the server): " + ethernetDns());

    QProcess echo;
    echo.start("ip", {"netns", "exec", "internet", KESTRAVA_TUNNEL_ECHO, QString::number(tunnel_rig::kEchoPort)});
    echo.waitForReadyRead(test_limits::scaled(10000));
    say(QString("== one byte through the tunnel to 10.8.0.1:%1: %2")
            .arg(tunnel_rig::kEchoPort)
            .arg(tunnel_rig::echoByte("10.8.0.1", tunnel_rig::kEchoPort) ? "echoed" : "LOST"));
    echo.kill();
    echo.waitForFinished(test_limits::scaled(5000));

    say("> TASK_KILL");
    say("< " + shown(rig.client.send(C::TASK_KILL, SC::CmdTaskKill{started.cmdId, P::OpenVpnUdp, "", ""})));
    tunnel_rig::waitUntil([] { return !toolRunning(); });
    say(QString("== after: openvpn %1; DNS servers on Ethernet: %2")
            .arg(toolRunning() ? "STILL RUNNING" : "gone")
            .arg(ethernetDns()));
    return 0;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

int bench(int rounds) {
    Rig rig;
    if (!rig.up()) return 1;
    const QString profile = tunnel_rig::clientProfile(kDir);
    // By hand: what the daemon writes (management options in the file, so the
    // package's front relays the port as it does for the daemon), the same
    // front and DNS script, started under script as the daemon starts it.
    tunnel_rig::writeText(kDir + "/by-hand.ovpn",
                          ovpn_profile::rewrite(kResources.toStdString(), profile.toStdString()).text +
                              QString("\nmanagement 127.0.0.1 %1\nmanagement-hold\n").arg(tunnel_rig::kManagementPort));
    std::vector<double> daemonMs, handMs, dnsMs, answerMs;
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer clock;
        QString transcript;
        clock.start();
        const SC::CmdAnswer started = rig.client.send(C::START_OPENVPN,
                                                      tunnel_rig::openvpnRequest(kResources, profile));
        answerMs.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
        if (started.executed != 1 || !tunnel_rig::managementConnected(transcript, 2))
            return say("daemon road failed: " + shown(started) + "\n" + transcript), 1;
        daemonMs.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
        rig.client.send(C::TASK_KILL, SC::CmdTaskKill{0, P::OpenVpnUdp, "", ""});
        tunnel_rig::waitUntil([] { return !toolRunning(); });

        QProcess openvpn;
        transcript.clear();
        clock.restart();
        openvpn.start("/usr/bin/script",
                      {"-q", "/dev/null", kResources + "/openvpn", "--config", kDir + "/by-hand.ovpn"});
        if (!tunnel_rig::managementConnected(transcript, 2)) return say("by-hand road failed:\n" + transcript), 1;
        handMs.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
        openvpn.terminate();
        openvpn.waitForFinished(test_limits::scaled(15000));

        // The part of the daemon's start that the hand start does not do:
        // recording and resetting every network service's DNS settings.
        clock.restart();
        utils_test::MacPlatform::setDNS();
        dnsMs.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
        utils_test::MacPlatform::delDNS();
        say(QString("round %1: daemon %2 ms (answer %5 ms), by hand %3 ms, DNS recording %4 ms")
                .arg(i + 1)
                .arg(daemonMs.back(), 0, 'f', 1)
                .arg(handMs.back(), 0, 'f', 1)
                .arg(dnsMs.back(), 0, 'f', 1)
                .arg(answerMs.back(), 0, 'f', 1));
    }
    const double d = median(daemonMs), h = median(handMs);
    say(QString("median start-to-CONNECTED: daemon %1 ms, by hand %2 ms, ratio %3 (%4 rounds); "
                "median DNS recording alone %5 ms; the daemon's answer to the start request came after %6 ms")
            .arg(d, 0, 'f', 1)
            .arg(h, 0, 'f', 1)
            .arg(d / h, 0, 'f', 2)
            .arg(rounds)
            .arg(median(dnsMs), 0, 'f', 1)
            .arg(median(answerMs), 0, 'f', 1));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (qgetenv("KESTRAVA_SANDBOX") != "1") {
        std::fprintf(stderr, "tunnel_demo: runs only inside tests/rig/sandbox\n");
        return 2;
    }
    ::signal(SIGPIPE, SIG_IGN);
    const QString mode = argc > 1 ? argv[1] : "demo";
    if (mode == "demo") return demo();
    if (mode == "bench") return bench(argc > 2 ? std::max(1, std::atoi(argv[2])) : 9);
    std::fprintf(stderr, "usage: tunnel_demo demo | bench [N]\n");
    return 2;
}
