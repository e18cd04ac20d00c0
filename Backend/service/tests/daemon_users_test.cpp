// Two plain users, each with its own signed client, against the real daemon:
// one user's command ids, tools, tool folder, notices and clean-up are its
// own, and a second user's client coming up leaves the first one's tunnel alone.
#include <signal.h>

#include <functional>

#include "common/ipc/network_records.h"
#include "common/ipc/tunnel_records.h"
#include "tunnel_fixture.h"

using namespace ServiceCommunication;
using C = HelperCommand;
using P = protocol::VpnProtocolType;

namespace {

constexpr const char* kOtherUserActive = "another user's connection is active";

// The process of this sandbox that runs exe; -1 when none does.
pid_t processOf(const QString& exe) {
    for (const QFileInfo& entry : QDir("/proc").entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const pid_t pid = entry.fileName().toInt(&number);
        if (number && QFileInfo(entry.filePath() + "/exe").symLinkTarget() == exe) return pid;
    }
    return -1;
}

// Whether process pid has path open.
bool holdsOpen(qint64 pid, const QString& path) {
    const QString fds = QString("/proc/%1/fd").arg(pid);
    for (const QString& fd : QDir(fds).entryList(QDir::Files | QDir::System))
        if (QFileInfo(fds + "/" + fd).symLinkTarget() == path) return true;
    return false;
}

CmdStartXray xrayRequest(int port) {
    CmdStartXray xray;
    xray.resourcesDir = TunnelFixture::resources().toStdString();
    xray.executableName = "xray";
    xray.remoteIp = "203.0.113.7";
    xray.configText = QString(R"({"inbounds":[{"listen":"127.0.0.1","port":%1,"protocol":"socks"}],)"
                              R"("outbounds":[{"protocol":"freedom"}]})")
                          .arg(port)
                          .toStdString();
    return xray;
}

}  // namespace

class TwoUsers : public TunnelFixture {
protected:
    static constexpr const char* kXray = "/usr/bin/v2ray";

    void TearDown() override {
        alice_.stop();
        bob_.stop();
        TunnelFixture::TearDown();
    }

    // Bob's client is accepted first: with one client for all, it would be
    // the one that got every notice and whose end cleaned everything up.
    void startClients() {
        addUser("alice");
        addUser("bob");
        startEcho();
        startDaemon();
        ASSERT_TRUE(bob_.start(KESTRAVA_CLIENT_SIGNED, "bob"));
        ASSERT_EQ(bob_.send(C::GET_CMD_STATUS, CmdGetStatus{0, P::XRay}).error, "") << daemonLog().toStdString();
        ASSERT_TRUE(alice_.start(KESTRAVA_CLIENT_SIGNED, "alice"));
    }

    // Alice's xray, running as the tool account with its folder.
    uint32_t startAlicesXray() {
        const CmdAnswer started = alice_.send(C::START_XRAY, xrayRequest(10801));
        EXPECT_EQ(started.executed, 1) << started.error << daemonLog().toStdString();
        EXPECT_TRUE(waitUntil([&] {
            return alice_.send(C::GET_CMD_STATUS, CmdGetStatus{started.cmdId, P::XRay}).log.find("started") !=
                   std::string::npos;
        }));
        return started.cmdId;
    }

    // Alice's xray config as it lies in its folder: inode, time and text.
    static QString alicesFolder() {
        const QString file = privateFolder() + "/xray/xray_config.json";
        return tunnel_rig::shell("stat -c '%i %Y %s' " + file + " && md5sum < " + file);
    }

    tunnel_rig::Client alice_;
    tunnel_rig::Client bob_;
};

