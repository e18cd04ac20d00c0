// The network readers over what real Macs printed (tests/samples/macos, with
// the source of each file in its README). Expected values are what a person
// reads in each sample.
#include <gtest/gtest.h>

#include <QFile>

#include "common/utils/network/network_parse.h"
#include "qt_printers.h"

using namespace network_parse;

namespace {

QString sample(const char* name) {
    QFile file(QString(KESTRAVA_MACOS_SAMPLES) + "/" + name);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return QString::fromUtf8(file.readAll());
}

QString text(const std::optional<TableRow>& row) {
    return row ? row->destination + " " + row->gateway + " " + row->netif : QString("none");
}

}  // namespace

// The physical default, also where another VPN's interface default comes
// first (inet-1) and where only the system tunnels have IPv6 defaults
// (inet6-1): the daemon's default gateway and interface, and findRoute.
TEST(NetworkParseSamples, MachineDefault) {
    const std::pair<const char*, const char*> cases[] = {
        {"netstat-inet-1.txt", "default 172.20.10.1 en0"},
        {"netstat-inet-2.txt", "default 192.168.52.1 en0"},
        {"netstat-inet-3.txt", "default 172.16.16.1 en0"},
        {"netstat-inet-4.txt", "default 192.168.1.1 en0"},
        {"netstat-inet-5.txt", "default 10.10.10.1 en0"},
        {"netstat-both-1.txt", "default 192.168.79.1 en0"},
        {"netstat-inet6-1.txt", "none"},
    };
    for (const auto& [file, expected] : cases) EXPECT_EQ(text(machineDefault(sample(file))), expected) << file;
}

// The default unscoped traffic takes, another VPN's interface default too.
TEST(NetworkParseSamples, PrimaryDefault) {
    const std::pair<const char*, const char*> cases[] = {
        {"netstat-inet-1.txt", "default link#18 utun3"},   {"netstat-inet-2.txt", "default 192.168.52.1 en0"},
        {"netstat-inet-3.txt", "default 172.16.16.1 en0"}, {"netstat-inet-4.txt", "default 192.168.1.1 en0"},
        {"netstat-inet-5.txt", "default 10.10.10.1 en0"},  {"netstat-inet6-1.txt", "none"},
    };
    for (const auto& [file, expected] : cases) EXPECT_EQ(text(primaryDefault(sample(file))), expected) << file;
}

