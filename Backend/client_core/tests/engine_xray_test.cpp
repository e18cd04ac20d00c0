// Xray end to end in the sandbox: the signed engine driver, run as an
// unprivileged user, drives the real daemon, which runs the xray front and
// the tun2sock stand-in; the route check runs netstat in the client.
// Then the request order against a scripted link.
#include <QDir>
#include <QProcess>
#include <QRegularExpression>

#include <algorithm>
#include <memory>

#include "connection_manager/connection_records.h"
#include "engine_driver_process.h"
#include "engine_support.h"
#include "common/platform/mac_platform.h"
#include "helper/helper_mac.h"
#include "protocols/xray/xray_client_connection.h"
#include "state/journal.h"
#include "state/routes.h"
#include "tunnel_fixture.h"

namespace {

using engine_test::Driver;

QString xrayProfile(const QString& server) {
    return QString(R"({"inbounds":[{"listen":"127.0.0.1","port":10801,"protocol":"socks","settings":{"udp":true}}],)"
                   R"("outbounds":[{"protocol":"socks","settings":{"servers":[{"address":"%1","port":1080}]}},)"
                   R"({"protocol":"freedom","settings":{}}]})")
        .arg(server);
}

QStringList tunnelRoutes() {
    QStringList out;
    for (const fakemac::Route& r : fakemac::routes())
        out << QString::fromStdString(fakemac::routeDisplayName(r) + " " + r.gateway + " " + r.netif);
    return out;
}

class EngineXray : public TunnelFixture {
protected:
    void SetUp() override {
        ASSERT_EQ(::access("/var/db/fakemac/.sandbox", F_OK), 0) << "runs only inside the sandbox";
        run("useradd", {"-M", "-u", QString::number(engine_test::kUid), "-U", engine_test::kUser});
        QProcess::execute("networksetup", {"-setdnsservers", "Ethernet", "192.0.2.53"});
    }
    void TearDown() override {
        driver_->stop();
        TunnelFixture::TearDown();
    }
    void startDriver(const QString& profile) {
        ASSERT_TRUE(tunnel_rig::writeText("/tmp/xray.json", profile));
        ASSERT_EQ(::chmod("/tmp/xray.json", 0644), 0);
        ASSERT_TRUE(driver_->start({"--xray", "/tmp/xray.json"}));
        ASSERT_GE(driver_->waitFor("initHelperFinished Connected"), 0) << driver_->transcript().toStdString();
        // xray's start gets room: a loaded machine takes its time, not a failure.
        driver_->send("xraylimit " + QString::number(test_limits::scaled(60000)));
    }
    void leftNothing(const std::string& before) {
        EXPECT_TRUE(waitUntil([] { return toolProcesses().isEmpty(); })) << toolProcesses().join(' ').toStdString();
        EXPECT_TRUE(waitUntil([] { return !interfaceExists("utun123"); }));
        EXPECT_TRUE(waitUntil([&] { return macState() == before; })) << macState();
    }
    // Position of the first journal call of tool whose words contain all of words; -1 when none.
    static int journalIndex(const std::string& tool, const std::vector<std::string>& words) {
        const auto calls = fakemac::journal();
        for (size_t i = 0; i < calls.size(); ++i) {
            if (calls[i].tool != tool) continue;
            bool all = true;
            for (const auto& w : words)
                all = all && std::find(calls[i].args.begin(), calls[i].args.end(), w) != calls[i].args.end();
            if (all) return static_cast<int>(i);
        }
        return -1;
    }

