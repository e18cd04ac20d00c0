// The Xray connection's reading of a profile: which server it takes and how
// the address comes out; a profile without one sends nothing to the daemon.
#include <gtest/gtest.h>

#include "engine_support.h"
#include "protocols/xray/xray_client_connection.h"

using namespace engine_test;
using Connection::XrayConnection;

namespace {

TEST(XrayConfig, ServerAddressTable) {
    struct Case {
        const char* what;
        const char* config;
        const char* host;  // empty: no usable server
    };
    const Case cases[] = {
        {"servers wins over vnext",
         R"({"outbounds":[{"settings":{"vnext":[{"address":"192.0.2.2"}],"servers":[{"address":"192.0.2.1"}]}}]})",
         "192.0.2.1"},
        {"vnext", R"({"outbounds":[{"settings":{"vnext":[{"address":"v.example"},{"address":"x"}]}}]})", "v.example"},
        {"servers not an array: vnext",
         R"({"outbounds":[{"settings":{"servers":{},"vnext":[{"address":"192.0.2.2"}]}}]})", "192.0.2.2"},
        {"first outbound without settings",
         R"({"outbounds":[{"protocol":"freedom"},{"settings":{"servers":[{"address":"192.0.2.1"}]}}]})", ""},
        {"not JSON", "{", ""},
        {"no outbounds", R"({"inbounds":[]})", ""},
        {"empty outbounds", R"({"outbounds":[]})", ""},
        {"neither list", R"({"outbounds":[{"settings":{}}]})", ""},
        {"empty list", R"({"outbounds":[{"settings":{"servers":[]}}]})", ""},
        {"address not text", R"({"outbounds":[{"settings":{"servers":[{"address":7}]}}]})", ""},
        {"empty address", R"({"outbounds":[{"settings":{"servers":[{"address":""}]}}]})", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(XrayConnection::hostAddrStrFromCfg(c.config).toStdString(), c.host) << c.what;
}

TEST(XrayConfig, AddressesComeBackCanonicalAndHostsFileNamesResolve) {
    EXPECT_EQ(XrayConnection::resolveHostToIp("192.0.2.1"), "192.0.2.1");
    EXPECT_EQ(XrayConnection::resolveHostToIp("2001:DB8:0:0::1"), "2001:db8::1");
    EXPECT_EQ(XrayConnection::resolveHostToIp("localhost"), "127.0.0.1");  // from /etc/hosts, IPv4 first
}

TEST(XrayConfig, AProfileWithoutAServerSendsNothing) {
    app();
    ScriptedHelper helper;
    Events seen;
    {
        XrayConnection xray(&helper);
        QObject::connect(&xray, &Connection::VPNConnection::error, [&seen](uint32_t id, P p, const vpn::ErrorEnums& e) {
            seen.add("error " + std::to_string(id) + " " + name(p) + " " + text(e));
        });
        VpnServerInformation info;
        info.xrayConfig =
            R"({"outbounds":[{"protocol":"freedom"},{"settings":{"servers":[{"address":"192.0.2.1"}]}}]})";
        xray.startConnect(info);
        ASSERT_TRUE(spinUntil([&] { return seen.has("error"); }, 20000));
        EXPECT_EQ(xray.getCurrentState(), vpn::ConnectionState::Disconnected);
    }
    EXPECT_EQ(seen.all(), std::vector<std::string>{"error 0 XRay 4/XrayError/PARSER_CONFIG_XRAY_ERROR"});
    EXPECT_TRUE(helper.events.all().empty()) << helper.events.joined();
}

}  // namespace
