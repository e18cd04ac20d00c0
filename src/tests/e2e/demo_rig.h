#pragma once

// What the run command's two demonstrations (client_demo, client_run) share
// inside the sandbox: printing, the simulated Mac's DNS and routes, the VPN
// tools the daemon runs, and the peers in "internet" and on loopback.
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <cstdio>

#include "hub_rig.h"
#include "https_peer.h"
#include "test_limits.h"

namespace demo_rig {

inline void say(const QString& text) {
    std::printf("%s\n", text.toUtf8().constData());
    std::fflush(stdout);
}

inline QString toolOutput(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    p.waitForFinished(test_limits::scaled(10000));
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

inline QString ethernetDns() {
    return toolOutput("networksetup", {"-getdnsservers", "Ethernet"}).replace('\n', ' ');
}

// The routing table line for line as netstat shows it: a route deleted and
// added again loses its flags or its place.
inline QStringList routeSet() {
    return toolOutput("netstat", {"-rn"}).split('\n');
}

// Running programs whose executable path ends with the pattern: "NAME (pid N)".
inline QStringList running(const QString& pattern) {
    const QRegularExpression re(pattern + "$");
    QStringList found;
    for (const QString& pid : QDir("/proc").entryList(QDir::Dirs)) {
        const QString exe = QFileInfo("/proc/" + pid + "/exe").symLinkTarget();
        if (!exe.isEmpty() && exe.contains(re)) found << QFileInfo(exe).fileName() + " (pid " + pid + ")";
    }
    return found;
}
// The daemon runs its checked copies of the package's VPN tools from its folder.
inline QStringList vpnTools() {
    return running("Kestrava\\.helper\\.d/bin/[^/]+");
}
inline QStringList daemons() {
    return running("/K7ZQ2WXB5D\\.Kestrava\\.helper");
}

// An openvpn server in "internet" admitting demo-user with demo-password, an
// echo server behind it, and the content-delivery host's "status.json" on
// loopback port 443 (through the sandbox's /etc/hosts).
class Peers {
public:
    explicit Peers(const QString& dir) : dir_(dir), status_(dir + "/status", dir + "/certs") {}
    ~Peers() {
        for (QProcess* p : {&server_, &echo_}) {
            if (p->state() == QProcess::NotRunning) continue;
            p->kill();
            p->waitForFinished(test_limits::scaled(5000));
        }
    }

    bool start(const QString& echoProgram, const QString& cdnHost) {
        QString error, log;
        if (!tunnel_rig::makePki(pki(), &error)) return say("PKI failed: " + error), false;
        if (!tunnel_rig::startServer(server_, pki(), log,
                                     tunnel_rig::passwordCheckOptions(pki(), "demo-user", "demo-password")))
            return say("server failed:\n" + log), false;
        say(QString("== openvpn server in \"internet\" on %1 udp 1194, admitting user demo-user with its password")
                .arg(tunnel_rig::kServerAddress));
        echo_.start("ip", {"netns", "exec", "internet", echoProgram, QString::number(tunnel_rig::kEchoPort)});
        echo_.waitForReadyRead(test_limits::scaled(10000));

        if (!testpeer::ensureCerts(dir_ + "/certs", {cdnHost}) || !testpeer::pointHostsAt({cdnHost}, "127.0.0.1"))
            return say("the test CA failed"), false;
        status_.route("/status.json", QJsonObject{{"status", 200}, {"body", "{\"status\":\"ok\"}"}});
        testpeer::HttpsPeer::Options options;
        options.httpsPort = 443;
        if (!status_.start(options)) return say("the status server failed"), false;
        say(QString("== https://%1/status.json answers on 127.0.0.1:443 (the sandbox's /etc/hosts); the client "
                    "trusts its test CA through KESTRAVA_EXTRA_CA")
                .arg(cdnHost));
        return true;
    }

    QString pki() const { return dir_ + "/pki"; }
    testpeer::HttpsPeer& status() { return status_; }

private:
    QString dir_;
    QProcess server_, echo_;
    testpeer::HttpsPeer status_;
};

}  // namespace demo_rig
