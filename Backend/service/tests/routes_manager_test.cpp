// The per-protocol split-tunnel routes: golden route journals against the
// fake route and netstat, with a real tunnel device in the sandbox.
#include <algorithm>

#include "routes_manager/routes_manager.h"
#include "sandbox_fixture.h"
#include "split_tunnel_samples.h"

namespace {

using Lines = std::vector<std::string>;
using P = protocol::VpnProtocolType;
using Mode = vpn::SplitTunnelingMode;

const Lines kDnsAdds{"route -q -n add -inet 10.255.255.0/24 -interface utun6",
                     "route -q -n add -inet 10.8.0.53/32 -interface utun6"};
const Lines kDnsDeletes{"netstat -rn", "route -q -n delete -inet 10.255.255.0/24 -interface utun6", "netstat -rn",
                        "route -q -n delete -inet 10.8.0.53/32 -interface utun6"};

Lines operator+(Lines a, const Lines& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class SplitRoutes : public SandboxTest {
protected:
    void SetUp() override {
        SandboxTest::SetUp();
        makeTunnel("utun6", "10.8.0.2", "10.8.0.1");
        // What openvpn leaves: the server's host route and two half defaults.
        ASSERT_EQ(std::system("route -q add -host 203.0.113.10 192.168.1.1 && route -q add -net 0/1 10.8.0.1 && "
                              "route -q add -net 128.0/1 10.8.0.1"),
                  0);
        fakemac::clearJournal();
        before_ = routeTable();
    }
    Lines before_;
};

}  // namespace

TEST_F(SplitRoutes, InclusiveActionsPerProtocol) {
    const std::pair<P, Lines> cases[] = {
        {P::OpenVpnUdp,
         Lines{"route delete -net 203.0.113.10 192.168.1.1 255.255.255.255",
               "route delete -net 0.0.0.0 10.8.0.1 128.0.0.0", "route delete -net 128.0.0.0 10.8.0.1 128.0.0.0",
               "route add -net 0.0.0.0 10.8.0.1 -ifscope utun6"}},
        {P::Shadowsocks,
         Lines{"route delete -inet 0.0.0.0/1 -interface utun6", "route delete -inet 128.0.0.0/1 -interface utun6",
               "route add -net 0.0.0.0 10.8.0.2 -ifscope utun6"}},
        {P::IKEv2,
         Lines{"route add -net 0.0.0.0 192.168.1.1 128.0.0.0", "route add -net 128.0.0.0 192.168.1.1 128.0.0.0",
               "route add -net 0.0.0.0 10.8.0.2 -ifscope utun6"}},
        {P::XRay, Lines{"route delete -net 0/1 10.8.0.1", "route delete -net 203.0.113.10 192.168.1.1",
                        "route add -net default 192.168.1.1"}},
        {P::Wireguard, Lines{}},
    };
    for (const auto& [protocol, actions] : cases) {
        RoutesManager routes;
        routes.updateState(connectStatus(false, protocol), true, Mode::Inclusive);
        fakemac::clearJournal();
        EXPECT_TRUE(routes.updateState(connectStatus(true, protocol), true, Mode::Inclusive));
        EXPECT_EQ(journal(), actions + kDnsAdds) << static_cast<int>(protocol);
    }
}

TEST_F(SplitRoutes, OffAndExclusiveFromTheStartAndBackDown) {
    {
        RoutesManager routes;
        routes.updateState(connectStatus(true, P::OpenVpnUdp), false, Mode::Inclusive);
        EXPECT_EQ(journal(), kDnsAdds);
        fakemac::clearJournal();
        routes.updateState(connectStatus(false, P::Undefined), false, Mode::Inclusive);
        EXPECT_EQ(journal(), kDnsDeletes);
        EXPECT_EQ(routeTable(), before_);
        EXPECT_TRUE(logged("connectStatus.protocol == ProtocolType::Undefinded"));
        EXPECT_TRUE(logged("connectStatus.protocol: Undefined"));
    }
    fakemac::clearJournal();
    RoutesManager routes;
    routes.updateState(connectStatus(true, P::OpenVpnUdp), true, Mode::Exclusive);
    EXPECT_EQ(journal(), (Lines{"route add -net 0.0.0.0 192.168.1.1 -ifscope en0"} + kDnsAdds));
    const Lines table = routeTable();
    EXPECT_NE(std::find(table.begin(), table.end(), "default 192.168.1.1 en0 scoped"), table.end());
    fakemac::clearJournal();
    routes.updateState(connectStatus(false, P::OpenVpnUdp), true, Mode::Exclusive);
    EXPECT_EQ(journal(), (kDnsDeletes + Lines{"route delete -net 0.0.0.0 192.168.1.1 -ifscope en0"}));
    EXPECT_EQ(routeTable(), before_);
}

// Inclusive, then exclusive while connected: OpenVPN's routes come back and
// are remembered, the scoped route moves to the physical gateway.
TEST_F(SplitRoutes, SettingsChangeWhileConnected) {
    RoutesManager routes;
    routes.updateState(connectStatus(true, P::OpenVpnTcp), true, Mode::Inclusive);
    fakemac::clearJournal();
    routes.updateState(connectStatus(true, P::OpenVpnTcp), true, Mode::Exclusive);
    const Lines restored{"route delete -net 0.0.0.0 10.8.0.1 -ifscope utun6",
                         "route add -net 203.0.113.10 192.168.1.1 255.255.255.255",
                         "route add -net 0.0.0.0 10.8.0.1 128.0.0.0", "route add -net 128.0.0.0 10.8.0.1 128.0.0.0",
                         "route add -net 0.0.0.0 192.168.1.1 -ifscope en0"};
    EXPECT_EQ(journal(), kDnsDeletes + restored + kDnsAdds);
    EXPECT_EQ(routes.fullTunnelRoutes().entries().size(), 3u);
    EXPECT_TRUE(logged("adapterName: en0"));

    // Unchanged settings: the DNS routes are added once more and remembered twice.
    fakemac::clearJournal();
    routes.updateState(connectStatus(true, P::OpenVpnTcp), true, Mode::Exclusive);
    EXPECT_EQ(journal(), kDnsAdds);
    EXPECT_EQ(routes.dnsRoutes().entries().size(), 4u);

    // Xray's routes are never put back.
    RoutesManager xray;
    xray.updateState(connectStatus(true, P::XRay), true, Mode::Inclusive);
    fakemac::clearJournal();
    xray.updateState(connectStatus(true, P::XRay), false, Mode::Inclusive);
    const Lines out = journal();
    EXPECT_EQ(Lines(out.end() - 3, out.end()), (Lines{"route add -net 0.0.0.0 192.168.1.1 -ifscope en0"} + kDnsAdds));
    EXPECT_TRUE(xray.fullTunnelRoutes().entries().empty());
}

TEST_F(SplitRoutes, TakeBackSkipsGoneInterfacesAndRunsNothingWhenEmpty) {
    RoutesManager fresh;
    fresh.clearAllRoutes();
    EXPECT_TRUE(journal().empty());

    RoutesManager routes;
    routes.updateState(connectStatus(true, P::Wireguard), false, Mode::Inclusive);
    // The tunnel goes, and its routes with it.
    ASSERT_EQ(std::system("ip link del utun6"), 0);
    auto table = fakemac::routes();
    table.erase(std::remove_if(table.begin(), table.end(), [](const fakemac::Route& r) { return r.netif == "utun6"; }),
                table.end());
    fakemac::saveRoutes(table);
    fakemac::clearJournal();
    routes.updateState(connectStatus(false, P::Wireguard), false, Mode::Inclusive);
    EXPECT_EQ(journal(), (Lines{"netstat -rn", "netstat -rn"}));
}

// Values from the client reach route only as one plain address or name.
TEST_F(SplitRoutes, HostileStatusValuesNeverReachRoute) {
    auto s = connectStatus(true, P::OpenVpnUdp);
    s.vpnAdapter.gatewayIp = "-net";
    s.vpnAdapter.adapterName = "utun6 -ifscope en0";
    s.vpnAdapter.dnsServers = {"10.8.0.1 -x", "10.8.0.9"};
    s.connectedIp = "203.0.113.10\n";
    RoutesManager routes;
    routes.updateState(s, true, Mode::Inclusive);
    EXPECT_TRUE(journal().empty());
    EXPECT_TRUE(logged("Refusing route argument: -net"));
    EXPECT_TRUE(logged("Refusing route argument: utun6 -ifscope en0"));
    EXPECT_TRUE(logged("Refusing route argument: 10.8.0.1 -x"));
    EXPECT_EQ(routeTable(), before_);
}
