#include <gtest/gtest.h>

#include <sys/wait.h>

#include <QRegularExpression>

#include <string>
#include <vector>

#include "common/utils/child_process.h"
#include "common/utils/network/network_utils.h"
#include "common/utils/network/network_utils_mac.h"
#include "qt_printers.h"
#include "state/journal.h"

// Runs inside the sandbox: en0 (192.168.1.10/24, default route via
// 192.168.1.1) is a real veth; the tools are the sandbox's macOS fakes.
namespace {

void run(const std::vector<std::string>& argv) {
    std::string output;
    int status = -1;
    ASSERT_TRUE(child_process::capture(argv, "", output, &status)) << argv[0];
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << argv[0] << " " << argv[1] << ": " << output;
}

class NetworkUtilsTest : public ::testing::Test {
protected:
    void SetUp() override {
        run({"/usr/sbin/ip", "addr", "add", "192.168.1.11/24", "dev", "en0"});
        run({"/usr/sbin/ip", "tuntap", "add", "dev", "utun7", "mode", "tun"});
        run({"/usr/sbin/ip", "addr", "add", "10.7.0.2/24", "dev", "utun7"});
        run({"/usr/sbin/ip", "link", "set", "utun7", "up"});
        run({"/usr/sbin/networksetup", "-setdnsservers", "Ethernet", "192.168.1.1", "9.9.9.9"});
    }
};

}  // namespace

TEST_F(NetworkUtilsTest, DefaultAdapterOfTheSandbox) {
    bool notFound = false;
    const auto info = NetworkUtils::AdapterGatewayInfo::detectAndCreateDefaultAdapterInfo(notFound);
    EXPECT_FALSE(notFound);
    EXPECT_FALSE(info.isEmpty());
    EXPECT_EQ(info.defaultName, "default");
    EXPECT_EQ(info.adapterName, "en0");
    EXPECT_EQ(info.adapterIp, "192.168.1.10");
    EXPECT_EQ(info.gateway, "192.168.1.1");
    // Both servers of the interface, not only the one printed last.
    EXPECT_EQ(info.dnsServers, QStringList({"192.168.1.1", "9.9.9.9"}));
    EXPECT_TRUE(info.guid.isEmpty());
    EXPECT_TRUE(info.remoteIp.isEmpty());
    EXPECT_EQ(info.ifIndex, 0u);
}

TEST_F(NetworkUtilsTest, WithoutDefaultRouteNothingIsFound) {
    run({"/sbin/route", "-n", "delete", "default"});
    bool notFound = false;
    const auto info = NetworkUtils::AdapterGatewayInfo::detectAndCreateDefaultAdapterInfo(notFound);
    EXPECT_TRUE(notFound);
    EXPECT_TRUE(info.isEmpty());
    EXPECT_TRUE(info.gateway.isEmpty());
    // Asked with no interface name, every scoped IPv4 server answers.
    EXPECT_EQ(info.dnsServers, QStringList({"192.168.1.1", "9.9.9.9"}));
}

TEST_F(NetworkUtilsTest, InterfaceAddresses) {
    const auto rows = NetworkUtils_mac::getAllInterfaces();
    ASSERT_EQ(rows.size(), 2u);  // one row per IPv4 address; lo0 and utun7 are no "en" interfaces
    for (const auto& row : rows) {
        EXPECT_TRUE(row.destination.isEmpty());
        EXPECT_EQ(row.interfaceName, "en0");
        EXPECT_EQ(row.interfaceFullName, "Ethernet");
    }
    EXPECT_EQ(QStringList({rows[0].gateway, rows[1].gateway}), QStringList({"192.168.1.10", "192.168.1.11"}));

    EXPECT_EQ(NetworkUtils_mac::ipAddressByInterfaceName("en0"), "192.168.1.10");
    EXPECT_EQ(NetworkUtils_mac::ipAddressByInterfaceName("utun7"), "10.7.0.2");
    EXPECT_EQ(NetworkUtils_mac::ipAddressByInterfaceName("en9"), "");
    EXPECT_EQ(NetworkUtils_mac::lastConnectedNetworkInterfaceName(), "utun7");

    run({"/usr/sbin/ip", "link", "set", "en0", "down"});
    EXPECT_TRUE(NetworkUtils_mac::getAllInterfaces().empty());
}

TEST_F(NetworkUtilsTest, QueriesThroughTheSystemTools) {
    EXPECT_FALSE(NetworkUtils_mac::isWifiAdapter("en0"));
    EXPECT_TRUE(NetworkUtils_mac::isAdapterUp("en0"));
    EXPECT_FALSE(NetworkUtils_mac::isAdapterUp("en1"));
    EXPECT_EQ(NetworkUtils::getLocalIP(), "192.168.1.10");
    EXPECT_TRUE(NetworkUtils_mac::getP2P_AWDL_NetworkInterfaces().isEmpty());
    EXPECT_TRUE(NetworkUtils_mac::checkMacAddr("en0", "3C22FB5A1001"));
    EXPECT_FALSE(NetworkUtils_mac::isInterfaceSpoofed("en0"));
    const QStringList dnsKeys = NetworkUtils_mac::getListOfDnsNetworkServiceEntries();
    EXPECT_FALSE(dnsKeys.filter(QRegularExpression("^Setup:/Network/Service/.+/DNS$")).isEmpty())
        << dnsKeys.join(' ').toStdString();

    const auto list = NetworkUtils_mac::currentNetworkInterfaces(true);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].interfaceName, "No Interface");
    EXPECT_EQ(list[0].interfaceIndex, -1);
    EXPECT_EQ(list[0].interfaceType, 0);
    EXPECT_EQ(list[1].interfaceName, "en0");
    EXPECT_EQ(list[1].interfaceIndex, 1);
    EXPECT_EQ(list[1].interfaceType, 1);
    EXPECT_EQ(list[1].physicalAddress, "3c:22:fb:5a:10:01");
    EXPECT_EQ(list[1].networkOrSsid, list[1].physicalAddress);
    EXPECT_TRUE(list[1].active);

    EXPECT_TRUE(NetworkUtils::pingWithMtu("192.168.1.1", 1200));
}

TEST_F(NetworkUtilsTest, InterfaceNameCannotAddScutilCommands) {
    fakemac::clearJournal();
    EXPECT_FALSE(NetworkUtils_mac::isAdapterUp("en0/IPv4\nlist"));
    EXPECT_FALSE(NetworkUtils_mac::isWifiAdapter("en0 State:"));
    EXPECT_TRUE(fakemac::journal().empty());
}
