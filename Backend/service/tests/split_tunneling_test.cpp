// The split-tunnel coordinator: which gateway the listed destinations take,
// and the order routes, firewall and host routes are brought in line.
#include <algorithm>

#include "dns_server.h"
#include "firewall/firewall_controller_service.h"
#include "sandbox_fixture.h"
#include "split_tunnel_samples.h"
#include "split_tunneling/split_tunneling.h"

namespace {

using Lines = std::vector<std::string>;
using P = protocol::VpnProtocolType;
using Mode = vpn::SplitTunnelingMode;

class Coordinator : public SandboxTest {
protected:
    void SetUp() override {
        SandboxTest::SetUp();
        makeTunnel("utun6", "10.8.0.2", "10.8.0.1");
        fakemac::clearJournal();
        before_ = fakemac::routingTableLines();
    }
    // The journal's lines that mention text.
    static Lines mentioning(const std::string& text) {
        Lines out;
        for (const std::string& line : journal()) {
            if (line.find(text) != std::string::npos) out.push_back(line);
        }
        return out;
    }
    Lines before_;
};

}  // namespace

TEST_F(Coordinator, GatewayOfTheListedDestinations) {
    const struct {
        int mode;
        P protocol;
        Lines routes;
    } cases[] = {
        {0, P::XRay, {"route add -net 203.0.113.70 192.168.1.1"}},
        {1, P::OpenVpnUdp, {"route add -net 203.0.113.70 10.8.0.1"}},
        {1, P::XRay, {"route add -net 203.0.113.70 10.8.0.1"}},
        {1, P::IKEv2, {"route add -net 203.0.113.70 10.8.0.1", "route add -net 203.0.113.70 10.8.0.2"}},
        {1, P::Wireguard, {"route add -net 203.0.113.70 10.8.0.2"}},
        {7, P::Shadowsocks, {"route add -net 203.0.113.70 10.8.0.2"}},
    };
    auto& coordinator = SplitTunneling::instance();
    for (const auto& c : cases) {
        coordinator.setSplitTunnelingParams(true, static_cast<Mode>(c.mode), {"ignored.app"}, {"203.0.113.70"}, {});
        fakemac::clearJournal();
        EXPECT_TRUE(coordinator.setConnectParams(connectStatus(true, c.protocol)));
        EXPECT_EQ(mentioning("add -net 203.0.113.70"), c.routes) << c.mode << " " << static_cast<int>(c.protocol);
        coordinator.setConnectParams(connectStatus(false, P::Undefined));
        EXPECT_TRUE(mentioning("203.0.113.70").size() == 2 * c.routes.size());
    }
}

// Settings sent while the tunnel is down wait for it; the connect status
// then routes, tells the firewall, loads the exception table (the listed
// addresses, then with the resolved ones) and routes the listed
// destinations, in that order. The disconnect sequence takes all of it back.
TEST_F(Coordinator, SettingsWaitForTheTunnelAndTheDisconnectTakesAllBack) {
    TestDnsServer dns;
    dns.answer("bypass.test", {"198.51.100.7"});
    auto& pf = FirewallControllerService::instance();
    ASSERT_TRUE(pf.enable("set skip on lo0\ntable <zorvikvpn_split_tunnel_ips> persist {  }\nblock all\n", "", ""));
    auto& coordinator = SplitTunneling::instance();
    fakemac::clearJournal();

    coordinator.setSplitTunnelingParams(true, Mode::Exclusive, {}, {"203.0.113.71"}, {"bypass.test"});
    EXPECT_EQ(journal(), Lines{"pfctl -T load -f /etc/zorvikvpn/pf_st.conf"});
    EXPECT_TRUE(exceptionTable().empty());

    fakemac::clearJournal();
    coordinator.setConnectParams(connectStatus(true, P::OpenVpnUdp));
    eventually([&] { return journal().size() >= 8; });  // even an answer after the 3 seconds applies
    EXPECT_EQ(journal(), (Lines{
                             "route add -net 0.0.0.0 192.168.1.1 -ifscope en0",
                             "route -q -n add -inet 10.255.255.0/24 -interface utun6",
                             "route -q -n add -inet 10.8.0.53/32 -interface utun6",
                             "pfctl -T load -f /etc/zorvikvpn/pf_st.conf",
                             "pfctl -T load -f /etc/zorvikvpn/pf_st.conf",
                             "pfctl -T load -f /etc/zorvikvpn/pf_st.conf",
                             "route add -net 198.51.100.7 192.168.1.1",
                             "route add -net 203.0.113.71 192.168.1.1",
                         }));
    EXPECT_EQ(exceptionTable(), (Lines{"198.51.100.7", "203.0.113.71"}));
    EXPECT_TRUE(logged("isSplitTunnelingActive: true, isExclude: 0"));
    EXPECT_TRUE(logged("isConnected: true, protocol: 3"));

    coordinator.setConnectParams(connectStatus(false, P::Undefined));
    coordinator.setSplitTunnelingParams(false, Mode::Inclusive, {}, {}, {});
    EXPECT_EQ(fakemac::routingTableLines(), before_);
    EXPECT_TRUE(exceptionTable().empty());
    EXPECT_TRUE(fakemac::pfEnabled());
    EXPECT_EQ(fakemac::pfRules(), Lines{"block all"}) << "the client's rules stay";
}
