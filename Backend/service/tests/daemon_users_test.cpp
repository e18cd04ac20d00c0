// Two plain users, each with its own signed client, against the real daemon:
// one user's command ids, tools, tool folder, notices and clean-up are its
// own, a second user's client coming up leaves the first one's tunnel alone,
// and every command has its place for the second user.
#include <pwd.h>
#include <signal.h>

#include <cstdio>
#include <functional>
#include <map>

#include <QElapsedTimer>

#include "common/ipc/network_records.h"
#include "common/ipc/tunnel_records.h"
#include "state/netif.h"
#include "state/pf.h"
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

std::string en0Address() {
    const auto en0 = fakemac::findInterface("en0");
    return en0 ? en0->mac : std::string();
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

    // As startClients, with the daemon told to hold a user's long work
    // while *gate exists; *held is the log line it writes as it holds.
    void startClientsHoldingLongWork(const char* user, QString* gate, QString* held) {
        const QString hold = "/tmp/hold-long-work";
        ASSERT_TRUE(QDir().mkpath(hold));
        qputenv("KESTRAVA_TEST_HOLD_LONG_WORK", hold.toUtf8());
        startClients();
        qunsetenv("KESTRAVA_TEST_HOLD_LONG_WORK");
        const passwd* account = ::getpwnam(user);
        ASSERT_NE(account, nullptr);
        *gate = hold + "/" + QString::number(account->pw_uid);
        *held = QString("log 3 Long work of user %1 held").arg(account->pw_uid);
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

// Bob reaches nothing of Alice's: her command by its id (answered as an id
// that does not exist), her xray through any runner's command, the tunnel
// state her running tunnel holds. Each refusal says why and shows nothing.
// The resets Bob's client sends as it comes up are answered as done and
// change nothing of hers. Her own status, stop and notice work as with one
// user.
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
    rules.rules = "block all\n";
    const struct {
        const char* name;
        std::function<CmdAnswer()> send;
        std::string error;
    } refused[] = {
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
        {"pf cleared", [&] { return bob_.send(C::CLEAR_FIREWALL_RULES, CmdClearFirewallRules{true}); },
         kOtherUserActive},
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
    // Her command id and one that does not exist get the same answer: Bob
    // cannot tell which ids exist, and sees nothing of hers.
    const uint32_t missing = id + 100;
    const struct {
        const char* name;
        std::function<CmdAnswer(uint32_t)> send;
        std::string error;
    } byId[] = {
        {"status",
         [&](uint32_t n) {
             return bob_.send(C::GET_CMD_STATUS, CmdGetStatus{n, P::XRay});
         },
         ""},
        {"stop",
         [&](uint32_t n) {
             return bob_.send(C::TASK_KILL, CmdTaskKill{n, P::XRay, "", ""});
         },
         kOtherUserActive},
        {"clear",
         [&](uint32_t n) {
             return bob_.send(C::CLEAR_CMDS, CmdClearCmds{n, P::XRay});
         },
         kOtherUserActive},
    };
    for (const auto& c : byId) {
        SCOPED_TRACE(c.name);
        const CmdAnswer hers = c.send(id);
        EXPECT_EQ(toArchiveText(hers), toArchiveText(c.send(missing)));
        EXPECT_EQ(hers.executed, 0);
        EXPECT_EQ(hers.log, "");
        EXPECT_EQ(hers.error, c.error);
    }
    const struct {
        const char* name;
        std::function<CmdAnswer()> send;
    } resets[] = {
        {"not connected", [&] { return bob_.send(C::SEND_CONNECT_STATUS, CmdSendConnectStatus{}); }},
        {"split tunnelling off", [&] { return bob_.send(C::SPLIT_TUNNELING_SETTINGS, CmdSplitTunnelingSettings{}); }},
    };
    for (const auto& c : resets) {
        SCOPED_TRACE(c.name);
        const CmdAnswer answer = c.send();
        EXPECT_EQ(answer.executed, 1);
        EXPECT_TRUE(answer.succeeded);
        EXPECT_EQ(answer.error, "");
    }
    EXPECT_EQ(countLogLines("log 3 Another user's tunnel runs: nothing changed"), 2);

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

    // Her ended command holds nobody out, and is still hers: Bob's stop and
    // clear of Xray, by any id, are answered as with nothing to stop, and
    // leave its output and status to her.
    const struct {
        const char* name;
        std::function<CmdAnswer(uint32_t)> send;
        CmdAnswer nothing;
    } stops[] = {
        {"stop",
         [&](uint32_t n) {
             return bob_.send(C::TASK_KILL, CmdTaskKill{n, P::XRay, "", ""});
         },
         CmdAnswer{}},
        {"clear",
         [&](uint32_t n) {
             return bob_.send(C::CLEAR_CMDS, CmdClearCmds{n, P::XRay});
         },
         [] {
             CmdAnswer cleared{};
             cleared.executed = 1;
             return cleared;
         }()},
    };
    for (const auto& c : stops) {
        for (uint32_t n : {0u, again, again + 100}) {
            SCOPED_TRACE(std::string(c.name) + " " + std::to_string(n));
            EXPECT_EQ(toArchiveText(c.send(n)), toArchiveText(c.nothing));
        }
    }
    const CmdAnswer cleared = alice_.send(C::CLEAR_CMDS, CmdClearCmds{again, P::XRay});
    EXPECT_EQ(cleared.executed, 1);
    EXPECT_NE(cleared.log, "");
}

// Bob's start passed the check before Alice's tunnel came up, and lets go of
// the handler lock for its long work (reading his configuration, copying
// his tool); Alice's start goes through meanwhile. As his start takes the
// lock back it is refused with the reason: nothing of his starts and
// nothing of hers is touched.
TEST_F(TwoUsers, AStartWhoseLongWorkStraddlesAnothersStartIsRefused) {
    QString gate, held;
    ASSERT_NO_FATAL_FAILURE(startClientsHoldingLongWork("bob", &gate, &held));

    CmdStartShadowSocks shadowsocks;
    shadowsocks.serverIp = shadowsocks.serverHost = "203.0.113.7";
    shadowsocks.port = 8388;
    shadowsocks.password = "secret";
    shadowsocks.resourcesDir = resources().toStdString();
    shadowsocks.executableName = "sslocal";
    const struct {
        const char* name;
        C command;
        QString payload;
    } starts[] = {
        {"his xray, its configuration read", C::START_XRAY, tunnel_rig::scriptWord(xrayRequest(10802))},
        {"his sslocal, the tool copied", C::START_SHADOWSOCKS, tunnel_rig::scriptWord(shadowsocks)},
    };
    for (const auto& c : starts) {
        SCOPED_TRACE(c.name);
        const int heldBefore = countLogLines(held);
        ASSERT_TRUE(QFile(gate).open(QIODevice::WriteOnly));
        ASSERT_TRUE(bob_.post(c.command, c.payload));
        ASSERT_TRUE(waitUntil([&] { return countLogLines(held) > heldBefore; })) << daemonLog().toStdString();

        const uint32_t id = startAlicesXray();
        const pid_t xray = processOf(kXray);
        ASSERT_GT(xray, 0);
        const QString folder = alicesFolder();
        ASSERT_TRUE(QFile::remove(gate));
        const CmdAnswer answer = bob_.awaitAnswer();
        EXPECT_EQ(answer.executed, 0);
        EXPECT_EQ(answer.cmdId, 0u);
        EXPECT_EQ(answer.error, kOtherUserActive);

        // Only her xray runs (its front and v2ray), as she started it.
        QStringList running = toolProcesses();
        running.sort();
        EXPECT_EQ(running, (QStringList{privateFolder() + "/bin/xray", kXray}));
        EXPECT_EQ(processOf(kXray), xray);
        EXPECT_EQ(alicesFolder(), folder);
        EXPECT_TRUE(echoByte(kServerAddress, kEchoPort, "127.0.0.1", 10801));
        EXPECT_EQ(alice_.send(C::TASK_KILL, CmdTaskKill{id, P::XRay, "", ""}).executed, 1);
        EXPECT_TRUE(waitUntil([] { return processOf(kXray) < 0; }));
    }
}

// Bob's client ends while Alice's xray runs and her request to check a
// 256 MiB tool is under way (held between its long work and taking the lock
// back): his clean-up stops nothing of hers, drops nothing of hers and
// reports no tunnel down. Hers, once her client ends, stops her xray as with
// one user.
TEST_F(TwoUsers, OneUsersEndLeavesTheOthersToolAndRequestAlone) {
    const QString tools = "/tmp/large/Contents/Resources";
    ASSERT_EQ(QProcess::execute("sh", {"-c", "mkdir -p " + tools + " && truncate -s 256M " + tools +
                                                 "/openvpn && head -c 2048 /dev/urandom > " + tools +
                                                 "/openvpn.sig && chmod -R a+rX /tmp/large"}),
              0);
    QString gate, held;
    ASSERT_NO_FATAL_FAILURE(startClientsHoldingLongWork("alice", &gate, &held));
    const uint32_t id = startAlicesXray();
    const pid_t xray = processOf(kXray);
    ASSERT_GT(xray, 0);

    CmdStartOpenVPN large = openvpnRequest("client\ndev tun\nremote 203.0.113.5 1194\nremote-cert-tls server\n", tools);
    ASSERT_TRUE(QFile(gate).open(QIODevice::WriteOnly));
    ASSERT_TRUE(alice_.post(C::START_OPENVPN, tunnel_rig::scriptWord(large)));
    ASSERT_TRUE(tunnel_rig::waitUntil([&] { return countLogLines(held) > 0; }, 60000, 5)) << daemonLog().toStdString();
    const int reportsBefore = countLogLines("log 1 isConnected: false, protocol: 0");
    bob_.stop();
    // Each of his two connections' ends, and his clean-up, say so.
    ASSERT_TRUE(waitUntil([&] { return countLogLines("log 1 Finish disconnecting from client app") >= 3; }))
        << daemonLog().toStdString();
    ASSERT_TRUE(QFile::remove(gate));

    const CmdAnswer answer = alice_.awaitAnswer();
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

// The boot firewall blocks every user from the daemon's next start on and
// outlives every session, so it is the machine's: only an administrator
// turns it on or off. Alice is one by the group database (her client started
// before she was made one); Bob's on and off, alone and after hers, are
// refused with the reason and change nothing. Her setting stands through
// both users' clean-ups and the daemon's restart, which applies it, until
// she turns it off.
TEST_F(TwoUsers, OnlyAnAdministratorTurnsTheBootFirewallOnOrOff) {
    startClients();
    run("usermod", {"-aG", "admin", "alice"});
    // The ruleset on disk and the system's pf job, as text.
    const auto boot = [] {
        std::string text = QFile::exists("/etc/zorvikvpn/boot_pf.conf")
                               ? read("/etc/zorvikvpn/boot_pf.conf").toStdString()
                               : std::string("no ruleset\n");
        for (const fakemac::Row& row : fakemac::readTable("launchd")) text += fakemac::formatRow(row) + "\n";
        return text;
    };
    const std::string none = boot();
    ASSERT_EQ(none, "no ruleset\n");
    const struct {
        const char* name;
        tunnel_rig::Client& client;
        CmdSetFirewalOnBoot request;
        bool carriedOut;
    } steps[] = {
        {"Bob's on, alone", bob_, CmdSetFirewalOnBoot{true, "198.51.100.1 "}, false},
        {"Bob's off, alone", bob_, CmdSetFirewalOnBoot{false, ""}, false},
        {"Alice's on", alice_, CmdSetFirewalOnBoot{true, "203.0.113.9 "}, true},
        {"Bob's off of hers", bob_, CmdSetFirewalOnBoot{false, ""}, false},
        {"Bob's on over hers", bob_, CmdSetFirewalOnBoot{true, "198.51.100.1 "}, false},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        const std::string before = boot();
        fakemac::clearJournal();
        const CmdAnswer answer = step.client.send(C::SET_FIREWALL_ON_BOOT, step.request);
        if (step.carriedOut) {
            EXPECT_EQ(answer.executed, 1) << answer.error;
            EXPECT_EQ(answer.error, "");
            EXPECT_NE(boot(), before);
            continue;
        }
        EXPECT_EQ(answer.executed, 0);
        EXPECT_FALSE(answer.succeeded);
        EXPECT_EQ(answer.exitCode, vpn::ExitCode::Failed);
        EXPECT_EQ(answer.error, kBootFirewallAdministratorsOnly);
        EXPECT_TRUE(fakemac::journal().empty());
        EXPECT_EQ(boot(), before);
    }
    const std::string hers = boot();
    EXPECT_NE(hers.find("table <zorvikvpn_ips> persist {203.0.113.9 }"), std::string::npos) << hers;
    EXPECT_NE(hers.find("disabled\tsystem/com.apple.pfctl"), std::string::npos) << hers;

    // Each client's two connections end, the second with its user's clean-up.
    const int ends = countLogLines("log 1 Finish disconnecting from client app");
    bob_.stop();
    alice_.stop();
    ASSERT_TRUE(waitUntil([&] { return countLogLines("log 1 Finish disconnecting from client app") >= ends + 4; }))
        << daemonLog().toStdString();
    EXPECT_EQ(boot(), hers);

    // A restart (the daemon ends with everyone's clean-up) applies it before anyone connects.
    daemon_.terminate();
    ASSERT_TRUE(daemon_.waitForFinished(test_limits::scaled(30000)));
    ::unlink(kSocket);
    ASSERT_FALSE(fakemac::pfEnabled());
    startDaemon();
    EXPECT_TRUE(fakemac::pfEnabled());
    EXPECT_EQ(fakemac::pfTable("zorvikvpn_ips"), std::vector<std::string>{"203.0.113.9"});
    EXPECT_EQ(boot(), hers);
    ASSERT_TRUE(alice_.start(KESTRAVA_CLIENT_SIGNED, "alice"));
    EXPECT_EQ(alice_.send(C::SET_FIREWALL_ON_BOOT, CmdSetFirewalOnBoot{false, ""}).executed, 1);
    EXPECT_EQ(boot(), none);
}

// While Alice is connected (her xray, her pf rules with her server's
// address, her connected state), Bob sends every command the daemon knows,
// with a payload it would carry out for him alone. Each has its place: his
// own (his folder), refused with the reason, answered as done with nothing
// changed, or answered with nothing of hers. No tool runs for him, and her tunnel,
// routes, DNS, pf and MAC address are as they were.
TEST_F(TwoUsers, EveryCommandOfTheSecondUserHasItsPlace) {
    enum class Expect { Unknown, Own, Inert, Unseen, Refused, Kept };
    std::map<C, Expect> placed;
    auto place = [&](Expect expect, std::initializer_list<C> commands) {
        for (C c : commands) placed[c] = expect;
    };
    place(Expect::Own, {C::GET_CMD_STATUS, C::SET_APPLICATION_PATH});
    place(Expect::Refused, {C::START_OPENVPN, C::START_SHADOWSOCKS, C::START_SHADOWSOCKS_WIREGUARD, C::START_WIREGUARD,
                            C::STOP_WIREGUARD, C::START_XRAY, C::START_XRAY_WINTUN_TUNNEL, C::UPDATE_XRAY_WINTUN_TUNNEL,
                            C::START_WINTUN_TUNNEL, C::MAC_UP_CONFIG, C::TASK_KILL, C::CLEAR_CMDS,
                            C::SET_FIREWALL_RULES, C::CLEAR_FIREWALL_RULES, C::SET_FIREWALL_ON_BOOT, C::SET_MAC_ADDRESS,
                            C::SEND_CONNECT_STATUS, C::SPLIT_TUNNELING_SETTINGS});
    place(Expect::Unseen, {C::CHECK_FIREWALL_STATE, C::GET_FIREWALL_RULES});
    place(Expect::Inert, {C::STOP_OPENVPN,
                          C::STOP_SHADOWSOCKS,
                          C::START_SHADOWSOCKS_WINTUN_TUNNEL,
                          C::STOP_SHADOWSOCKS_WINTUN_TUNNEL,
                          C::STOP_SHADOWSOCKS_WIREGUARD,
                          C::START_SHADOWSOCKS_WINTUN_PROC,
                          C::STOP_XRAY,
                          C::STOP_XRAY_WINTUN_TUNNEL,
                          C::ADD_XRAY_DEFAULT_DNS,
                          C::REMOVE_XRAY_DEFAULT_DNS,
                          C::STOP_WINTUN_TUNNEL,
                          C::START_ADD_ROUTES_WINTUN_TUNNEL,
                          C::START_IKEV2,
                          C::STOP_IKEV2,
                          C::FIREWALL_STATUS,
                          C::FIREWALL_ON,
                          C::FIREWALL_OFF,
                          C::APPLY_CUSTOM_DNS,
                          C::CHANGE_MTU,
                          C::DELETE_ROUTE,
                          C::FIREWALL_IPV6_DISABLE,
                          C::FIREWALL_IPV6_ENABLE,
                          C::SET_IPV6_ENABLED,
                          C::SET_DNS_SCRIPT_ENABLED,
                          C::SET_MAC_SPOOFING_ON_BOOT,
                          C::ENABLE_DNS_TRAFFIC,
                          C::DISABLE_DNS_TRAFFIC,
                          C::RESET_APPLICATION,
                          C::RESET_NETWORK_ADAPTER,
                          C::ENABLE_WAN_IKEV2,
                          C::REINSTALL_WAN_IKEV2,
                          C::ADD_IKEV2_DEFAULT_ROUTE,
                          C::ADD_IKEV2_DEFAULT_DNS,
                          C::REMOVE_IKEV2_DEFAULT_DNS,
                          C::SET_IKEV2_IPSEC_PARAMETERS,
                          C::IKEV2_CLEAR_HANDLE_WIN,
                          C::IKEV2_DO_CONNECT_WIN,
                          C::IKEV2_GET_CMD_STATUS_WIN,
                          C::IKEV2_RAS_HANG_UP_WIN,
                          C::ADD_HOSTS,
                          C::REMOVE_HOSTS,
                          C::CLOSE_TCP_CONNECTIONS,
                          C::WMIC_GET_CONFIG_ERROR_CODE,
                          C::AA_COMMAND_RESET_AND_START_RAS,
                          C::SPLIT_TUNNELING_DRIVER_INSTALL_TEST,
                          C::SPLIT_TUNNELING_DRIVER_UNINSTALL_TEST,
                          C::SPLIT_TUNNELING_IS_DRIVER_INSTALL,
                          C::SPLIT_TUNNELING_DRIVER_INSTALL,
                          C::SPLIT_TUNNELING_DRIVER_UNINSTALL,
                          C::SPLIT_TUNNELING_IS_DRIVER_RUNNING,
                          C::SPLIT_TUNNELING_DRIVER_START,
                          C::SPLIT_TUNNELING_DRIVER_STOP,
                          C::SPLIT_TUNNELING_DRIVER_FILTER,
                          C::SPLIT_TUNNELING_DRIVER_RESET,
                          C::TAP_CHECK_INSTALLED,
                          C::TAP_CHECK_RUN,
                          C::TAP_INSTALL,
                          C::TAP_UNINSTALL,
                          C::TAP_REINSTALL,
                          C::KILL_SWITCHER_TURN_OFF_INTERNET,
                          C::KILL_SWITCHER_TURN_ON_INTERNET,
                          C::KILL_SWITCHER_DISABLED_NET_DEVICES,
                          C::KILL_SWITCHER_TURN_ON_NET_DEVICES});
    place(Expect::Unknown, {C::EXECUTE,
                            C::GET_HELPER_VERSION,
                            C::VPN_CONNECT_INFO,
                            C::VPN_DISCONNECT_INFO,
                            C::VPN_CANCEL_INFO,
                            C::START_SHADOWSOCKS_PREMIUM,
                            C::STOP_SHADOWSOCKS_PREMIUM,
                            C::START_WIREGUARD_PREMIUM,
                            C::STOP_WIREGUARD_PREMIUM,
                            C::START_XRAY_WINTUN_TUNNEL_ROUTES,
                            C::ICS_START,
                            C::ICS_STOP,
                            C::ICS_CHANGE,
                            C::ICS_IS_SUPPORTED,
                            C::SUSPEND_UNBLOCKING_CMD,
                            C::ENUM_PROCESSES,
                            C::KILL_PROCESS,
                            C::SET_IPV6_DISABLE,
                            C::SET_DNS_LEAK_PROTECT_ENABLED,
                            C::SET_MAC_ADDRESS_REGISTRY_VALUE_SZ,
                            C::REMOVE_MAC_ADDRESS_REGISTRY_PROPERTY,
                            C::CREATE_OPENVPN_ADAPTER,
                            C::REMOVE_OPENVPN_ADAPTER});
    // A command added later has to be placed here too.
    for (uint32_t id = 0; id < kHelperCommandCount; ++id)
        ASSERT_EQ(placed.count(static_cast<C>(id)), 1u) << helperCommandName(id);

    startClients();
    const uint32_t id = startAlicesXray();
    ASSERT_NE(id, 0u);
    const std::string server = kServerAddress;
    CmdSetFirewallRules rules;
    rules.rules = "set skip on lo0\ntable <zorvikvpn_ips> persist { " + server +
                  " }\npass out quick inet from any to <zorvikvpn_ips>\nanchor zorvikvpn_vpn_traffic all\n";
    ASSERT_EQ(alice_.send(C::SET_FIREWALL_RULES, rules).executed, 1) << daemonLog().toStdString();
    CmdSendConnectStatus connected;
    connected.isConnected = true;
    connected.protocol = P::XRay;
    connected.remoteIp = server;
    ASSERT_EQ(alice_.send(C::SEND_CONNECT_STATUS, connected).executed, 1);

    const pid_t xray = processOf(kXray);
    const QString folder = alicesFolder();
    const std::string mac = macState();
    const std::string pf = fakemac::pfText();
    const std::string link = en0Address();
    ASSERT_GT(xray, 0);
    ASSERT_NE(pf.find(server), std::string::npos) << pf;
    ASSERT_FALSE(link.empty());
    const int reportsDown = countLogLines("log 1 isConnected: false, protocol: 0");

    // What each command would carry out for Bob alone.
    CmdSplitTunnelingSettings split;
    split.isActive = true;
    split.ips = {"203.0.113.80"};
    const std::map<C, QString> payloads = {
        {C::GET_CMD_STATUS, tunnel_rig::scriptWord(CmdGetStatus{id, P::XRay})},
        {C::TASK_KILL, tunnel_rig::scriptWord(CmdTaskKill{0, P::XRay, "", ""})},
        {C::CLEAR_CMDS, tunnel_rig::scriptWord(CmdClearCmds{0, P::XRay})},
        {C::START_XRAY, tunnel_rig::scriptWord(xrayRequest(10802))},
        {C::START_OPENVPN, tunnel_rig::scriptWord(openvpnRequest("client"))},
        {C::SET_MAC_ADDRESS, tunnel_rig::scriptWord(CmdSetMacAddress{"en0", "02:00:5e:00:53:01"})},
        {C::SET_FIREWALL_ON_BOOT, tunnel_rig::scriptWord(CmdSetFirewalOnBoot{true, "203.0.113.9"})},
        {C::SET_FIREWALL_RULES, tunnel_rig::scriptWord(rules)},
        {C::CLEAR_FIREWALL_RULES, tunnel_rig::scriptWord(CmdClearFirewallRules{false})},
        {C::SEND_CONNECT_STATUS, tunnel_rig::scriptWord(connected)},
        {C::SPLIT_TUNNELING_SETTINGS, tunnel_rig::scriptWord(split)},
        {C::SET_APPLICATION_PATH, tunnel_rig::scriptWord(CmdSetApplicationPath{"Kestrava", "/home/bob/Kestrava.app"})},
        {C::GET_FIREWALL_RULES,
         tunnel_rig::scriptWord(CmdGetFirewallRules{vpn::CmdIpVersion::IPv4, "zorvikvpn_ips", ""})},
    };
    struct Row {
        C command;
        QString payload;
        Expect expect;
    };
    std::vector<Row> rows;
    for (const auto& [command, expect] : placed) {
        const auto given = payloads.find(command);
        rows.push_back({command,
                        given != payloads.end() ? given->second : defaultPayload(static_cast<uint32_t>(command)),
                        expect});
    }
    // The switches' other side, and pf's whole ruleset.
    rows.push_back({C::SEND_CONNECT_STATUS, tunnel_rig::scriptWord(CmdSendConnectStatus{}), Expect::Kept});
    rows.push_back({C::SPLIT_TUNNELING_SETTINGS, tunnel_rig::scriptWord(CmdSplitTunnelingSettings{}), Expect::Kept});
    rows.push_back({C::GET_FIREWALL_RULES, tunnel_rig::scriptWord(CmdGetFirewallRules{vpn::CmdIpVersion::IPv4, "", ""}),
                    Expect::Unseen});

    fakemac::clearJournal();
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(helperCommandName(static_cast<uint32_t>(row.command))) + " " +
                     row.payload.left(60).toStdString());
        const CmdAnswer answer = bob_.sendWord(row.command, row.payload);
        // Nothing of hers in any answer.
        EXPECT_EQ(answer.cmdId, 0u);
        EXPECT_EQ(answer.log, "");
        EXPECT_EQ(answer.output, "");
        switch (row.expect) {
            case Expect::Unknown:
                EXPECT_EQ(answer.exitCode, vpn::ExitCode::ErrorCmdStatus);
                EXPECT_EQ(answer.error, "");
                break;
            case Expect::Own:
                if (row.command == C::SET_APPLICATION_PATH) {  // his own folder
                    EXPECT_EQ(answer.executed, 1);
                    EXPECT_TRUE(answer.succeeded);
                    EXPECT_EQ(answer.error, "");
                } else {  // her command's status, as one that does not exist
                    EXPECT_EQ(toArchiveText(answer), toArchiveText(CmdAnswer{}));
                }
                break;
            case Expect::Inert:
                EXPECT_NE(answer.exitCode, vpn::ExitCode::ErrorCmdStatus);
                EXPECT_EQ(answer.error, "");
                break;
            case Expect::Unseen:
                EXPECT_EQ(answer.executed, 1);
                EXPECT_NE(answer.exitCode, vpn::ExitCode::FirewallEnabled);
                EXPECT_EQ(answer.error, "");
                break;
            case Expect::Refused:
                EXPECT_EQ(answer.executed, 0);
                EXPECT_FALSE(answer.succeeded);
                EXPECT_EQ(answer.error, kOtherUserActive);
                break;
            case Expect::Kept:
                EXPECT_EQ(answer.executed, 1);
                EXPECT_TRUE(answer.succeeded);
                EXPECT_EQ(answer.error, "");
                break;
        }
    }

    // No tool ran for Bob; everything of hers is as it was.
    std::string calls;
    for (const fakemac::Call& call : fakemac::journal()) calls += call.tool + "\n";
    EXPECT_EQ(calls, "");
    EXPECT_EQ(processOf(kXray), xray);
    EXPECT_EQ(alicesFolder(), folder);
    EXPECT_EQ(macState(), mac);
    EXPECT_EQ(fakemac::pfText(), pf);
    EXPECT_EQ(en0Address(), link);
    EXPECT_EQ(countLogLines("log 1 isConnected: false, protocol: 0"), reportsDown);
    EXPECT_TRUE(echoByte(kServerAddress, kEchoPort, "127.0.0.1", 10801));
    EXPECT_EQ(alice_.send(C::GET_CMD_STATUS, CmdGetStatus{id, P::XRay}).executed, 1);
    const CmdAnswer hers = alice_.send(C::GET_FIREWALL_RULES,
                                       CmdGetFirewallRules{vpn::CmdIpVersion::IPv4, "zorvikvpn_ips", ""});
    EXPECT_NE(hers.output.find(server), std::string::npos);
}

// A connected state Bob reports with no tunnel of his holds nobody out:
// Alice's start is served, his report is switched off as her tunnel comes
// up, and from then on his report is refused while hers is taken.
TEST_F(TwoUsers, AReportAloneHoldsNobodyOut) {
    startClients();
    CmdSendConnectStatus connected;
    connected.isConnected = true;
    connected.protocol = P::XRay;
    ASSERT_EQ(bob_.send(C::SEND_CONNECT_STATUS, connected).executed, 1);
    const int reportsDown = countLogLines("log 1 isConnected: false, protocol: 0");

    const uint32_t id = startAlicesXray();
    ASSERT_NE(id, 0u) << daemonLog().toStdString();
    EXPECT_GT(countLogLines("log 1 isConnected: false, protocol: 0"), reportsDown);
    EXPECT_EQ(bob_.send(C::SEND_CONNECT_STATUS, connected).error, kOtherUserActive);
    EXPECT_EQ(alice_.send(C::SEND_CONNECT_STATUS, connected).executed, 1);
    EXPECT_TRUE(echoByte(kServerAddress, kEchoPort, "127.0.0.1", 10801));
}

// With nobody's tunnel running, what a user changes on the machine is still
// that user's. What works on the sender's own bridge (its start, its DNS
// and routes, its device's address) is refused while none of the sender's
// runs, so nothing is changed that no stop of theirs would give back. The
// folder each client names is its user's own. Alice's pf rules with no tool
// (her kill switch between attempts) hold Bob out as her running tunnel
// would, and her clean-up gives pf back as the daemon found it. So does a
// link address she changed.
TEST_F(TwoUsers, WhatAUserChangesWithNoTunnelIsTheirs) {
    startClients();
    // Her client's firewall off as its link comes up.
    ASSERT_EQ(alice_.send(C::CLEAR_FIREWALL_RULES, CmdClearFirewallRules{true}).executed, 1);
    const std::string machine = macState();
    const std::string pfBefore = fakemac::pfText();

    CmdStartWintunTunnel bridge;
    bridge.resourcesDir = resources().toStdString();
    bridge.executableName = "tun2sock";
    const struct {
        const char* name;
        C command;
        QString payload;
    } ownTunnel[] = {
        {"the bridge", C::START_XRAY_WINTUN_TUNNEL, tunnel_rig::scriptWord(bridge)},
        {"its DNS and routes", C::UPDATE_XRAY_WINTUN_TUNNEL, tunnel_rig::scriptWord(CmdStartWintunTunnel{})},
        {"its device", C::MAC_UP_CONFIG, "-"},
    };
    auto expectNotRunning = [&](const char* when) {
        fakemac::clearJournal();
        for (const auto& c : ownTunnel) {
            SCOPED_TRACE(std::string(when) + ": " + c.name);
            const CmdAnswer answer = alice_.sendWord(c.command, c.payload);
            EXPECT_EQ(answer.executed, 0);
            EXPECT_FALSE(answer.succeeded);
            EXPECT_EQ(answer.cmdId, 0u);
            EXPECT_EQ(answer.error, "no connection of this user is running");
        }
        EXPECT_TRUE(fakemac::journal().empty());
        EXPECT_EQ(macState(), machine);
    };
    expectNotRunning("nothing of hers runs");
    EXPECT_TRUE(toolProcesses().isEmpty());
    // Her xray without its bridge: the bridge's DNS, routes and device are not hers yet.
    const uint32_t xray = startAlicesXray();
    fakemac::clearJournal();
    for (size_t i = 1; i < std::size(ownTunnel); ++i) {
        SCOPED_TRACE(std::string("her xray alone: ") + ownTunnel[i].name);
        EXPECT_EQ(alice_.sendWord(ownTunnel[i].command, ownTunnel[i].payload).error,
                  "no connection of this user is running");
    }
    EXPECT_TRUE(fakemac::journal().empty());
    EXPECT_EQ(macState(), machine);
    ASSERT_EQ(alice_.send(C::TASK_KILL, CmdTaskKill{xray, P::XRay, "", ""}).executed, 1);
    ASSERT_TRUE(waitUntil([] { return processOf(kXray) < 0; }));

    // Each WireGuard start takes its tools from its own user's folder.
    const std::string bobs = "/home/bob/Kestrava.app/Contents/MacOS";
    ASSERT_EQ(alice_
                  .send(C::SET_APPLICATION_PATH,
                        CmdSetApplicationPath{"Kestrava", (QString(KESTRAVA_BUNDLE) + "/Contents/MacOS").toStdString()})
                  .executed,
              1);
    ASSERT_EQ(bob_.send(C::SET_APPLICATION_PATH, CmdSetApplicationPath{"Kestrava", bobs}).executed, 1);
    const CmdAnswer hers = alice_.send(C::START_WIREGUARD, CmdStartWireGuard{});
    EXPECT_EQ(hers.executed, 1) << hers.error << daemonLog().toStdString();
    EXPECT_EQ(alice_.sendEmpty(C::STOP_WIREGUARD).executed, 1);
    const CmdAnswer his = bob_.send(C::START_WIREGUARD, CmdStartWireGuard{});
    EXPECT_EQ(his.executed, 0);
    EXPECT_NE(his.error.find("/home/bob/Kestrava.app/Contents/Resources/"), std::string::npos) << his.error;

    // Her kill switch between two attempts.
    CmdSetFirewallRules rules;
    rules.rules = std::string("table <zorvikvpn_ips> persist { ") + kServerAddress +
                  " }\nblock all\npass out quick inet from any to <zorvikvpn_ips>\n";
    ASSERT_EQ(alice_.send(C::SET_FIREWALL_RULES, rules).executed, 1) << daemonLog().toStdString();
    const std::string pf = fakemac::pfText();
    ASSERT_NE(pf, pfBefore);
    const CmdGetFirewallRules table{vpn::CmdIpVersion::IPv4, "zorvikvpn_ips", ""};
    const CmdAnswer cleared = bob_.send(C::CLEAR_FIREWALL_RULES, CmdClearFirewallRules{false});
    EXPECT_EQ(cleared.executed, 0);
    EXPECT_FALSE(cleared.succeeded);
    EXPECT_EQ(cleared.error, kOtherUserActive);
    const CmdAnswer shown = bob_.send(C::GET_FIREWALL_RULES, table);
    EXPECT_EQ(shown.executed, 1);
    EXPECT_EQ(shown.output, "");
    EXPECT_EQ(bob_.send(C::CHECK_FIREWALL_STATE, CmdCheckFirewallState{}).exitCode, vpn::ExitCode::FirewallDisabled);
    EXPECT_EQ(bob_.send(C::SET_FIREWALL_RULES, rules).error, kOtherUserActive);
    EXPECT_EQ(bob_.send(C::START_XRAY, xrayRequest(10802)).error, kOtherUserActive);
    EXPECT_EQ(fakemac::pfText(), pf);
    EXPECT_NE(alice_.send(C::GET_FIREWALL_RULES, table).output.find(kServerAddress), std::string::npos);

    // Her link address, twice: the first one's before is what comes back.
    const std::string link = en0Address();
    ASSERT_FALSE(link.empty());
    for (const char* address : {"02:00:5e:00:53:01", "02:00:5e:00:53:02"})
        ASSERT_EQ(alice_.send(C::SET_MAC_ADDRESS, CmdSetMacAddress{"en0", address}).executed, 1)
            << daemonLog().toStdString();
    EXPECT_EQ(en0Address(), "02:00:5e:00:53:02");
    EXPECT_EQ(bob_.send(C::SET_MAC_ADDRESS, CmdSetMacAddress{"en0", "02:00:5e:00:53:03"}).error, kOtherUserActive);

    // Her clean-up gives pf back as the daemon found it (off, the system's
    // ruleset) and the link address; then they serve Bob.
    alice_.stop();
    EXPECT_TRUE(waitUntil([&] { return fakemac::pfText() == pfBefore; }))
        << fakemac::pfText() << daemonLog().toStdString();
    EXPECT_TRUE(waitUntil([&] { return en0Address() == link; })) << en0Address();
    EXPECT_EQ(bob_.send(C::SET_FIREWALL_RULES, rules).executed, 1);
    EXPECT_EQ(macState(), machine);
}

namespace {

// Debian's openvpn below the daemon's copy of its front; -1 when none runs.
pid_t usersOpenvpn() {
    const QString front = TunnelFixture::privateFolder() + "/bin/openvpn";
    for (const QFileInfo& entry : QDir("/proc").entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (QFileInfo(entry.filePath() + "/exe").symLinkTarget() != "/usr/sbin/openvpn") continue;
        const QString stat = tunnel_rig::readText(entry.filePath() + "/stat");
        const QString parent = stat.mid(stat.lastIndexOf(')') + 2).section(' ', 1, 1);
        if (QFileInfo("/proc/" + parent + "/exe").symLinkTarget() == front) return entry.fileName().toInt();
    }
    return -1;
}

// A process stopped by a signal that has a SIGTERM waiting for it.
bool stoppedWithTermPending(pid_t pid) {
    const QString status = tunnel_rig::readText(QString("/proc/%1/status").arg(pid));
    bool stopped = false;
    bool pending = false;
    for (const QString& line : status.split('\n')) {
        if (line.startsWith("State:")) stopped = line.contains("(stopped)");
        if (line.startsWith("ShdPnd:") || line.startsWith("SigPnd:"))
            pending = pending || (line.section('\t', 1).toULongLong(nullptr, 16) & (1ull << (SIGTERM - 1))) != 0;
    }
    return stopped && pending;
}

}  // namespace

// Alice's openvpn is slow to end (stopped by a signal; a profile's exit
// notice to its server takes as long): each road of her stop waits for it
// past the grace without holding Bob. His check is answered while her
// openvpn is still stopped, and his start is refused, as her changes still
// stand until her stop has given them back.
TEST_F(TwoUsers, AStopWaitingForOpenVpnsEndHoldsNoOtherUser) {
    QProcess::execute("networksetup", {"-setdnsservers", "Ethernet", "192.0.2.53"});
    QProcess::execute("networksetup", {"-setsearchdomains", "Ethernet", "home.example"});
    makePki();
    ASSERT_TRUE(tunnel_rig::startServer(server_, kPki, serverLog_, {})) << serverLog_.toStdString();
    startClients();
    const std::string before = macState();
    const auto answered = [this] { EXPECT_EQ(alice_.awaitAnswer().executed, 1); };
    const struct {
        const char* name;
        std::function<void(uint32_t)> stop;
        std::function<void()> finish;
    } roads[] = {
        {"her stop",
         [this](uint32_t id) {
             ASSERT_TRUE(alice_.post(C::TASK_KILL, tunnel_rig::scriptWord(CmdTaskKill{id, P::OpenVpnUdp, "", ""})));
         },
         answered},
        {"her clear",
         [this](uint32_t id) {
             ASSERT_TRUE(alice_.post(C::CLEAR_CMDS, tunnel_rig::scriptWord(CmdClearCmds{id, P::OpenVpnUdp})));
         },
         answered},
        {"her client's end", [this](uint32_t) { alice_.stop(); },
         [this] { ASSERT_TRUE(alice_.start(KESTRAVA_CLIENT_SIGNED, "alice")); }},
    };
    for (const auto& road : roads) {
        SCOPED_TRACE(road.name);
        const CmdAnswer started = alice_.send(C::START_OPENVPN, openvpnRequest(profile()));
        ASSERT_EQ(started.executed, 1) << started.error;
        QString transcript;
        ASSERT_TRUE(managementConnected(transcript)) << transcript.toStdString() << daemonLog().toStdString();
        ASSERT_TRUE(waitUntil([] { return serviceDns("Ethernet") == std::vector<std::string>{"10.8.0.1"}; }));
        const pid_t openvpn = usersOpenvpn();
        ASSERT_GT(openvpn, 0);
        ASSERT_EQ(::kill(openvpn, SIGSTOP), 0);

        QElapsedTimer stopping;
        stopping.start();
        ASSERT_NO_FATAL_FAILURE(road.stop(started.cmdId));
        ASSERT_TRUE(waitUntil([&] { return stoppedWithTermPending(openvpn); })) << daemonLog().toStdString();
        QElapsedTimer checked;
        checked.start();
        EXPECT_EQ(bob_.send(C::CHECK_FIREWALL_STATE, CmdCheckFirewallState{}).executed, 1);
        const qint64 checkTook = checked.elapsed();
        EXPECT_LT(checkTook, test_limits::scaled(1000));
        EXPECT_TRUE(stoppedWithTermPending(openvpn)) << "his check waited for her openvpn's end";
        EXPECT_EQ(bob_.send(C::START_OPENVPN, openvpnRequest(profile())).error, kOtherUserActive);

        ASSERT_NO_FATAL_FAILURE(road.finish());
        EXPECT_TRUE(waitUntil([] { return toolProcesses().isEmpty(); })) << toolProcesses().join(' ').toStdString();
        EXPECT_TRUE(waitUntil([&] { return macState() == before; })) << macState();
        std::printf("[ figure ] %s: his check answered in %lld ms, her DNS back %lld ms after her stop began\n",
                    road.name, static_cast<long long>(checkTook), static_cast<long long>(stopping.elapsed()));
        // The backups go once the settings are back.
        EXPECT_TRUE(waitUntil([] { return QDir("/var/log/zorvikvpn").entryList(QDir::Files).isEmpty(); }))
            << QDir("/var/log/zorvikvpn").entryList(QDir::Files).join(' ').toStdString();
    }
}