// Bob reaches nothing of Alice's: her command by its id, her xray through
// any runner's command, the tunnel state her running tunnel holds. Each
// refusal says why and shows nothing. The resets Bob's client sends as it
// comes up are answered as done and change nothing of hers. Her own
// status, stop and notice work as with one user.
TEST_F(TwoUsers, NeitherReachesTheOthersCommandsNorTools) {
    startClients();
    const uint32_t id = startAlicesXray();
    ASSERT_NE(id, 0u);
    const pid_t xray = processOf(kXray);
    ASSERT_GT(xray, 0);
    const QString folder = alicesFolder();

    CmdStartWintunTunnel bridge;
    bridge.resourcesDir = resources().toStdString();
    bridge.executableName = "tun2sock";
    CmdSendConnectStatus connected;
    connected.isConnected = true;
    connected.protocol = P::XRay;
    CmdSplitTunnelingSettings split;
    split.isActive = true;
    CmdSetFirewallRules rules;
    rules.rules = "block drop all";
    const struct {
        const char* name;
        std::function<CmdAnswer()> send;
        std::string error;
    } refused[] = {
        {"status of her id",
         [&] {
             return bob_.send(C::GET_CMD_STATUS, CmdGetStatus{id, P::XRay});
         },
         "command " + std::to_string(id) + " is another user's"},
        {"stop by her id",
         [&] {
             return bob_.send(C::TASK_KILL, CmdTaskKill{id, P::XRay, "", ""});
         },
         "command " + std::to_string(id) + " is another user's"},
        {"clear by her id",
         [&] {
             return bob_.send(C::CLEAR_CMDS, CmdClearCmds{id, P::XRay});
         },
         "command " + std::to_string(id) + " is another user's"},
        {"stop of Xray",
         [&] {
             return bob_.send(C::TASK_KILL, CmdTaskKill{0, P::XRay, "", ""});
         },
         kOtherUserActive},
        {"clear of Xray",
         [&] {
             return bob_.send(C::CLEAR_CMDS, CmdClearCmds{0, P::XRay});
         },
         kOtherUserActive},
        {"his own xray", [&] { return bob_.send(C::START_XRAY, xrayRequest(10802)); }, kOtherUserActive},
        {"the bridge", [&] { return bob_.send(C::START_XRAY_WINTUN_TUNNEL, bridge); }, kOtherUserActive},
        {"the routes", [&] { return bob_.send(C::UPDATE_XRAY_WINTUN_TUNNEL, bridge); }, kOtherUserActive},
        {"the device", [&] { return bob_.sendEmpty(C::MAC_UP_CONFIG); }, kOtherUserActive},
        {"openvpn", [&] { return bob_.send(C::START_OPENVPN, openvpnRequest("client")); }, kOtherUserActive},
        {"WireGuard's stop", [&] { return bob_.sendEmpty(C::STOP_WIREGUARD); }, kOtherUserActive},
        {"connected state", [&] { return bob_.send(C::SEND_CONNECT_STATUS, connected); }, kOtherUserActive},
        {"split tunnelling on", [&] { return bob_.send(C::SPLIT_TUNNELING_SETTINGS, split); }, kOtherUserActive},
        {"pf rules", [&] { return bob_.send(C::SET_FIREWALL_RULES, rules); }, kOtherUserActive},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        const CmdAnswer answer = c.send();
        EXPECT_EQ(answer.executed, 0);
        EXPECT_FALSE(answer.succeeded);
        EXPECT_EQ(answer.cmdId, 0u);
        EXPECT_EQ(answer.log, "");
        EXPECT_EQ(answer.error, c.error);
    }
    const struct {
        const char* name;
        std::function<CmdAnswer()> send;
    } resets[] = {
        {"not connected", [&] { return bob_.send(C::SEND_CONNECT_STATUS, CmdSendConnectStatus{}); }},
        {"split tunnelling off", [&] { return bob_.send(C::SPLIT_TUNNELING_SETTINGS, CmdSplitTunnelingSettings{}); }},
        {"pf rules cleared", [&] { return bob_.send(C::CLEAR_FIREWALL_RULES, CmdClearFirewallRules{true}); }},
    };
    for (const auto& c : resets) {
        SCOPED_TRACE(c.name);
        const CmdAnswer answer = c.send();
        EXPECT_EQ(answer.executed, 1);
        EXPECT_TRUE(answer.succeeded);
        EXPECT_EQ(answer.error, "");
    }
    EXPECT_EQ(countLogLines("log 3 Another user's tunnel runs: nothing changed"), 3);

    // Her xray, its folder and its tunnel are as they were.
    EXPECT_EQ(processOf(kXray), xray);
    EXPECT_EQ(alicesFolder(), folder);
    EXPECT_TRUE(echoByte(kServerAddress, kEchoPort, "127.0.0.1", 10801));
    EXPECT_EQ(alice_.send(C::GET_CMD_STATUS, CmdGetStatus{id, P::XRay}).executed, 1);
    EXPECT_EQ(alice_.send(C::TASK_KILL, CmdTaskKill{0, P::XRay, "", ""}).executed, 1);
    EXPECT_TRUE(waitUntil([] { return processOf(kXray) < 0; }));

    // Her tool's end, with its output, is told to her notification connection only.
    const uint32_t again = startAlicesXray();
    ASSERT_EQ(::kill(processOf(kXray), SIGKILL), 0);
    const CmdAnswer notice = tunnel_rig::parseAnswerLine(alice_.line("read 1"));
    EXPECT_EQ(notice.exitCode, vpn::ExitCode::VPNCrash);
    EXPECT_EQ(notice.cmdId, again);
    // Bob's first frame on his is the answer to his request, not her notice.
    const QString bobs = bob_.line("send 1 0 -");
    ASSERT_TRUE(bobs.startsWith("answer 1 ")) << bobs.toStdString();
    EXPECT_EQ(tunnel_rig::parseAnswerLine(bobs).exitCode, vpn::ExitCode::ErrorCmdStatus);
    EXPECT_EQ(alice_.send(C::CLEAR_CMDS, CmdClearCmds{again, P::XRay}).executed, 1);
}

