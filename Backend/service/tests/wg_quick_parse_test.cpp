// Reading WireGuard configurations and what the tools print; no tool runs.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "../../common/tests/qt_printers.h"
#include "protocols/wireguard/wg_output.h"
#include "protocols/wireguard/wg_quick.h"

namespace {

QString sample(const char* name) {
    QFile file(QString(KESTRAVA_MACOS_SAMPLES) + "/" + name);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return QString::fromUtf8(file.readAll());
}

class WgQuickParseTest : public ::testing::Test {
protected:
    QString write(const QString& text, const QString& name = "ZorvikVPNWG.conf") {
        const QString path = dir_.path() + "/" + name;
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text.toUtf8());
        return path;
    }
    QTemporaryDir dir_;
    WGQuick quick_;
};

TEST_F(WgQuickParseTest, HandledInterfaceKeysAreTakenAndEverythingElsePassedOn) {
    ASSERT_TRUE(quick_.parseOptions(write("[Interface]\n"
                                          "PrivateKey = abc=\n"
                                          "Address = 10.0.0.2/32\n"
                                          "DNS = 1.1.1.1,example.com, 8.8.8.8,fd00::1\n"
                                          "MTU = 1380\n"
                                          "Table = main\n"
                                          "address = 10.9.9.9/32\n"
                                          "SaveConfig = TRUE # keep\n"
                                          "\n"
                                          "[Peer]\n"
                                          "PublicKey = def=\n"
                                          "Address = 10.1.1.1/32\n"),
                                    "wg0"));
    EXPECT_EQ(quick_.ADDRESSES, QStringList{"10.0.0.2/32"});
    EXPECT_EQ(quick_.DNS, (QStringList{"1.1.1.1", "fd00::1"}));
    // Parts are not trimmed: a blank makes the second server a search domain.
    EXPECT_EQ(quick_.DNS_SEARCH, (QStringList{"example.com", " 8.8.8.8"}));
    EXPECT_EQ(quick_.MTU, "1380");
    EXPECT_EQ(quick_.TABLE, "main");
    EXPECT_EQ(quick_.SAVE_CONFIG, 1);
    EXPECT_EQ(quick_.INTERFACE, "wg0");
    EXPECT_EQ(quick_.WG_CONFIG,
              "[Interface]\nPrivateKey = abc=\naddress = 10.9.9.9/32\n\n"
              "[Peer]\nPublicKey = def=\nAddress = 10.1.1.1/32\n");
}

TEST_F(WgQuickParseTest, ASecondParseDescribesOnlyItsOwnFile) {
    ASSERT_TRUE(quick_.parseOptions(write("[Interface]\nMTU = 1380\nAddress = 10.0.0.2/32\n"), "wg0"));
    ASSERT_TRUE(quick_.parseOptions(write("[Interface]\nPrivateKey = k\n"), "wg0"));
    EXPECT_TRUE(quick_.MTU.isEmpty());
    EXPECT_TRUE(quick_.ADDRESSES.isEmpty());
    EXPECT_EQ(quick_.WG_CONFIG, "[Interface]\nPrivateKey = k\n");
}

TEST_F(WgQuickParseTest, SectionLinesMustStandAloneInTheFirstColumn) {
    ASSERT_TRUE(
        quick_.parseOptions(write(" [Interface]\nAddress = 10.0.0.2/32\n[Interface] # x\nMTU = 1400\n"), "wg0"));
    EXPECT_TRUE(quick_.ADDRESSES.isEmpty());
    EXPECT_TRUE(quick_.MTU.isEmpty());
    EXPECT_EQ(quick_.WG_CONFIG, " [Interface]\nAddress = 10.0.0.2/32\n[Interface] # x\nMTU = 1400\n");
}

TEST_F(WgQuickParseTest, AnEmptyConfigurationIsNoError) {
    EXPECT_TRUE(quick_.parseOptions(write("\n"), "wg0"));
    EXPECT_EQ(quick_.WG_CONFIG, "\n");
}

TEST_F(WgQuickParseTest, RefusedFilesAndValues) {
    struct Case {
        const char* file;
        const char* text;
        const char* error;
        bool refused;
    };
    const Case cases[] = {
        {"ABCDEFGHIJKLMNOP.conf", "", "The config file must be a valid interface name, followed by .conf", false},
        {"has blank.conf", "", "The config file must be a valid interface name, followed by .conf", false},
        {"wg0.cfg", "", "The config file must be a valid interface name, followed by .conf", false},
        {"wg0.conf", "[Interface]\nSaveConfig = yes\n", "'yes' is neither true nor false", false},
        // Hooks would run as root with the profile's words.
        {"wg0.conf", "[Interface]\nPostUp = touch /tmp/x\n", "PostUp commands are not allowed", true},
        {"wg0.conf", "[Interface]\nPreUp = a\n", "PreUp commands are not allowed", true},
        {"wg0.conf", "[Interface]\nPreDown = a\n", "PreDown commands are not allowed", true},
        {"wg0.conf", "[Interface]\nPostDown = a\n", "PostDown commands are not allowed", true},
        {"wg0.conf", "[Interface]\nAddress = -alias\n", "is no IP address", true},
        {"wg0.conf", "[Interface]\nAddress = 10.0.0.2/32,\n", "is no IP address", true},
        {"wg0.conf", "[Interface]\nMTU = 1400 up\n", "is no number", true},
        {"wg0.conf", "[Interface]\nDNS = -x:y\n", "is not allowed", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + ": " + c.text);
        EXPECT_FALSE(quick_.parseOptions(write(c.text, c.file), "wg0"));
        EXPECT_TRUE(quick_.lastError().contains(c.error)) << quick_.lastError().toStdString();
        EXPECT_EQ(quick_.refused(), c.refused);
    }
    EXPECT_FALSE(quick_.parseOptions(dir_.path() + "/missing.conf", "wg0"));
    EXPECT_EQ(quick_.lastError(), "'" + dir_.path() + "/missing.conf' does not exist");
    EXPECT_FALSE(quick_.parseOptions(write(""), ""));
    EXPECT_EQ(quick_.lastError(), "Failed to extract interface name from the config file path");
    // The hooks outside the [Interface] section are wg's business (it refuses them).
    EXPECT_TRUE(quick_.parseOptions(write("[Peer]\nPostUp = x\n"), "wg0"));
}

