#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

#include <string>
#include <vector>

#include "common/ipc/helper_command.h"
#include "common/ipc/tunnel_records.h"
#include "daemon_fixture.h"
#include "state/journal.h"
#include "state/routes.h"
#include "state/services.h"

// A real openvpn server in the sandbox's "internet", a tiny PKI for it, the
// daemon, and the signed client driven one request at a time.
class TunnelFixture : public DaemonFixture {
public:
    static constexpr const char* kServerAddress = "203.0.113.5";
    static constexpr int kManagementPort = 17505;
    static constexpr int kEchoPort = 7777;

    static QString resources() { return QString(KESTRAVA_BUNDLE) + "/Contents/Resources"; }

    // The simulated Mac's routes (in any order) and per-service DNS settings, as text.
    static std::string macState() {
        QStringList state;
        for (const fakemac::Route& r : fakemac::routes())
            state << QString::fromStdString(r.family + " " + fakemac::routeDisplayName(r) + " " + r.gateway + " " + r.netif);
        state.sort();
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
    static std::vector<std::string> serviceSearch(const std::string& name) { return fakemac::findService(name)->search; }

    // Processes of this sandbox whose program is one of the package's tools
    // (or the v2ray that the xray front runs).
    static QStringList toolProcesses() {
        QStringList found;
        for (const QFileInfo& entry : QDir("/proc").entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            bool number = false;
            entry.fileName().toInt(&number);
            if (!number) continue;
            const QString exe = QFileInfo(entry.filePath() + "/exe").symLinkTarget();
            if (exe.startsWith(resources()) || exe == "/usr/bin/v2ray") found << exe;
        }
        return found;
    }

    // The daemon's configuration files with credentials, wherever its private folder is.
    static QStringList configFiles() {
        QStringList found;
        QDirIterator it("/tmp", {"config.ovpn", "xray_config.json"}, QDir::Files | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) found << it.next();
        return found;
    }

    static bool interfaceExists(const char* name) { return QFileInfo::exists(QString("/sys/class/net/") + name); }

    template <class F>
    static bool waitUntil(F&& condition, int ms = 15000) {
        QDeadlineTimer deadline(ms);
        while (!condition()) {
            if (deadline.hasExpired()) return false;
            QThread::msleep(50);
        }
        return true;
    }

protected:
    void TearDown() override {
        for (QProcess* p : {&client_, &server_, &echo_}) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(5000);
            }
        }
        DaemonFixture::TearDown();
    }

    static void run(const QString& program, const QStringList& args) {
        QProcess p;
        p.start(program, args);
        ASSERT_TRUE(p.waitForFinished(60000));
        ASSERT_EQ(p.exitCode(), 0) << program.toStdString() << ": " << p.readAllStandardError().toStdString();
    }
    static QString read(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    static void write(const QString& path, const QString& text) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text.toUtf8());
    }

    // A CA, a server and a client certificate, in /tmp/pki.
    static void makePki() {
        run("bash", {"-c", R"(set -e
mkdir -p /tmp/pki && cd /tmp/pki
key() { openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj "/CN=$1" -keyout "$1.key" "${@:2}"; }
key ca -x509 -days 2 -out ca.pem -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign
for n in server client; do
  key $n -out $n.csr
  [ $n = server ] && usage=serverAuth || usage=clientAuth
  printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature,keyAgreement\nextendedKeyUsage=%s\n' $usage > $n.ext
  openssl x509 -req -in $n.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile $n.ext -out $n.pem
done)"});
    }

    // openvpn serving 10.8.0.0/24 on kServerAddress, pushing a DNS server and
    // a search domain; an echo server beside it.
    void startServer() {
        makePki();
        write("/tmp/pki/server.conf", QString(R"(dev tun
proto udp
local %1
port 1194
topology subnet
server 10.8.0.0 255.255.255.0
ca /tmp/pki/ca.pem
cert /tmp/pki/server.pem
key /tmp/pki/server.key
dh none
disable-dco
push "dhcp-option DNS 10.8.0.1"
push "dhcp-option DOMAIN vpn.example"
keepalive 10 60
verb 3
)").arg(kServerAddress));
        server_.setProcessChannelMode(QProcess::MergedChannels);
        server_.start("ip", {"netns", "exec", "internet", "/usr/sbin/openvpn", "--config", "/tmp/pki/server.conf"});
        ASSERT_TRUE(waitUntil([&] {
            server_.waitForReadyRead(100);
            serverLog_ += QString::fromUtf8(server_.readAll());
            return serverLog_.contains("Initialization Sequence Completed");
        })) << serverLog_.toStdString();
        startEcho();
    }

    void startEcho() {
        echo_.start("ip", {"netns", "exec", "internet", KESTRAVA_TUNNEL_ECHO, QString::number(kEchoPort)});
        ASSERT_TRUE(echo_.waitForReadyRead(10000));
    }

    // Asks for a command's status until its output holds text.
    bool outputShows(uint32_t cmdId, protocol::VpnProtocolType protocol, const std::string& text) {
        return waitUntil([&] {
            return send(ServiceCommunication::HelperCommand::GET_CMD_STATUS,
                        ServiceCommunication::CmdGetStatus{cmdId, protocol})
                       .log.find(text) != std::string::npos;
        });
    }

    // A client profile for that server with the client's up/down lines.
    static QString profile(const QString& extra = {}) {
        return QString(R"(client
dev tun
proto udp
remote %1 1194
nobind
disable-dco
remote-cert-tls server
verb 3
script-security 2
up %3
down %4
%2
<ca>
%5</ca>
<cert>
%6</cert>
<key>
%7</key>
)")
            .arg(kServerAddress, extra, "%1", "%2", read("/tmp/pki/ca.pem"), read("/tmp/pki/client.pem"),
                 read("/tmp/pki/client.key"));
    }

    static ServiceCommunication::CmdStartOpenVPN openvpnRequest(const QString& profileText, const QString& dir = resources()) {
        ServiceCommunication::CmdStartOpenVPN request;
        request.resourcesDir = dir.toStdString();
        request.executableName = "openvpn";
        request.configText = profileText.toStdString();
        request.extraArgs = QString("--management 127.0.0.1 %1 --management-hold").arg(kManagementPort).toStdString();
        return request;
    }

    // The signed client, fed one script line at a time; answers the line it prints.
    void startClient() {
        client_.start(KESTRAVA_CLIENT_SIGNED, {kSocket});
        ASSERT_TRUE(client_.waitForStarted(10000));
        // 1: the notification connection (the current client), 2: commands.
        client_.write("connect\nconnect\n");
    }
    QString clientLine(const QString& line) {
        client_.write((line + "\n").toUtf8());
        QDeadlineTimer deadline(60000);
        while (!client_.canReadLine() && !deadline.hasExpired()) client_.waitForReadyRead(100);
        return QString::fromUtf8(client_.readLine()).trimmed();
    }
    // A record as one script word: every text may hold blanks, line ends, backslashes.
    template <class Record>
    static QString scriptWord(const Record& record) {
        return QString::fromStdString(ServiceCommunication::toArchiveText(record))
            .replace("\\", "\\\\")
            .replace(' ', "\\s")
            .replace('\n', "\\n")
            .replace('\t', "\\t");
    }
    template <class Record>
    ServiceCommunication::CmdAnswer send(ServiceCommunication::HelperCommand id, const Record& record) {
        const QString line = clientLine(QString("send 2 %1 %2").arg(static_cast<int>(id)).arg(scriptWord(record)));
        EXPECT_TRUE(line.startsWith("answer 2 ")) << line.toStdString();
        return parseAnswer(line);
    }
    ServiceCommunication::CmdAnswer sendEmpty(ServiceCommunication::HelperCommand id) {
        const QString line = clientLine(QString("send 2 %1 -").arg(static_cast<int>(id)));
        EXPECT_TRUE(line.startsWith("answer 2 ")) << line.toStdString();
        return parseAnswer(line);
    }

    // Connects to a TCP port and has one byte echoed; socks: through a SOCKS5 proxy first.
    static bool echoByte(const char* host, int port, const char* socksHost = nullptr, int socksPort = 0) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(socksHost ? socksPort : port));
        ::inet_pton(AF_INET, socksHost ? socksHost : host, &to.sin_addr);
        bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
        if (ok && socksHost) {
            in_addr target{};
            ::inet_pton(AF_INET, host, &target);
            std::string hello("\x05\x01\x00", 3), request("\x05\x01\x00\x01", 4);
            request.append(reinterpret_cast<const char*>(&target), 4);
            const uint16_t p = htons(static_cast<uint16_t>(port));
            request.append(reinterpret_cast<const char*>(&p), 2);
            char reply[10];
            ok = ::send(fd, hello.data(), hello.size(), 0) == 3 && readExactly(fd, reply, 2) && reply[1] == 0 &&
                 ::send(fd, request.data(), request.size(), 0) == 10 && readExactly(fd, reply, 10) && reply[1] == 0;
        }
        char back = 0;
        ok = ok && ::send(fd, "k", 1, 0) == 1 && readExactly(fd, &back, 1) && back == 'k';
        ::close(fd);
        return ok;
    }
    static bool readExactly(int fd, char* data, size_t size) {
        while (size > 0) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 10000) <= 0) return false;
            const ssize_t n = ::read(fd, data, size);
            if (n <= 0) return false;
            data += n, size -= static_cast<size_t>(n);
        }
        return true;
    }

    // The management dialogue as far as the connected state.
    static bool managementConnected(QString& transcript) {
        int fd = -1;
        const bool reached = waitUntil([&] {
            fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(kManagementPort);
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) return true;
            ::close(fd);
            return false;
        });
        if (!reached) return false;
        const std::string hello = "state on\nhold release\n";
        bool connected = ::send(fd, hello.data(), hello.size(), 0) == static_cast<ssize_t>(hello.size());
        connected = connected && waitUntil([&] {
            char buffer[4096];
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 100) > 0) {
                const ssize_t n = ::read(fd, buffer, sizeof buffer);
                if (n > 0) transcript += QString::fromUtf8(buffer, static_cast<int>(n));
            }
            return transcript.contains(",CONNECTED,SUCCESS");
        }, 30000);
        ::close(fd);
        return connected;
    }

    QProcess client_;
    QProcess server_;
    QProcess echo_;
    QString serverLog_;
};
