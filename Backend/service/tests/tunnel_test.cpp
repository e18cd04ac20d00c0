// The tunnel commands end to end: the real daemon runs the package's tools
// for the signed client, against a real openvpn server in the sandbox.
#include "common/ipc/tunnel_records.h"
#include "state/seed.h"
#include "tunnel_fixture.h"

using namespace ServiceCommunication;
using C = HelperCommand;
using P = protocol::VpnProtocolType;

namespace {

// Settings the simulated Mac has before any tunnel, so that "as before" means something.
void giveTheMacItsOwnDns() {
    QProcess::execute("networksetup", {"-setdnsservers", "Ethernet", "192.0.2.53"});
    QProcess::execute("networksetup", {"-setsearchdomains", "Ethernet", "home.example"});
    QProcess::execute("networksetup", {"-setdnsservers", "Wi-Fi", "192.0.2.54", "192.0.2.55"});
}

}  // namespace

class Tunnel : public TunnelFixture {};

TEST_F(Tunnel, OpenVpnConnectsCarriesAByteAndLeavesNothingBehind) {
    giveTheMacItsOwnDns();
    startServer();
    startDaemon();
    startClient();
    const std::string before = macState();

    const CmdAnswer started = send(C::START_OPENVPN, openvpnRequest(profile()));
    ASSERT_EQ(started.executed, 1) << daemonLog().toStdString();
    EXPECT_TRUE(started.succeeded);
    ASSERT_NE(started.cmdId, 0u);
    const QStringList files = configFiles();
    ASSERT_EQ(files.size(), 1);
    EXPECT_EQ(QFileInfo(files[0]).permissions() & 0x7777, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
    EXPECT_TRUE(read(files[0]).contains("up \"'" + resources() + "/update_conf_dns'\" "));

    QString transcript;
    ASSERT_TRUE(managementConnected(transcript)) << transcript.toStdString() << daemonLog().toStdString();

    // openvpn's output reaches the daemon through the terminal a moment later.
    EXPECT_TRUE(outputShows(started.cmdId, P::OpenVpnUdp, "Initialization Sequence Completed"));
    CmdGetStatus status{started.cmdId, P::OpenVpnUdp};
    EXPECT_EQ(send(C::GET_CMD_STATUS, status).executed, 1);

    // The pushed DNS settings are in place, and a byte goes through the tunnel.
    EXPECT_EQ(serviceDns("Ethernet"), std::vector<std::string>{"10.8.0.1"});
    EXPECT_EQ(serviceSearch("Ethernet"), std::vector<std::string>{"vpn.example"});
    EXPECT_TRUE(echoByte("10.8.0.1", kEchoPort));

    // The kill stops the command the runner started, whatever id it names.
    const CmdAnswer killed = send(C::TASK_KILL, CmdTaskKill{started.cmdId + 40, P::OpenVpnUdp, "", ""});
    EXPECT_EQ(killed.executed, 1);
    EXPECT_TRUE(waitUntil([] { return toolProcesses().isEmpty(); })) << toolProcesses().join(' ').toStdString();
    EXPECT_TRUE(waitUntil([] { return !interfaceExists("tun0"); }));
    EXPECT_EQ(macState(), before);
    EXPECT_TRUE(configFiles().isEmpty());
    EXPECT_TRUE(QDir("/var/log/zorvikvpn").entryList(QDir::Files).isEmpty());
    EXPECT_EQ(send(C::GET_CMD_STATUS, status).executed, 0);
    EXPECT_EQ(send(C::TASK_KILL, CmdTaskKill{0, P::OpenVpnTcp, "", ""}).executed, 0);
}

TEST_F(Tunnel, TheClientGoingAwayStopsOpenVpnAndGivesTheDnsBack) {
    giveTheMacItsOwnDns();
    startServer();
    startDaemon();
    startClient();
    const std::string before = macState();
    ASSERT_EQ(send(C::START_OPENVPN, openvpnRequest(profile())).executed, 1);
    QString transcript;
    ASSERT_TRUE(managementConnected(transcript)) << transcript.toStdString();

    client_.stop();
    EXPECT_TRUE(waitUntil([] { return toolProcesses().isEmpty(); }));
    EXPECT_TRUE(waitUntil([&] { return macState() == before; }));
    EXPECT_TRUE(configFiles().isEmpty());
}

// Each start that must not run answers with the failure and changes nothing.
TEST_F(Tunnel, RefusedStartsLeaveNothingBehind) {
    giveTheMacItsOwnDns();
    makePki();
    // A copy of the tools whose openvpn no longer matches its signature.
    const QString tampered = "/tmp/Tampered/Resources";
    run("bash", {"-c", "mkdir -p /tmp/Tampered && cp -a '" + resources() + "' " + tampered + " && printf x >> " +
                           tampered + "/openvpn"});
    startDaemon();
    startClient();
    fakemac::clearJournal();
    const std::string before = macState();

    struct Case {
        const char* name;
        CmdStartOpenVPN request;
        const char* error;
    };
    CmdStartOpenVPN extra = openvpnRequest(profile());
    extra.extraArgs += " --route-up /bin/sh";
    CmdStartOpenVPN newline = openvpnRequest(profile());
    newline.resourcesDir = "/tmp/x'\nplugin /tmp/evil.so\n#";
    CmdStartOpenVPN quoted = openvpnRequest(profile());
    quoted.resourcesDir = "/tmp/x' /bin/sh -c 'id";
    CmdStartOpenVPN otherTool = openvpnRequest(profile());
    otherTool.executableName = "../Resources/openvpn";
    const Case cases[] = {
        {"empty profile", openvpnRequest(""), ""},
        {"route-up", openvpnRequest(profile("route-up \"/bin/sh -c 'id > /tmp/owned'\"")), "\"route-up\""},
        {"plugin", openvpnRequest(profile("plugin /tmp/evil.so")), "\"plugin\""},
        {"escaped plugin", openvpnRequest(profile("pl\\ugin /tmp/evil.so")), "\"plugin\""},
        {"up elsewhere", openvpnRequest(profile().replace("up %1", "up /tmp/evil.sh")), "\"up\""},
        {"setenv", openvpnRequest(profile("setenv LD_PRELOAD /tmp/evil.so")), "LD_PRELOAD"},
        {"log file", openvpnRequest(profile("log /etc/passwd")), "\"log\""},
        {"command-line option", extra, "\"route-up\""},
        {"line end in the folder", newline, "tool path"},
        {"quote in the folder", quoted, "\"up\""},
        {"tool path", otherTool, "tool path"},
        {"tampered openvpn", openvpnRequest(profile(), tampered), ""},
    };
    for (const Case& c : cases) {
        const CmdAnswer answer = send(C::START_OPENVPN, c.request);
        EXPECT_EQ(answer.executed, 0) << c.name;
        EXPECT_FALSE(answer.succeeded) << c.name;
        EXPECT_EQ(answer.cmdId, 0u) << c.name;
        EXPECT_NE(answer.error.find(c.error), std::string::npos) << c.name << ": " << answer.error;
    }
    EXPECT_NE(daemonLog().indexOf("OpenVPN executable signature incorrect"), -1);
    EXPECT_TRUE(toolProcesses().isEmpty());
    EXPECT_TRUE(configFiles().isEmpty());
    EXPECT_EQ(macState(), before);
    for (const fakemac::Call& call : fakemac::journal()) ADD_FAILURE() << "ran " << call.tool;
}

// openvpn starts but ends at once on a profile it cannot use: the end is
// pushed to the client, and clearing the command gives everything back.
TEST_F(Tunnel, AProfileOpenVpnRejectsEndsWithANoticeAndIsCleared) {
    giveTheMacItsOwnDns();
    makePki();
    startDaemon();
    startClient();
    const std::string before = macState();
    const CmdAnswer started = send(C::START_OPENVPN, openvpnRequest(profile("no-such-directive 1")));
    ASSERT_EQ(started.executed, 1);

    const QString notice = clientLine("read 1");
    ASSERT_TRUE(notice.startsWith("answer 1 ")) << notice.toStdString();
    const CmdAnswer ended = parseAnswer(notice);
    EXPECT_EQ(ended.exitCode, vpn::ExitCode::VPNCrash);
    EXPECT_EQ(ended.cmdId, started.cmdId);
    EXPECT_EQ(ended.log, "Execution finished.");
    EXPECT_TRUE(waitUntil([] { return configFiles().isEmpty(); }));

    const CmdAnswer cleared = send(C::CLEAR_CMDS, CmdClearCmds{started.cmdId, P::OpenVpnUdp});
    EXPECT_EQ(cleared.executed, 1);
    EXPECT_TRUE(toolProcesses().isEmpty());
    EXPECT_EQ(macState(), before);
}

// The Xray road: xray (our front of v2ray), the bridge's device, the address
// on it, then DNS and both halves of the address space into the tunnel.
TEST_F(Tunnel, XrayRoadMovesRoutesAndDnsIntoTheTunnelAndBack) {
    giveTheMacItsOwnDns();
    startEcho();
    startDaemon();
    startClient();
    const std::string before = macState();

    CmdStartXray xray;
    xray.resourcesDir = resources().toStdString();
    xray.executableName = "xray";
    xray.remoteIp = "203.0.113.7";
    xray.configText = R"({"log":{"access":"/etc/cron.d/owned"},"outbounds":[{"protocol":"freedom"}]})";
    const CmdAnswer refused = send(C::START_XRAY, xray);
    EXPECT_EQ(refused.executed, 0);
    EXPECT_NE(refused.error.find("log file"), std::string::npos) << refused.error;
    EXPECT_TRUE(configFiles().isEmpty());

    // The client's text escapes its quotes; the runner takes them back.
    xray.configText = R"({\"inbounds\":[{\"listen\":\"127.0.0.1\",\"port\":10801,\"protocol\":\"socks\",)"
                      R"(\"settings\":{\"udp\":true}}],\"outbounds\":[{\"protocol\":\"freedom\"}]})";
    const CmdAnswer started = send(C::START_XRAY, xray);
    ASSERT_EQ(started.executed, 1) << daemonLog().toStdString();
    ASSERT_TRUE(outputShows(started.cmdId, P::XRay, "started"));

    CmdStartWintunTunnel bridge;
    bridge.resourcesDir = resources().toStdString();
    bridge.executableName = "tun2sock";
    const CmdAnswer bridged = send(C::START_XRAY_WINTUN_TUNNEL, bridge);
    ASSERT_EQ(bridged.executed, 1);
    ASSERT_TRUE(outputShows(bridged.cmdId, P::XRay, "tun://utun123 <-> socks5://127.0.0.1:10801"));

    const CmdAnswer up = sendEmpty(C::MAC_UP_CONFIG);
    EXPECT_TRUE(up.succeeded);
    EXPECT_EQ(up.executed, 0);
    ASSERT_TRUE(interfaceExists("utun123"));

    const CmdAnswer routed = send(C::UPDATE_XRAY_WINTUN_TUNNEL, bridge);
    EXPECT_EQ(routed.executed, 1);
    EXPECT_TRUE(routed.succeeded);
    QStringList tunnelRoutes;
    for (const fakemac::Route& r : fakemac::routes())
        tunnelRoutes << QString::fromStdString(fakemac::routeDisplayName(r) + " " + r.gateway);
    EXPECT_TRUE(tunnelRoutes.contains("0/1 10.255.0.1")) << tunnelRoutes.join('|').toStdString();
    EXPECT_TRUE(tunnelRoutes.contains("128.0/1 10.255.0.1"));
    EXPECT_TRUE(tunnelRoutes.contains("203.0.113.7 192.168.1.1"));
    // With another VPN's interface default first, that default is the one a
    // delete would hit: both stay, and the halves route past them.
    EXPECT_EQ(tunnelRoutes.contains("default 192.168.1.1"), fakemac::otherVpnWanted());
    EXPECT_EQ(serviceDns("Ethernet"), (std::vector<std::string>{"10.255.255.1", "10.255.255.2"}));
    EXPECT_TRUE(configFiles().isEmpty());
    EXPECT_TRUE(echoByte(kServerAddress, kEchoPort, "127.0.0.1", 10801));

    const CmdAnswer killed = send(C::TASK_KILL, CmdTaskKill{0, P::XRay, "", ""});
    EXPECT_EQ(killed.executed, 1);
    EXPECT_TRUE(waitUntil([] { return toolProcesses().isEmpty(); })) << toolProcesses().join(' ').toStdString();
    EXPECT_TRUE(waitUntil([] { return !interfaceExists("utun123"); }));
    EXPECT_EQ(macState(), before);
    // The clean-up's second call (one per tracked command) changes nothing more.
    EXPECT_EQ(send(C::CLEAR_CMDS, CmdClearCmds{0, P::XRay}).executed, 1);
    EXPECT_EQ(macState(), before);
}
