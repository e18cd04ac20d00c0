#include <gtest/gtest.h>

#include "common/utils/network/network_parse.h"
#include "qt_printers.h"

using namespace network_parse;

namespace {

const char* kNetstatHeader =
    "Routing tables\n"
    "\n"
    "Internet:\n";

QStringList gatewaysOf(const std::vector<RouteRow>& rows) {
    QStringList list;
    for (const auto& row : rows) list << row.destination + " " + row.gateway + " " + row.interfaceName;
    return list;
}

}  // namespace

TEST(NetworkParse, DefaultRoutesAreReadByColumnName) {
    struct Case {
        const char* name;
        QString table;
        QStringList expected;
    };
    const Case cases[] = {
        {"macOS 12 layout",
         QString(kNetstatHeader) + "Destination        Gateway            Flags           Netif Expire\n"
                                   "default            192.168.1.1        UGScg             en0       \n"
                                   "default            link#17            UCSIg           utun3       \n"
                                   "default            10.8.0.1           UGScIg          utun4       \n"
                                   "127                127.0.0.1          UCS               lo0       \n"
                                   "192.168.1          link#6             UCS               en0      !\n",
         {"default 192.168.1.1 en0"}},
        {"older layout with Refs and Use before Netif",
         QString(kNetstatHeader) + "Destination        Gateway            Flags        Refs      Use   Netif Expire\n"
                                   "default            10.0.0.1           UGSc           51        0     en1\n"
                                   "default            172.16.0.1         UGScI           2        0     en7\n",
         {"default 10.0.0.1 en1", "default 172.16.0.1 en7"}},
        {"a row too short for the Netif column is dropped",
         QString(kNetstatHeader) + "Destination Gateway Flags Netif\ndefault 192.168.1.1\n",
         {}},
        {"no output", "", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(gatewaysOf(defaultRoutes(c.table)), c.expected) << c.name;
}

TEST(NetworkParse, ChoosesTheLastRouteWhoseGatewayIsOnItsInterface) {
    const std::vector<RouteRow> routes = {{"default", "192.168.1.1", "en0"},
                                          {"default", "10.0.0.1", "en1"},
                                          {"default", "172.16.9.1", "en2"}};
    int asked = 0;
    auto addresses = [&asked] {
        ++asked;
        return std::vector<RouteRow>{{"", "192.168.1.77", "en0"}, {"", "10.0.0.20", "en1"}, {"", "172.16.8.5", "en2"}};
    };
    RouteRow chosen{"keep", "keep", "keep"};
    ASSERT_TRUE(chooseDefaultRoute(routes, addresses, chosen));
    EXPECT_EQ(chosen.gateway, "10.0.0.1");  // en2's gateway lies outside its /24
    EXPECT_EQ(chosen.interfaceName, "en1");
    EXPECT_EQ(asked, 3);  // the interfaces are asked afresh per route

    RouteRow untouched{"keep", "keep", "keep"};
    EXPECT_FALSE(chooseDefaultRoute({{"default", "172.16.9.1", "en2"}}, addresses, untouched));
    EXPECT_EQ(untouched.gateway, "keep");
}

TEST(NetworkParse, SubnetCheck) {
    EXPECT_TRUE(sameSubnet24("192.168.1.1", "192.168.1.77"));
    EXPECT_FALSE(sameSubnet24("192.168.1.1", "192.168.2.1"));
    EXPECT_FALSE(sameSubnet24("192.168.1.1", "not an address"));
    EXPECT_FALSE(sameSubnet24("fe80::1", "fe80::2"));
}

TEST(NetworkParse, DnsServersScopedToAnInterface) {
    const QString scutil =
        "DNS configuration\n"
        "\n"
        "resolver #1\n"
        "  search domain[0] : lan\n"
        "  nameserver[0] : 192.168.1.1\n"
        "  nameserver[1] : 2001:db8::53\n"
        "  nameserver[2] : 9.9.9.9\n"
        "  if_index : 6 (en0)\n"
        "  flags    : Request A records\n"
        "\n"
        "resolver #2\n"
        "  nameserver[0] : 10.0.0.53\n"
        "  IF_INDEX : 16 (en01)\n"
        "\n"
        "resolver #3\n"
        "  nameserver[0] : 172.16.0.53\n"
        "  if_index : 7 (en1)\n"
        "\n"
        "DNS configuration (for scoped queries)\n"
        "\n"
        "resolver #1\n"
        "  nameserver[0] : 192.168.1.1\n"
        "  if_index : 6 (en0)\n"
        "\n"
        "resolver #4\n"
        "  nameserver[0] : 8.8.4.4\n"
        "  reach    : 0x00000002 (Reachable)\n"
        "  nameserver[0] : 1.0.0.1\n";
    // Every IPv4 server of a resolver counts, not only the last before its if_index line.
    EXPECT_EQ(dnsServers(scutil, "en0"), QStringList({"192.168.1.1", "9.9.9.9", "10.0.0.53"}));
    EXPECT_EQ(dnsServers(scutil, "en1"), QStringList({"172.16.0.53"}));
    EXPECT_EQ(dnsServers(scutil, "utun3"), QStringList());
    // No name: every scoped IPv4 server.
    EXPECT_EQ(dnsServers(scutil, ""), QStringList({"192.168.1.1", "9.9.9.9", "10.0.0.53", "172.16.0.53"}));
}

TEST(NetworkParse, ScutilAndIfconfigListings) {
    const QString list =
        "  subKey [0] = Plugin:IPConfiguration\n"
        "  subKey [23] = State:/Network/Interface/en0/AirPort\n"
        "  subKey [24] = State:/Network/Interface/en0/IPv4\n"
        "  subKey [40] = State:/Network/Service/0A1B-22/DNS\n"
        "  subKey [41] = Setup:/Network/Service/0A1B-22/DNS\n"
        "  subKey [42] = Setup:/Network/Service/0A1B-22/IPv4\n";
    EXPECT_EQ(dnsServiceEntries(list),
              QStringList({"State:/Network/Service/0A1B-22/DNS", "Setup:/Network/Service/0A1B-22/DNS"}));
    EXPECT_EQ(p2pInterfaces("lo0 gif0 stf0 anpi0 en0 p2p0 awdl0 llw0 utun0 awdl1\n"),
              QStringList({"p2p0", "awdl0", "awdl1"}));
    EXPECT_EQ(p2pInterfaces(""), QStringList());
}

TEST(NetworkParse, LocalAddressFromIfconfig) {
    const struct {
        QString output;
        QString expected;
    } cases[] = {
        {"lo0: flags=8049<UP,LOOPBACK,RUNNING,MULTICAST> mtu 16384\n"
         "\tinet 127.0.0.1 netmask 0xff000000\n"
         "en0: flags=8863<UP,BROADCAST,SMART,RUNNING,SIMPLEX,MULTICAST> mtu 1500\n"
         "\tether a4:83:e7:12:34:56\n"
         "\tinet 192.168.1.77 netmask 0xffffff00 broadcast 192.168.1.255\n",
         "192.168.1.77"},
        {"eth0 Link encap:Ethernet\n          inet addr:10.1.2.3  Bcast:10.1.2.255\n", "10.1.2.3"},
        {"lo0: flags=8049<UP,LOOPBACK>\n\tinet 127.0.0.1 netmask 0xff000000\n", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(localIp(c.output), c.expected) << c.output.toStdString();
}

TEST(NetworkParse, NetworksetupAndAirportListings) {
    const QString order =
        "An asterisk (*) denotes that a network service is disabled.\n"
        "(1) Wi-Fi\n"
        "(Hardware Port: Wi-Fi, Device: en0)\n"
        "\n"
        "(2) Thunderbolt Bridge\n"
        "(Hardware Port: Thunderbolt Bridge, Device: bridge0)\n"
        "\n"
        "(*) VPN\n"
        "(Hardware Port: L2TP, Device: )\n";
    EXPECT_EQ(serviceOrderDevices(order), QStringList({"en0", "bridge0"}));

    const QString ports =
        "\nHardware Port: Ethernet\nDevice: en0\nEthernet Address: a4:83:e7:00:00:01\n"
        "\nHardware Port: Wi-Fi\nDevice: en1\nEthernet Address: a4:83:e7:00:00:02\n"
        "\nHardware Port: Bluetooth PAN\nDevice: en0\n\nVLAN Configurations\n===================\n";
    const auto positions = hardwarePortPositions(ports);
    EXPECT_EQ(positions.value("en1"), 2);
    EXPECT_EQ(positions.value("en0"), 3);  // a later duplicate wins
    EXPECT_FALSE(positions.contains("en5"));

    const QString airport = "<dictionary> {\n  Busy : FALSE\n  Power Status : TRUE\n  SSID_STR : Home Net 5G \n}\n";
    EXPECT_EQ(ssid(airport), "Home Net 5G");
    EXPECT_EQ(wordOfLines(airport, "Power Status", 4), "TRUE");
    EXPECT_EQ(wordOfLines("\tether a4:83:e7:12:34:56 \n\tstatus: active\n", "ether", 2), "a4:83:e7:12:34:56");
    EXPECT_EQ(wordOfLines("Ethernet Address: a4:83:e7:12:34:56 (Device: en0)\n", {}, 3), "a4:83:e7:12:34:56");
}

// A router's link-local address on a physical interface is the IPv6 gateway;
// the system tunnels' fe80:: defaults and interface defaults are not.
TEST(NetworkParse, MachineDefaultOverIpv6Gateways) {
    const QString header =
        "Routing tables\n\nInternet6:\n"
        "Destination                             Gateway                                 Flags               Netif Expire\n";
    const struct {
        const char* name;
        QString rows;
        QString gateway;  // empty: none
    } cases[] = {
        {"physical link-local router first",
         "default                                 fe80::7052:eeff:fe36:81a7%en0           UGcg                  en0\n"
         "default                                 fe80::%utun0                            UGcIg               utun0\n",
         "fe80::7052:eeff:fe36:81a7%en0"},
        {"after the system tunnels",
         "default                                 fe80::%utun0                            UGcIg               utun0\n"
         "default                                 fe80::%utun1                            UGcIg               utun1\n"
         "default                                 2001:db8::1                             UGcg                  en0\n",
         "2001:db8::1"},
        {"another VPN's interface default",
         "default                                 link#18                                 UCSg                utun4\n",
         ""},
        {"a global address on a tunnel stays a gateway",
         "default                                 fd00::1                                 UGcg                utun6\n",
         "fd00::1"},
    };
    for (const auto& c : cases) {
        const auto row = machineDefault(header + c.rows);
        EXPECT_EQ(row ? row->gateway : QString(), c.gateway) << c.name;
    }
}
