// WGQuick's route and DNS steps against the fake macOS tools.
#include <gtest/gtest.h>

#include "../../common/tests/qt_printers.h"
#include "protocols/wireguard/wg_quick.h"
#include "state/journal.h"
#include "state/seed.h"
#include "state/services.h"

namespace {

std::vector<std::string> routeCalls() {
    std::vector<std::string> calls;
    for (const auto& call : fakemac::journal()) {
        if (call.tool != "route") continue;
        std::string line;
        for (const auto& arg : call.args) line += (line.empty() ? "" : " ") + arg;
        calls.push_back(line);
    }
    return calls;
}

TEST(WgQuickStepsTest, AddRouteFollowsTheTableSetting) {
    struct Case {
        const char* table;
        const char* iface;
        const char* range;
        bool result;
        std::vector<std::string> calls;
        int autoRoute4;
    };
    const Case cases[] = {
        {"off", "lo0", "10.1.0.0/16", false, {}, 0},
        {"",
         "lo0",
         "0.0.0.0/0",
         true,
         {"-q -n add -inet 0.0.0.0/1 -interface lo0", "-q -n add -inet 128.0.0.0/1 -interface lo0"},
         1},
        {"auto",
         "lo0",
         "0.0.0.0/0",
         true,
         {"-q -n add -inet 0.0.0.0/1 -interface lo0", "-q -n add -inet 128.0.0.0/1 -interface lo0"},
         1},
        // Only "auto" in lower case splits the default range.
        {"Auto", "en0", "0.0.0.0/0", true, {"-n get -inet 0.0.0.0/0"}, 0},
        {"main",
         "lo0",
         "10.1.0.0/16",
         true,
         {"-n get -inet 10.1.0.0/16", "-q -n add -inet 10.1.0.0/16 -interface lo0"},
         0},
        // Already routed on the interface: nothing to add.
        {"MAIN", "en0", "10.1.0.0/16", true, {"-n get -inet 10.1.0.0/16"}, 0},
        {"1234", "lo0", "10.1.0.0/16", false, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.table) + " " + c.range);
        fakemac::clearJournal();
        WGQuick quick;
        quick.TABLE = c.table;
        quick.REAL_INTERFACE = c.iface;
        EXPECT_EQ(quick.addRoute(c.range), c.result);
        EXPECT_EQ(routeCalls(), c.calls);
        EXPECT_EQ(quick.AUTO_ROUTE4, c.autoRoute4);
        EXPECT_EQ(quick.AUTO_ROUTE6, 0);
        if (c.result && !c.calls.empty() && c.calls.back().find(" add ") != std::string::npos) {
            // The fake keeps the route; take it out again for the next case.
            for (const auto& half : {"0.0.0.0/1", "128.0.0.0/1", "10.1.0.0/16"}) {
                std::system((std::string("route -q -n delete -inet ") + half + " >/dev/null 2>&1").c_str());
            }
        }
    }
}

TEST(WgQuickStepsTest, DnsIsRecordedSetAndWrittenBackPerService) {
    ASSERT_EQ(std::system("networksetup -setdnsservers Ethernet 1.1.1.1 8.8.8.8 && "
                          "networksetup -setsearchdomains Ethernet example.com"),
              0);
    const auto before = fakemac::services();
    WGQuick quick;
    quick.DNS = QStringList{"10.66.0.1"};
    quick.DNS_SEARCH = QStringList{"corp.example"};
    ASSERT_TRUE(quick.setDNS());
    EXPECT_EQ(quick.SERVICE_DNS.value("Ethernet"), "1.1.1.1\n8.8.8.8");
    EXPECT_EQ(quick.SERVICE_DNS.value("Wi-Fi"), "Empty");
    EXPECT_EQ(quick.SERVICE_DNS_SEARCH.value("Ethernet"), "example.com");
    EXPECT_EQ(quick.SERVICE_DNS_SEARCH.value("Thunderbolt Bridge"), "Empty");
    EXPECT_EQ(quick.SERVICE_DNS.size(), 3);
    for (const auto& service : fakemac::services()) {
        EXPECT_EQ(service.dns, std::vector<std::string>{"10.66.0.1"}) << service.name;
        EXPECT_EQ(service.search, std::vector<std::string>{"corp.example"}) << service.name;
    }

    // One service refuses its servers back: the others still get theirs.
    fakemac::addFault({"networksetup", {"-setdnsservers", "Ethernet", "..."}, 4, "** Error: busy\n", "", 1});
    EXPECT_FALSE(quick.delDNS());
    for (const auto& service : fakemac::services()) {
        const auto* was = &*std::find_if(before.begin(), before.end(),
                                         [&](const auto& s) { return s.name == service.name; });
        if (service.name != "Ethernet") {
            EXPECT_EQ(service.dns, was->dns) << service.name;
        }
        EXPECT_EQ(service.search, was->search) << service.name;
    }
    EXPECT_TRUE(quick.delDNS());
    const auto after = fakemac::services();
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < after.size(); ++i) {
        EXPECT_EQ(after[i].dns, before[i].dns) << after[i].name;
        EXPECT_EQ(after[i].search, before[i].search) << after[i].name;
    }
}

// Endpoint routes take the machine's gateways: never another VPN's interface
// default, nor a system tunnel's link-local IPv6 one (the Mac has no IPv6
// gateway here, so IPv6 endpoints are held back, as wg-quick does).
TEST(WgQuickStepsTest, GatewaysAreTheMachinesOwn) {
    for (const bool otherVpn : {false, true}) {
        if (otherVpn) fakemac::seedOtherVpn();
        WGQuick quick;
        ASSERT_TRUE(quick.collectGateways()) << otherVpn;
        EXPECT_EQ(quick.GATEWAY4, "192.168.1.1") << otherVpn;
        EXPECT_EQ(quick.GATEWAY6, "") << otherVpn;
    }
}

TEST(WgQuickStepsTest, StepsOnAnInterfaceThatIsNotThere) {
    WGQuick quick;
    fakemac::clearJournal();
    EXPECT_FALSE(quick.delRoutes());  // no interface: nothing is even looked at
    EXPECT_TRUE(fakemac::journal().empty());
    quick.REAL_INTERFACE = "utun9";
    quick.INTERFACE = "wg0";
    EXPECT_TRUE(quick.delIf());  // both files long gone: still fine
    EXPECT_FALSE(quick.getRealInterface());
    EXPECT_EQ(quick.lastError(), "Failed to open 'wg show interfaces' for reading");
}

}  // namespace
