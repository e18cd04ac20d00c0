// Split-tunnel host routes: the route records and the host-name manager,
// with real c-ares against the test's DNS server and the fake route and pfctl.
#include <algorithm>

#include "dns_server.h"
#include "firewall/firewall_controller_service.h"
#include "ip_hostnames/ip_hostnames_manager.h"
#include "ip_hostnames/ip_routes.h"
#include "sandbox_fixture.h"

namespace {

using Lines = std::vector<std::string>;
const char* const kHome = "192.168.1.1";  // the sandbox's default gateway
const char* const kPeer = "10.8.0.1";     // the tunnel's
const char* const kTunnelAddress = "10.8.0.2";

class HostRoutes : public SandboxTest {
protected:
    void SetUp() override {
        SandboxTest::SetUp();
        makeTunnel("utun6", kTunnelAddress, kPeer);
        // Exclusive mode with the tunnel up and the client's rules loaded: the
        // exception table lists addresses.
        auto& pf = FirewallControllerService::instance();
        ASSERT_TRUE(pf.enable("table <zorvikvpn_split_tunnel_ips> persist { }\npass all\n", "", ""));
        pf.setSplitTunnelingEnabled(true, true, vpn::SplitTunnelingMode::Exclusive);
        fakemac::clearJournal();
        before_ = fakemac::routingTableLines();
    }

    Lines before_;
};

}  // namespace

TEST_F(HostRoutes, RecordsFollowWhatTheyAreTold) {
    IpRoutes routes;
    routes.setIps("", kHome, {"203.0.113.5", "203.0.113.6", "203.0.113.5", "not an address", "-net"});
    routes.setIps("", kHome, {"203.0.113.6", "203.0.113.5"});
    EXPECT_EQ(journal(), (Lines{"route add -net 203.0.113.5 192.168.1.1", "route add -net 203.0.113.6 192.168.1.1"}));

    // Another second gateway moves every route; an empty first gateway keeps
    // records whose first gateway is set.
    fakemac::clearJournal();
    routes.setIps(kTunnelAddress, kPeer, {"203.0.113.5", "10.1.0.0/16"});
    routes.setIps("", kPeer, {"203.0.113.5", "10.1.0.0/16"});
    EXPECT_EQ(journal(), (Lines{
                             "route delete -net 203.0.113.5 192.168.1.1",
                             "route delete -net 203.0.113.6 192.168.1.1",
                             "route add -net 10.1.0.0/16 10.8.0.1",
                             "route add -net 10.1.0.0/16 10.8.0.2",
                             "route add -net 203.0.113.5 10.8.0.1",
                             "route add -net 203.0.113.5 10.8.0.2",
                         }));
    EXPECT_EQ(routes.records().size(), 2u);

    routes.clear();
    EXPECT_TRUE(routes.records().empty());
    EXPECT_EQ(fakemac::routingTableLines(), before_);
    EXPECT_TRUE(logged("Dropping invalid route destination: -net"));
}

// Listed addresses are excepted at once, resolved ones when their answers
// come; the routes follow the exception table.
TEST_F(HostRoutes, EnableRoutesListedThenResolvedAddresses) {
    TestDnsServer dns;
    dns.answer("vpn-bypass.test", {"198.51.100.20", "0.0.0.0"});
    dns.answer("nowhere.test", {});
    IpHostnamesManager manager;
    manager.setSettings({"203.0.113.50", "bad address"}, {"vpn-bypass.test", "nowhere.test", "missing.test", "-x"});
    manager.enable("", kHome);
    // An answer later than the 3 seconds of waiting (a loaded machine) still applies.
    eventually([&] { return journal().size() >= 4; });
    EXPECT_EQ(journal(), (Lines{
                             "pfctl -T load -f /etc/zorvikvpn/pf_st.conf",
                             "pfctl -T load -f /etc/zorvikvpn/pf_st.conf",
                             "route add -net 198.51.100.20 192.168.1.1",
                             "route add -net 203.0.113.50 192.168.1.1",
                         }));
    EXPECT_EQ(exceptionTable(), (Lines{"198.51.100.20", "203.0.113.50"}));
    EXPECT_TRUE(logged("Getting DNS, Resolved :vpn-bypass.test, IP: 0.0.0.0 (Ignored)"));
    EXPECT_TRUE(logged("Getting DNS, Failed resolve :nowhere.test"));
    EXPECT_TRUE(logged("Getting DNS, Failed resolve :missing.test"));
    EXPECT_EQ(dns.queries("-x"), 0);

    // Disable takes everything back.
    manager.disable();
    EXPECT_FALSE(manager.isEnabled());
    EXPECT_EQ(fakemac::routingTableLines(), before_);
    EXPECT_TRUE(exceptionTable().empty());
}

