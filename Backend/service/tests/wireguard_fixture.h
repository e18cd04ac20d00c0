#pragma once

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <string>
#include <thread>
#include <vector>

#include "common/platform/darwin/private_temp.h"
#include "commands/process_command.h"
#include "commands/user_folders.h"
#include "internet_socket.h"
#include "logger/log_helper.h"
#include "state/routes.h"
#include "state/services.h"
#include "test_limits.h"

// A WireGuard peer in the sandbox's "internet" namespace (wireguard-go with
// its own run folder, tunnel address 10.66.0.1, listening on
// 203.0.113.5:51820) and the configuration of our side (10.66.0.2, all of
// IPv4 through the tunnel).
class WireguardFixture : public ::testing::Test {
public:
    static constexpr const char* kPeerTunnelIp = "10.66.0.1";
    static constexpr const char* kOurTunnelIp = "10.66.0.2";
    static constexpr const char* kEndpoint = "203.0.113.5";

protected:
    void SetUp() override {
#ifdef KESTRAVA_TEST_HOOKS
        logLines().clear();
        log_capture::setHook([](const log_capture::Line& line) { logLines().push_back(line.text); });
#endif
        // The runners keep the tools they run where the daemon does.
        ASSERT_TRUE(darwin::claimPrivateFolder(darwin::kHelperPrivateFolder));
        // The package folder, as a client names it (no request: nobody's).
        user_folders::setApplicationDir(ProcessCommand::currentSender().uid,
                                        QString(KESTRAVA_BUNDLE_DIR) + "/Contents/MacOS");
        ourKey_ = run({"wg", "genkey"});
        const QString peerKey = run({"wg", "genkey"});
        peerPublic_ = run({"wg", "pubkey"}, peerKey);
        const QString ourPublic = run({"wg", "pubkey"}, ourKey_);
        ASSERT_FALSE(ourKey_.isEmpty() || peerPublic_.isEmpty() || ourPublic.isEmpty());
        // The peer's run folder is its own: ours must see only our interface.
        const QString script =
            QString(
                "mount -t tmpfs tmpfs /var/run || exit 1\n"
                "echo '%1' > /var/run/peer.key\n"
                "wireguard-go -f wgpeer >/dev/null 2>&1 &\n"
                "while [ ! -S /var/run/wireguard/wgpeer.sock ]; do sleep 0.05; done\n"
                "wg set wgpeer private-key /var/run/peer.key listen-port 51820 peer '%2' allowed-ips %3/32 || exit 1\n"
                "ip addr add %4/24 dev wgpeer && ip link set wgpeer up || exit 1\n"
                "echo ready\n"
                "wait\n")
                .arg(peerKey, ourPublic, kOurTunnelIp, kPeerTunnelIp);
        peer_.start("ip", {"netns", "exec", "internet", "unshare", "--mount", "sh", "-c", script});
        ASSERT_TRUE(peer_.waitForReadyRead(test_limits::scaled(30000)) &&
                    peer_.readAllStandardOutput().contains("ready"))
            << peer_.readAllStandardError().toStdString();
    }

    void TearDown() override {
#ifdef KESTRAVA_TEST_HOOKS
        log_capture::setHook(nullptr);
        if (HasFailure()) {
            for (const std::string& line : logLines()) std::fprintf(stderr, "log: %s\n", line.c_str());
        }
#endif
        peer_.kill();
        peer_.waitForFinished(test_limits::scaled(5000));
    }

    QString config(const QString& extraInterfaceLines = {}) const {
        return "[Interface]\nPrivateKey = " + ourKey_ + "\nAddress = " + kOurTunnelIp + "/32\n" + extraInterfaceLines +
               "\n[Peer]\nPublicKey = " + peerPublic_ + "\nEndpoint = " + kEndpoint +
               ":51820\nAllowedIPs = 0.0.0.0/0\n";
    }

    static QString run(const QStringList& command, const QString& input = {}) {
        QProcess process;
        process.start(command.front(), command.mid(1));
        process.write(input.toUtf8());
        process.closeWriteChannel();
        process.waitForFinished(test_limits::scaled(30000));
        return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    }

    // One byte to the peer's tunnel address and its answer back: true when
    // both crossed the tunnel. The route to the peer is what the simulated
    // table holds (all of IPv4 on the tunnel), put in the real one.
    static bool byteThroughTunnel(const QString& device) {
        run({"ip", "route", "replace", QString(kPeerTunnelIp) + "/32", "dev", device});
        const int peer = internetSocket(SOCK_DGRAM);
        const int ours = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        bool crossed = peer >= 0 && ours >= 0 && bindTo(peer, kPeerTunnelIp, 9999) && bindTo(ours, kOurTunnelIp, 0);
        if (crossed) crossed = exchange(ours, peer);
        if (peer >= 0) ::close(peer);
        if (ours >= 0) ::close(ours);
        return crossed;
    }

    // The simulated routing table as comparable lines.
    static std::vector<std::string> routeTable() {
        std::vector<std::string> lines;
        for (const auto& r : fakemac::routes())
            lines.push_back(r.family + " " + r.dest + "/" + std::to_string(r.prefix) + " " + r.gateway + " " + r.netif);
        return lines;
    }
    static std::vector<std::string> dnsSettings() {
        std::vector<std::string> lines;
        for (const auto& s : fakemac::services()) {
            std::string line = s.name + ":";
            for (const auto& d : s.dns) line += " " + d;
            line += " /";
            for (const auto& d : s.search) line += " " + d;
            lines.push_back(line);
        }
        return lines;
    }
    static QStringList runFolder() {
        return QDir("/var/run/wireguard").entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
    }

    // What the code under test logged (runs on this thread only).
    static std::vector<std::string>& logLines() {
        static std::vector<std::string> lines;
        return lines;
    }

    QProcess peer_;
    QString ourKey_;
    QString peerPublic_;

private:
    static bool bindTo(int fd, const char* ip, uint16_t port) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        inet_pton(AF_INET, ip, &address.sin_addr);
        return ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }

    static bool receive(int fd, char& byte, sockaddr_in& from, int waitMs) {
        pollfd p{fd, POLLIN, 0};
        socklen_t length = sizeof from;
        return ::poll(&p, 1, waitMs) == 1 &&
               ::recvfrom(fd, &byte, 1, 0, reinterpret_cast<sockaddr*>(&from), &length) == 1;
    }

    // The first packets wait for the handshake: send again until one arrives.
    static bool exchange(int ours, int peer) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(9999);
        inet_pton(AF_INET, kPeerTunnelIp, &to.sin_addr);
        char byte = 0;
        sockaddr_in from{};
        QDeadlineTimer deadline(test_limits::scaled(30000));
        bool arrived = false;
        while (!arrived && !deadline.hasExpired()) {
            ::sendto(ours, "k", 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
            arrived = receive(peer, byte, from, 500) && byte == 'k';
        }
        if (!arrived) return false;
        ::sendto(peer, "z", 1, 0, reinterpret_cast<sockaddr*>(&from), sizeof from);
        return receive(ours, byte, from, 10000) && byte == 'z';
    }
};
