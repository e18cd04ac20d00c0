#pragma once

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

#include <string>
#include <vector>

#include "common/platform/darwin/private_temp.h"
#include "daemon_fixture.h"
#include "state/journal.h"
#include "state/routes.h"
#include "state/services.h"
#include "state/table.h"
#include "tunnel_rig.h"
#include "test_limits.h"

// A real openvpn server in the sandbox's "internet", a tiny PKI for it, the
// daemon, and the signed client driven one request at a time.
class TunnelFixture : public DaemonFixture {
public:
    static constexpr const char* kServerAddress = tunnel_rig::kServerAddress;
    static constexpr int kEchoPort = tunnel_rig::kEchoPort;
    static constexpr const char* kPki = "/tmp/pki";

    static QString resources() { return QString(KESTRAVA_BUNDLE) + "/Contents/Resources"; }

    // The simulated Mac's routes as netstat shows them (flags and order count)
    // and per-service DNS settings, as text.
    static std::string macState() {
        QStringList state;
        for (const std::string& line : fakemac::routingTableLines()) state << QString::fromStdString(line);
        for (const fakemac::Service& s : fakemac::services()) {
            std::string line = s.name + " dns";
            for (const auto& d : s.dns) line += " " + d;
            line += " search";
            for (const auto& d : s.search) line += " " + d;
            state << QString::fromStdString(line);
        }
        return state.join('\n').toStdString();
    }

    static std::vector<std::string> serviceDns(const std::string& name) { return fakemac::findService(name)->dns; }
    static std::vector<std::string> serviceSearch(const std::string& name) {
        return fakemac::findService(name)->search;
    }

    // Processes of this sandbox whose program is one of the package's tools
    // (or the v2ray that the xray front runs).
    static QStringList toolProcesses() {
        QStringList found;
        for (const QFileInfo& entry : QDir("/proc").entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            bool number = false;
            entry.fileName().toInt(&number);
            if (!number) continue;
            const QString exe = QFileInfo(entry.filePath() + "/exe").symLinkTarget();
            if (exe.startsWith(resources()) || exe.startsWith(privateFolder()) || exe == "/usr/bin/v2ray") found << exe;
        }
        return found;
    }

    // The daemon's own folder, as /var/run resolves.
    static QString privateFolder() {
        return QFileInfo(QFileInfo(darwin::kHelperPrivateFolder).path()).canonicalFilePath() + "/" +
               QFileInfo(darwin::kHelperPrivateFolder).fileName();
    }

    // The daemon's configuration files and private copies with credentials, in its private folder or a temporary one.
    static QStringList configFiles() {
        QStringList found;
        for (const char* folder : {"/tmp", darwin::kHelperPrivateFolder}) {
            QDirIterator it(folder,
                            {"config.ovpn", "xray_config.json", "askpass", "socks_proxy_auth", "management_password"},
                            QDir::Files | QDir::System, QDirIterator::Subdirectories);
            while (it.hasNext()) found << it.next();
        }
        return found;
    }

    static bool interfaceExists(const char* name) { return QFileInfo::exists(QString("/sys/class/net/") + name); }

    template <class F>
    static bool waitUntil(F&& condition) {
        return tunnel_rig::waitUntil(std::forward<F>(condition));
    }

protected:
    void TearDown() override {
        client_.stop();
        for (QProcess* p : {&server_, &echo_}) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(test_limits::scaled(5000));
            }
        }
        DaemonFixture::TearDown();
    }

    static void makePki() {
        QString error;
        ASSERT_TRUE(tunnel_rig::makePki(kPki, &error)) << error.toStdString();
    }
    static QString read(const QString& path) { return tunnel_rig::readText(path); }
    static void run(const QString& program, const QStringList& args) {
        QString error;
        ASSERT_TRUE(tunnel_rig::run(program, args, &error)) << program.toStdString() << ": " << error.toStdString();
    }

    void startServer(const QString& extra = {}) {
        makePki();
        ASSERT_TRUE(tunnel_rig::startServer(server_, kPki, serverLog_, extra)) << serverLog_.toStdString();
        startEcho();
    }

    // A plain user of the simulated Mac, made in the sandbox's own root, with a home only it can enter.
    static void addUser(const QString& name) {
        ASSERT_TRUE(fakemac::insideSandbox());
        run("useradd", {"--create-home", name});
        run("chmod", {"0700", "/home/" + name});
    }
    // Writes a file as root with the given mode.
    static void writeFile(const QString& path, const QString& text, QFile::Permissions mode) {
        ASSERT_TRUE(tunnel_rig::writeText(path, text)) << path.toStdString();
        ASSERT_TRUE(QFile::setPermissions(path, mode));
    }
    void startEcho() {
        echo_.start("ip", {"netns", "exec", "internet", KESTRAVA_TUNNEL_ECHO, QString::number(kEchoPort)});
        ASSERT_TRUE(echo_.waitForReadyRead(test_limits::scaled(10000)));
    }

    static QString profile(const QString& extra = {}) { return tunnel_rig::clientProfile(kPki, extra); }
    static ServiceCommunication::CmdStartOpenVPN openvpnRequest(const QString& profileText,
                                                                const QString& dir = resources()) {
        return tunnel_rig::openvpnRequest(dir, profileText);
    }

    void startClient(const QString& user = {}) { ASSERT_TRUE(client_.start(KESTRAVA_CLIENT_SIGNED, user)); }
    QString clientLine(const QString& line) { return client_.line(line); }
    template <class Record>
    ServiceCommunication::CmdAnswer send(ServiceCommunication::HelperCommand id, const Record& record) {
        const ServiceCommunication::CmdAnswer answer = client_.send(id, record);
        EXPECT_EQ(answer.error.rfind("no answer", 0), std::string::npos) << answer.error;
        return answer;
    }
    ServiceCommunication::CmdAnswer sendEmpty(ServiceCommunication::HelperCommand id) { return client_.sendEmpty(id); }

    // Asks for a command's status until its output holds text.
    bool outputShows(uint32_t cmdId, protocol::VpnProtocolType protocol, const std::string& text) {
        return waitUntil([&] {
            return send(ServiceCommunication::HelperCommand::GET_CMD_STATUS,
                        ServiceCommunication::CmdGetStatus{cmdId, protocol})
                       .log.find(text) != std::string::npos;
        });
    }

    static bool echoByte(const char* host, int port, const char* socksHost = nullptr, int socksPort = 0) {
        return tunnel_rig::echoByte(host, port, socksHost, socksPort);
    }
    static bool managementConnected(QString& transcript) { return tunnel_rig::managementConnected(transcript); }

    tunnel_rig::Client client_;
    QProcess server_;
    QProcess echo_;
    QString serverLog_;
};