TEST(NetworkParseSamples, FindRoute) {
    const struct {
        const char* file;
        const char* destination;
        const char* expected;
    } cases[] = {
        {"netstat-inet-1.txt", "default", "default 172.20.10.1 en0"},
        {"netstat-inet-1.txt", "8.8.8.8", "8.8.8.8 link#18 utun3"},
        {"netstat-inet-1.txt", "169.254", "169.254 link#11 en0"},
        {"netstat-inet-1.txt", "10.0.0.1", "none"},
        {"netstat-inet-1.txt", "Destination", "none"},
        {"netstat-inet-2.txt", "192.168.52.1", "192.168.52.1 cc:16:7e:77:65:c4 en0"},
        {"netstat-inet-2.txt", "192.168.52.1/32", "192.168.52.1/32 link#4 en0"},
        {"netstat-inet-3.txt", "127", "127 127.0.0.1 lo0"},
        {"netstat-inet-5.txt", "172.16.111/24", "172.16.111/24 link#11 vmnet1"},
        {"netstat-both-1.txt", "fe80::1%lo0", "fe80::1%lo0 link#1 lo0"},
        {"netstat-inet-4.txt", "128.0/1", "128.0/1 utun3 utun3"},
        {"netstat-inet6-1.txt", "default", "none"},
        {"netstat-inet6-1.txt", "fe80::%en0/64", "fe80::%en0/64 link#15 en0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(text(findRoute(sample(c.file), c.destination)), c.expected) << c.file << " " << c.destination;
}

TEST(NetworkParseSamples, DefaultRoutesOverEthernetLikeInterfaces) {
    auto gateways = [](const std::vector<RouteRow>& rows) {
        QStringList list;
        for (const auto& row : rows) list << row.gateway + " " + row.interfaceName;
        return list;
    };
    const std::pair<const char*, QStringList> cases[] = {
        {"netstat-inet-1.txt", {"172.20.10.1 en0"}}, {"netstat-inet-2.txt", {"192.168.52.1 en0"}},
        {"netstat-inet-3.txt", {"172.16.16.1 en0"}}, {"netstat-inet-4.txt", {"192.168.1.1 en0"}},
        {"netstat-inet-5.txt", {"10.10.10.1 en0"}},  {"netstat-inet6-1.txt", {}},
    };
    for (const auto& [file, expected] : cases) EXPECT_EQ(gateways(defaultRoutes(sample(file))), expected) << file;
}

// Only the "ether" field line holds the MAC address.
TEST(NetworkParseSamples, MacAndLocalAddressOfIfconfig) {
    const QString eee = sample("ifconfig-4.txt")
                            .replace("\tmedia: autoselect\n",
                                     "\tmedia: autoselect (1000baseT <full-duplex,energy-efficient-ethernet>)\n");
    const struct {
        const char* name;
        QString output;
        QString mac;
        QString local;
    } cases[] = {
        {"ifconfig-1", sample("ifconfig-1.txt"), "ac:00:48:00:11:00\n82:00:1c:a5:00:00", ""},
        {"ifconfig-2", sample("ifconfig-2.txt"),
         "02:00:06:96:00:0c\n02:00:06:96:00:0b\n02:00:06:96:00:70\n02:00:06:96:00:71\n02:00:07:a1:00:00", ""},
        {"ifconfig-3", sample("ifconfig-3.txt"), "24:5e:be:4e:25:85", "192.168.1.3"},
        {"ifconfig-4", sample("ifconfig-4.txt"), "8c:85:90:90:6d:26", "192.168.3.227"},
        {"ifconfig-4 with Energy Efficient Ethernet", eee, "8c:85:90:90:6d:26", "192.168.3.227"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(macAddress(c.output), c.mac) << c.name;
        EXPECT_EQ(localIp(c.output), c.local) << c.name;
    }
}

TEST(NetworkParseSamples, DnsServersOfAnInterface) {
    const struct {
        const char* file;
        const char* interfaceName;
        QStringList expected;
    } cases[] = {
        {"scutil-dns-1.txt", "en0", {"75.75.75.75", "75.75.76.76"}},
        {"scutil-dns-2.txt", "en0", {"192.168.1.254"}},
        {"scutil-dns-2.txt", "utun8", {"100.100.111.1"}},
        {"scutil-dns-3.txt", "en0", {"192.168.10.1"}},
        {"scutil-dns-4.txt", "en0", {"192.168.1.1"}},
        {"scutil-dns-4.txt", "en1", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(dnsServers(sample(c.file), c.interfaceName), c.expected) << c.file;
}

// The note line about the asterisk names no service.
TEST(NetworkParseSamples, ServiceNames) {
    const std::pair<const char*, QStringList> cases[] = {
        {"networksetup-listallnetworkservices-1.txt", {"USB 10/100/1000 LAN", "Wi-Fi", "Thunderbolt Bridge"}},
        {"networksetup-listallnetworkservices-2.txt",
         {"Thunderbolt Ethernet", "Wi-Fi", "Thunderbolt Bridge", "VPN (PPTP)", "Witopia KC IPsec", "Bluetooth DUN",
          "Bluetooth PAN"}},
    };
    for (const auto& [file, expected] : cases) EXPECT_EQ(serviceNames(sample(file)), expected) << file;
}

TEST(NetworkParseSamples, ServiceOrderDevices) {
    EXPECT_EQ(serviceOrderDevices(sample("networksetup-listnetworkserviceorder-1.txt")),
              QStringList({"en9", "en5", "en6", "en11", "bridge0", "en0"}));
}

TEST(NetworkParseSamples, HardwarePortPositions) {
    const std::pair<const char*, QMap<QString, int>> cases[] = {
        {"networksetup-listallhardwareports-1.txt",
         {{"en0", 1}, {"en5", 2}, {"en3", 3}, {"en1", 4}, {"en2", 5}, {"bridge0", 6}}},
        {"networksetup-listallhardwareports-2.txt",
         {{"en4", 1}, {"en5", 2}, {"en8", 3}, {"en6", 4}, {"en0", 5}, {"en1", 6}}},
    };
    for (const auto& [file, expected] : cases) EXPECT_EQ(hardwarePortPositions(sample(file)), expected) << file;
}