// Bob's client ends while Alice's xray runs and her request to check a
// 256 MiB tool is under way: his clean-up stops nothing of hers, drops
// nothing of hers and reports no tunnel down. Hers, once her client ends,
// stops her xray as with one user.
TEST_F(TwoUsers, OneUsersEndLeavesTheOthersToolAndRequestAlone) {
    const QString tools = "/tmp/large/Contents/Resources";
    ASSERT_EQ(QProcess::execute("sh", {"-c", "mkdir -p " + tools + " && truncate -s 256M " + tools +
                                                 "/openvpn && head -c 2048 /dev/urandom > " + tools +
                                                 "/openvpn.sig && chmod -R a+rX /tmp/large"}),
              0);
    startClients();
    const uint32_t id = startAlicesXray();
    const pid_t xray = processOf(kXray);
    ASSERT_GT(xray, 0);

    CmdStartOpenVPN large = openvpnRequest("client\ndev tun\nremote 203.0.113.5 1194\nremote-cert-tls server\n", tools);
    alice_.process().write(
        QString("send 2 %1 %2\n").arg(static_cast<int>(C::START_OPENVPN)).arg(tunnel_rig::scriptWord(large)).toUtf8());
    ASSERT_TRUE(alice_.process().waitForBytesWritten(10000));
    ASSERT_TRUE(tunnel_rig::waitUntil([&] { return holdsOpen(daemon_.processId(), tools + "/openvpn"); }, 60000, 5));
    const int reportsBefore = countLogLines("log 1 isConnected: false, protocol: 0");
    bob_.stop();
    // Each of his two connections' ends, and his clean-up, say so.
    ASSERT_TRUE(waitUntil([&] { return countLogLines("log 1 Finish disconnecting from client app") >= 3; }))
        << daemonLog().toStdString();
    // His clean-up came while her request was still reading the tool.
    EXPECT_TRUE(holdsOpen(daemon_.processId(), tools + "/openvpn"));

    QString line;
    ASSERT_TRUE(waitUntil([&] {
        alice_.process().waitForReadyRead(100);
        return alice_.process().canReadLine() && !(line = QString::fromUtf8(alice_.process().readLine())).isEmpty();
    }));
    const CmdAnswer answer = tunnel_rig::parseAnswerLine(line.trimmed());
    EXPECT_EQ(answer.executed, 0);
    EXPECT_EQ(answer.error.rfind("The signature of " + tools.toStdString() + "/openvpn", 0), 0u) << answer.error;
    EXPECT_EQ(processOf(kXray), xray);
    EXPECT_EQ(alice_.send(C::GET_CMD_STATUS, CmdGetStatus{id, P::XRay}).executed, 1);
    EXPECT_TRUE(echoByte(kServerAddress, kEchoPort, "127.0.0.1", 10801));
    EXPECT_EQ(countLogLines("log 2 Killing XRay processes"), 0);
    EXPECT_EQ(countLogLines("log 1 isConnected: false, protocol: 0"), reportsBefore);

    alice_.stop();
    EXPECT_TRUE(waitUntil([] { return processOf(kXray) < 0; })) << daemonLog().toStdString();
    EXPECT_EQ(countLogLines("log 2 Killing XRay processes"), 1);
}