TEST(WgOutputTest, EndpointsAsWgPrintsThem) {
    const QString shown =
        "xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=\t203.0.113.5:51820\n"
        "TrMvSoP4jYQlY6RIzBgbssQqY3vxI2Pi+y71lOWWXX0=\t[2001:db8::1]:51820\n"
        "gN65BkIKy1eCE9pP1wdc8ROUtkHLF2PfAqYdyYBz6EA=\t(none)\n"
        "203.0.113.6:51820\n"
        "key\tx203.0.113.7:51820\n"
        "key\t999.1.1.1:51820\n";
    EXPECT_EQ(wg_output::endpoints(shown), (QStringList{"203.0.113.5", "2001:db8::1", "203.0.113.6"}));
}

TEST(WgOutputTest, AllowedIpsGiveTheirIpv4RangesInOrder) {
    EXPECT_EQ(wg_output::ipv4Ranges("key=\t0.0.0.0/0 ::/0\nkey2=\t10.1.0.0/16 192.168.5.0/24 fd00::/8\n"),
              (QStringList{"0.0.0.0/0", "10.1.0.0/16", "192.168.5.0/24"}));
    EXPECT_TRUE(wg_output::ipv4Ranges("key=\t::/0\n").isEmpty());
}

TEST(WgOutputTest, NetstatColumnsComeFromTheHeader) {
    const QString modern =
        "Routing tables\n\nInternet:\n"
        "Destination        Gateway            Flags               Netif Expire\n"
        "default            link#14            UCSIg           bridge100\n"
        "default            192.168.1.1        UGScg                 en0\n"
        "0/1                utun               USc                  utun\n";
    // The interface default (link#14) is no gateway, so not the default interface either.
    EXPECT_EQ(wg_output::defaultGateway(modern), "192.168.1.1");
    EXPECT_EQ(wg_output::defaultInterface(modern), "en0");
    const auto rows = wg_output::routes(modern, 6);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.back().destination, "0/1");
    EXPECT_EQ(rows.back().netif, "utun");
    const QString older =
        "Destination Gateway Flags Refs Use Netif Expire\n"
        "default 10.0.0.1 UGSc 12 0 en1\n";
    EXPECT_EQ(wg_output::defaultInterface(older), "en1");
    EXPECT_TRUE(wg_output::defaultGateway("Destination Gateway Flags Netif Expire\n").isEmpty());
}

// What real Macs printed (tests/samples/macos): the gateway the endpoint
// routes take and the interface whose MTU the tunnel's follows read the same
// row, never another VPN's interface default nor a system tunnel's
// link-local one.
TEST(WgOutputTest, DefaultGatewayAndInterfaceOfRealTables) {
    const struct {
        const char* file;
        const char* gateway;
        const char* interfaceName;
    } cases[] = {
        {"netstat-inet-1.txt", "172.20.10.1", "en0"},
        {"netstat-inet-2.txt", "192.168.52.1", "en0"},
        {"netstat-inet-3.txt", "172.16.16.1", "en0"},
        {"netstat-inet-4.txt", "192.168.1.1", "en0"},
        {"netstat-inet-5.txt", "10.10.10.1", "en0"},
        {"netstat-both-1.txt", "192.168.79.1", "en0"},
        {"netstat-inet6-1.txt", "", ""},
    };
    for (const auto& c : cases) {
        const QString table = sample(c.file);
        EXPECT_EQ(wg_output::defaultGateway(table), c.gateway) << c.file;
        EXPECT_EQ(wg_output::defaultInterface(table), c.interfaceName) << c.file;
    }
}

// Whether a network already goes through the tunnel is read from this line.
TEST(WgOutputTest, RouteInterfaceOfRealRouteGet) {
    const std::pair<const char*, const char*> cases[] = {{"route-get-1.txt", "utun3"},
                                                         {"route-get-2.txt", "en0"},
                                                         {"route-get-3.txt", "en1"}};
    for (const auto& [file, expected] : cases) EXPECT_EQ(wg_output::routeInterface(sample(file)), expected) << file;
    EXPECT_EQ(wg_output::routeInterface("route: writing to routing socket: not in table\n"), "");
}

TEST(WgOutputTest, SmallReaders) {
    EXPECT_EQ(wg_output::savedWords("1.1.1.1\n8.8.8.8"), (QStringList{"1.1.1.1", "8.8.8.8"}));
    EXPECT_EQ(wg_output::savedWords("Empty"), QStringList{"Empty"});
    EXPECT_EQ(wg_output::interfaceNames("utun3 utun4\n../x"), (QStringList{"utun3", "utun4"}));
    EXPECT_EQ(wg_output::mtu("utun: flags=8051<UP> mtu 1420\n"), 1420);
    EXPECT_EQ(wg_output::mtu("utun: flags=8051<UP>\n"), -1);
}

}  // namespace