    std::unique_ptr<Driver> driver_ = std::make_unique<Driver>(KESTRAVA_ENGINE_DRIVER);
};

TEST_F(EngineXray, ConnectsIntoTheTunnelAndDisconnectsAtTheKillTimer) {
    startDaemon();
    const std::string before = macState();
    startDriver(xrayProfile(kServerAddress));
    fakemac::clearJournal();

    driver_->send("connect XRay");
    ASSERT_GE(driver_->waitFor("connectionConnecting XRay"), 0);
    ASSERT_GE(driver_->waitFor("connectionConnected"), 0) << driver_->transcript().toStdString();
    const QString connected = driver_->all("connectionConnected").value(0);
    EXPECT_TRUE(
        QRegularExpression("^connectionConnected \\{[1-9]\\d* XRay ok\\} \\[\\] false$").match(connected).hasMatch())
        << connected.toStdString();

    // The interface is configured before the routes move into it.
    const int configured = journalIndex("ifconfig", {"utun123"});
    const int moved = journalIndex("route", {"0/1"});
    EXPECT_GE(configured, 0);
    EXPECT_GT(moved, configured);
    EXPECT_GE(journalIndex("netstat", {"-nr"}), 0);
    const QStringList routes = tunnelRoutes();
    EXPECT_TRUE(routes.filter(QRegularExpression("^0/1 10\\.255\\.0\\.1 ")).size() == 1)
        << routes.join('|').toStdString();
    EXPECT_TRUE(routes.filter(QRegularExpression("^128\\.0/1 10\\.255\\.0\\.1 ")).size() == 1)
        << routes.join('|').toStdString();
    EXPECT_EQ(serviceDns("Ethernet"), (std::vector<std::string>{"10.255.255.1", "10.255.255.2"}));

    driver_->send("disconnect");
    const long asked = driver_->waitFor("disconnectVPN true");
    ASSERT_GE(asked, 0);
    ASSERT_GE(driver_->waitFor("connectionDisconnecting XRay"), 0);
    const long done = driver_->waitFor("connectionDisconnected XRay");
    ASSERT_GE(done, 0) << driver_->transcript().toStdString();
    EXPECT_GE(done - asked, 900) << "the kill goes out at the kill timer";
    leftNothing(before);
}

TEST_F(EngineXray, AConfigurationTheDaemonRefusesEndsWithItsReason) {
    startDaemon();
    const std::string before = macState();
    startDriver(xrayProfile(kServerAddress).replace("{\"inbounds\"", "{\"api\":{},\"inbounds\""));
    driver_->send("connect XRay");
    ASSERT_GE(driver_->waitFor("connectionError"), 0) << driver_->transcript().toStdString();
    const QString line = driver_->all("connectionError").value(0);
    EXPECT_TRUE(QRegularExpression("^connectionError \\[\\{0 XRay 10/XrayError/HELPER_REFUSED_START "
                                   "\"XRay configuration refused: [^\"]*api[^\"]*\"\\}\\] false$")
                    .match(line)
                    .hasMatch())
        << line.toStdString();
    leftNothing(before);
}

TEST_F(EngineXray, ATunnelRouteOnAnotherInterfaceTimesTheBridgeStageOut) {
    startDaemon();
    // Something else already holds 10.255.0.1.
    QProcess::execute("route", {"-q", "-n", "add", "-host", "10.255.0.1", "-interface", "en0"});
    const std::string before = macState();
    startDriver(xrayProfile(kServerAddress));
    // Only the bridge stage is cut short: xray's own start keeps its limit.
    driver_->send("bridgelimit 3000");
    driver_->send("connect XRay");
    ASSERT_GE(driver_->waitFor("connectionError"), 0) << driver_->transcript().toStdString();
    const QString line = driver_->all("connectionError").value(0);
    EXPECT_TRUE(
        QRegularExpression("^connectionError \\[\\{[1-9]\\d* XRay 9/XrayError/ERROR_TIMEOUT_WINTUN\\}\\] false$")
            .match(line)
            .hasMatch())
        << line.toStdString();
    EXPECT_TRUE(driver_->all("connectionConnected").isEmpty());
    EXPECT_TRUE(waitUntil([] { return toolProcesses().isEmpty(); })) << toolProcesses().join(' ').toStdString();
    EXPECT_TRUE(tunnelRoutes().filter(QRegularExpression("^(0|128\\.0)/1 ")).isEmpty())
        << tunnelRoutes().join('|').toStdString();
}

// The request order, with the daemon scripted: the route check still runs
// the sandbox's netstat.
class ScriptedMacLink : public Helper_mac {
public:
    ScriptedMacLink() { currentState_ = static_cast<int32_t>(vpn::HelperState::Connected); }
    bool startHelper() override { return true; }
    void stopHelper() override {}
    void doDisconnectAndReconnect() override {}
    bool isHelperConnectedEmitted() override { return true; }
    bool runCommand(ServiceCommunication::HelperCommand command, const std::string& payload,
                    ServiceCommunication::CmdAnswer& answer) override {
        using C = ServiceCommunication::HelperCommand;
        namespace SC = ServiceCommunication;
        answer = SC::CmdAnswer{};
        answer.executed = 1;
        answer.succeeded = true;
        switch (command) {
            case C::START_XRAY:
                events.add("START_XRAY");
                answer.cmdId = 7;
                break;
            case C::GET_CMD_STATUS: {
                const uint32_t id = SC::loadRecord<SC::CmdGetStatus>(payload).cmdId;
                const int n = ++polls[id];
                if (id == 7) answer.log = n >= 3 ? "Xray started" : "";
                if (id == 8) answer.log = n >= 2 ? "tun://utun123 <-> socks5://127.0.0.1:10801" : "";
                events.add("GET_CMD_STATUS " + std::to_string(id));
                break;
            }
            case C::START_XRAY_WINTUN_TUNNEL:
                events.add("START_XRAY_WINTUN_TUNNEL");
                answer.cmdId = 8;
                break;
            case C::MAC_UP_CONFIG: {
                events.add("MAC_UP_CONFIG");
                answer.executed = 0;
                // What the daemon does: the sandbox's ifconfig on the bridge's device.
                QProcess::execute("ip", {"tuntap", "add", "utun123", "mode", "tun"});
                answer.succeeded = QProcess::execute("ifconfig",
                                                     {"utun123", "inet", "10.255.0.1", "10.255.0.1", "up"}) == 0;
                break;
            }
            case C::UPDATE_XRAY_WINTUN_TUNNEL: {
                const auto record = SC::loadRecord<SC::CmdStartWintunTunnel>(payload);
                events.add("UPDATE_XRAY_WINTUN_TUNNEL " + std::to_string(record.cmdId) + " " +
                           std::to_string(record.value6));
                break;
            }
            default:
                events.add("command " + std::to_string(static_cast<uint32_t>(command)));
        }
        return true;
    }