TEST_F(HostRoutes, NoHostNamesNothingToWaitFor) {
    TestDnsServer dns;
    IpHostnamesManager manager;
    manager.setSettings({"203.0.113.51"}, {});
    manager.enable("", kHome);
    EXPECT_TRUE(manager.isEnabled());
    EXPECT_EQ(exceptionTable(), Lines{"203.0.113.51"});
    EXPECT_FALSE(logged("USER_ARG hostname: "));
    EXPECT_TRUE(logged("Finish enabling IpHostnamesManager..."));

    manager.disable();
    fakemac::clearJournal();
    manager.disable();
    EXPECT_TRUE(journal().empty()) << "disabling twice runs nothing";
    EXPECT_EQ(countLogged("Start disabling IpHostnamesManager..."), 2);
    EXPECT_EQ(countLogged("Finish disabling IpHostnamesManager..."), 1);
}

TEST_F(HostRoutes, AnswersAfterDisableChangeNothing) {
    TestDnsServer dns;
    dns.answer("late.test", {"198.51.100.30"}, 3500);
    IpHostnamesManager manager;
    manager.setSettings({"203.0.113.52"}, {"late.test"});
    manager.enable("", kHome);  // gives up waiting after 3 seconds
    EXPECT_EQ(exceptionTable(), Lines{"203.0.113.52"});
    manager.disable();
    const Lines after = journal();

    ASSERT_TRUE(eventually([&] { return dns.queries("late.test") >= 1 && dns.delayedReplies() == 0; }));
    // An answer that still reached the manager is only logged.
    DnsResolver::Results results;
    results["late.test"] = {"late.test", {"198.51.100.30"}, false};
    manager.dnsResolverCallback(results);
    EXPECT_TRUE(logged("Getting DNS, Resolved :late.test, IP:198.51.100.30"));
    EXPECT_EQ(journal(), after);
    EXPECT_EQ(fakemac::routingTableLines(), before_);
    EXPECT_TRUE(exceptionTable().empty());
}

// The resolver's thread applies answers while the service thread enables
// and disables: answers arrive before, around and after the end of the
// wait. Run once under ThreadSanitizer as well.
TEST_F(HostRoutes, ResolverAndServiceThreadsTogether) {
    TestDnsServer dns;
    const int delays[] = {0, 2950, 3050, 100};
    IpHostnamesManager manager;
    for (int round = 0; round < 8; ++round) {
        const std::string name = "round" + std::to_string(round) + ".test";
        dns.answer(name, {"198.51.100." + std::to_string(40 + round)}, delays[round % 4]);
        dns.answer("steady.test", {"198.51.100.99"});
        manager.setSettings({"203.0.113.60"}, {name, "steady.test"});
        manager.enable("", round % 2 ? kPeer : kHome);
        if (round % 3 != 2) manager.disable();
    }
    manager.disable();
    ASSERT_TRUE(eventually([&] { return dns.delayedReplies() == 0; }));
    EXPECT_EQ(fakemac::routingTableLines(), before_);
    EXPECT_TRUE(exceptionTable().empty());
    EXPECT_TRUE(manager.routes().empty());
}
