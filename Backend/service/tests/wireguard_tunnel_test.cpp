// A real WireGuard tunnel in the sandbox: our wireguard-go and wg against a
// peer beyond the default gateway, routes and DNS in the fake macOS tools.
#include <sys/stat.h>

#include <QFile>
#include <QNetworkInterface>

#include "../../common/tests/qt_printers.h"
#include "platform/darwin/tool_processes.h"
#include "protocols/wireguard/wireguard_connection.h"
#include "state/journal.h"
#include "wireguard_fixture.h"
#include "test_limits.h"

namespace {

bool hasRoute(const std::vector<std::string>& table, const std::string& line) {
    return std::find(table.begin(), table.end(), line) != table.end();
}

mode_t modeOf(const QString& path) {
    struct stat st {};
    return ::stat(path.toLocal8Bit().constData(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

std::vector<pid_t> ourWireguardGo() {
    return darwin::rootProcessesRunning(WGQuick::goTool().toStdString());
}

class WireguardTunnelTest : public WireguardFixture {};

TEST_F(WireguardTunnelTest, TunnelCarriesAByteAndTearDownLeavesTheSystemAsBefore) {
    const auto routesBefore = fakemac::routingTableLines();
    const auto dnsBefore = dnsSettings();
    WireguardConnection& runner = WireguardConnection::getInstance();

    const auto up = runner.connecting(config("DNS = 10.66.0.1,corp.example\n"));
    ASSERT_EQ(up.executed, 1) << up.error;
    EXPECT_TRUE(up.succeeded);
    EXPECT_EQ(up.cmdId, 0u);
    EXPECT_TRUE(up.error.empty());
    EXPECT_EQ(runner.cmdStatus({}).executed, 1);

    // The private key is root's alone wherever it is written.
    EXPECT_EQ(modeOf(runner.configFile()), 0600u);
    EXPECT_EQ(modeOf("/var/run/wireguard/wg0.name"), 0600u);
    QFile nameFile("/var/run/wireguard/wg0.name");
    ASSERT_TRUE(nameFile.open(QIODevice::ReadOnly));
    const QString stripped = QString::fromUtf8(nameFile.readAll());
    EXPECT_TRUE(stripped.contains("PrivateKey = " + ourKey_));
    EXPECT_FALSE(stripped.contains("Address"));
    EXPECT_FALSE(stripped.contains("DNS"));

    // en0's MTU less WireGuard's 80 bytes, also when another VPN's tunnel
    // (MTU 1420) holds the first default.
    EXPECT_EQ(QNetworkInterface::interfaceFromName("utun").maximumTransmissionUnit(), 1420);

    const auto routes = routeTable();
    EXPECT_TRUE(hasRoute(routes, "inet 0.0.0.0/1 utun utun")) << ::testing::PrintToString(routes);
    EXPECT_TRUE(hasRoute(routes, "inet 128.0.0.0/1 utun utun")) << ::testing::PrintToString(routes);
    EXPECT_TRUE(hasRoute(routes, "inet 203.0.113.5/32 192.168.1.1 en0")) << ::testing::PrintToString(routes);
    for (const auto& service : fakemac::services()) {
        EXPECT_EQ(service.dns, std::vector<std::string>{"10.66.0.1"}) << service.name;
        EXPECT_EQ(service.search, std::vector<std::string>{"corp.example"}) << service.name;
    }

    EXPECT_TRUE(byteThroughTunnel("utun"));

    const auto down = runner.disconnecting({});
    EXPECT_EQ(down.executed, 1) << down.error;
    EXPECT_TRUE(runFolder().isEmpty()) << runFolder().join(' ').toStdString();
    EXPECT_TRUE(ourWireguardGo().empty());
    EXPECT_FALSE(QNetworkInterface::interfaceFromName("utun").isValid());
    EXPECT_EQ(fakemac::routingTableLines(), routesBefore);
    EXPECT_EQ(dnsSettings(), dnsBefore);
    EXPECT_EQ(runner.cmdStatus({}).executed, 0);
}

TEST_F(WireguardTunnelTest, ASecondBringUpAfterTheDaemonDiedMidTunnelWorks) {
    const QString file = QDir::tempPath() + "/wireguard_up.conf";
    QFile written(file);
    ASSERT_TRUE(written.open(QIODevice::WriteOnly));
    written.write(config().toUtf8());
    written.close();
    QProcess earlier;
    earlier.start(KESTRAVA_WIREGUARD_UP, {QString(KESTRAVA_BUNDLE_DIR) + "/Contents/MacOS", file});
    ASSERT_TRUE(earlier.waitForReadyRead(test_limits::scaled(60000)));
    ASSERT_EQ(QString::fromUtf8(earlier.readAllStandardOutput()).trimmed(), "up 1");
    const auto earlierGo = ourWireguardGo();
    ASSERT_EQ(earlierGo.size(), 1u);
    earlier.kill();
    ASSERT_TRUE(earlier.waitForFinished(test_limits::scaled(10000)));

    WireguardConnection& runner = WireguardConnection::getInstance();
    const auto up = runner.connecting(config());
    ASSERT_EQ(up.executed, 1) << up.error;
    const auto nowGo = ourWireguardGo();
    ASSERT_EQ(nowGo.size(), 1u);
    EXPECT_NE(nowGo, earlierGo);
    EXPECT_TRUE(byteThroughTunnel("utun"));

    EXPECT_EQ(runner.disconnecting({}).executed, 1);
    EXPECT_TRUE(runFolder().isEmpty()) << runFolder().join(' ').toStdString();
    EXPECT_TRUE(ourWireguardGo().empty());
}

TEST_F(WireguardTunnelTest, AFailedTearDownStepStopsNothingElseAndIsReported) {
    const auto routesBefore = routeTable();
    const auto dnsBefore = dnsSettings();
    WireguardConnection& runner = WireguardConnection::getInstance();
    ASSERT_EQ(runner.connecting(config("DNS = 10.66.0.1\n")).executed, 1);

    // The first route removal of the tear-down fails once.
    fakemac::addFault(
        {"route", {"-q", "-n", "delete", "..."}, 1, "", "route: writing to routing socket: not in table\n", 1});
    const auto down = runner.disconnecting({});
    EXPECT_EQ(down.executed, 0);
    EXPECT_FALSE(down.error.empty());
    EXPECT_TRUE(ourWireguardGo().empty());
    EXPECT_TRUE(runFolder().isEmpty()) << runFolder().join(' ').toStdString();
    EXPECT_EQ(dnsSettings(), dnsBefore);
    // Only the route whose removal failed is left.
    auto routes = routeTable();
    std::vector<std::string> extra;
    for (const auto& line : routes)
        if (!hasRoute(routesBefore, line)) extra.push_back(line);
    EXPECT_LE(extra.size(), 1u) << ::testing::PrintToString(extra);
}

TEST_F(WireguardTunnelTest, ARefusedConfigurationStartsNothing) {
    WireguardConnection& runner = WireguardConnection::getInstance();
    const auto answer = runner.connecting(config("PostUp = touch /tmp/hooked\n"));
    EXPECT_EQ(answer.executed, 0);
    EXPECT_FALSE(answer.succeeded);
    EXPECT_NE(answer.error.find("PostUp commands are not allowed"), std::string::npos) << answer.error;
    EXPECT_FALSE(QFile::exists("/tmp/hooked"));
    EXPECT_TRUE(ourWireguardGo().empty());
    EXPECT_TRUE(runFolder().isEmpty());
    // Stopping what never came up reports that nothing was taken down.
    EXPECT_EQ(runner.disconnecting({}).executed, 0);
}

}  // namespace