    engine_test::Events events;
    std::map<uint32_t, int> polls;
};

TEST(XrayScriptedLink, RequestOrder) {
    ASSERT_EQ(::access("/var/db/fakemac/.sandbox", F_OK), 0) << "runs only inside the sandbox";
    engine_test::app();
    ScriptedMacLink link;
    engine_test::Events seen;
    {
        Connection::XrayConnection xray(&link);
        QObject::connect(&xray, &Connection::VPNConnection::connected,
                         [&seen](uint32_t id, protocol::VpnProtocolType p) {
                             seen.add("connected " + std::to_string(id) + " " + engine_test::name(p));
                         });
        VpnServerInformation info;
        info.xrayConfig = xrayProfile("203.0.113.7");
        xray.startConnect(info);
        ASSERT_TRUE(engine_test::spinUntil([&] { return seen.has("connected"); }, 30000))
            << utils_test::MacPlatform::runCMD_posix(QStringList{"netstat", "-nr", "-f", "inet"})
                   .outConsoleOutput.toStdString();
        EXPECT_EQ(seen.all(), std::vector<std::string>{"connected 7 XRay"});
    }
    const std::vector<std::string> expected = {
        "START_XRAY",
        "GET_CMD_STATUS 7",
        "GET_CMD_STATUS 7",
        "GET_CMD_STATUS 7",
        "START_XRAY_WINTUN_TUNNEL",
        "GET_CMD_STATUS 8",
        "GET_CMD_STATUS 8",
        "MAC_UP_CONFIG",
        "UPDATE_XRAY_WINTUN_TUNNEL 8 1",
    };
    EXPECT_EQ(link.events.all(), expected) << link.events.joined();
    QProcess::execute("ip", {"link", "del", "utun123"});
}

}  // namespace
