// The Shadowsocks connection against a scripted link: its start sends
// nothing and its bridge start fails, as the link is built.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "engine_support.h"
#include "protocols/shadowsocks/shadowsocks_client_connection.h"

using namespace engine_test;

namespace {

QString profile(const QString& address) {
    return QString(R"({"outbounds":[{"protocol":"shadowsocks","settings":{"servers":{},"vnext":[{"address":"%1"}]}}]})")
        .arg(address);
}

TEST(ShadowSocksConnection, OutcomeTable) {
    app();
    qputenv("KESTRAVA_TEST_SHADOWSOCKS_LIMIT_MS", "500");
    struct Case {
        const char* what;
        QString address;
        bool link;
        const char* log;  // the client's output the daemon reports
        const char* outcome;
    };
    const Case cases[] = {
        {"host name", "ss.example.net", true, "",
         "error 0 Shadowsocks 2/ShadowSocksError/PARSER_CONFIG_SHADOWSOCKS_ERROR"},
        {"never ready", "192.0.2.9", true, "loading", "error 0 Shadowsocks 3/ShadowSocksError/NO_SHADOWSOCKS_SOCKET"},
        {"ready, bridge start fails", "192.0.2.9", true, "... shadowsocks tun device utun3 ...",
         "error 0 Shadowsocks 2/ShadowSocksError/PARSER_CONFIG_SHADOWSOCKS_ERROR"},
        {"ready is case-sensitive", "192.0.2.9", true, "MODE TCP_AND_UDP",
         "error 0 Shadowsocks 3/ShadowSocksError/NO_SHADOWSOCKS_SOCKET"},
        {"no link", "192.0.2.9", false, "", "error 0 Shadowsocks 1/ShadowSocksError/EXE_VERIFY_SHADOWSOCKS_ERROR"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedHelper helper;
        const std::string log = c.log;
        helper.onCommand = [log](C, const std::string&, SC::CmdAnswer& answer) {
            answer.log = log;
            return true;
        };
        Events seen;
        {
            Connection::ShadowSocksConnection ss(nullptr, c.link ? &helper : nullptr);
            QObject::connect(&ss, &Connection::VPNConnection::error,
                             [&seen](uint32_t id, P p, const vpn::ErrorEnums& e) {
                                 seen.add("error " + std::to_string(id) + " " + name(p) + " " + text(e));
                             });
            QObject::connect(&ss, &Connection::VPNConnection::connected,
                             [&seen](uint32_t, P) { seen.add("connected"); });
            VpnServerInformation info;
            info.shadowsocksConfig = profile(c.address);
            info.tunMode = true;
            ss.startConnect(info);
            ASSERT_TRUE(spinUntil([&] { return !seen.all().empty(); }, 20000));
            EXPECT_TRUE(ss.wait(20000));
            EXPECT_EQ(ss.getCurrentState(), vpn::ConnectionState::Disconnected);
        }
        EXPECT_EQ(seen.all(), std::vector<std::string>{c.outcome});
        // The start and the bridge start send nothing: only status polls reach the daemon.
        for (const auto& e : helper.events.all()) EXPECT_EQ(e.rfind("GET_CMD_STATUS", 0), 0u) << e;
    }
    qunsetenv("KESTRAVA_TEST_SHADOWSOCKS_LIMIT_MS");
}

TEST(ShadowSocksConnection, WithoutTunModeNothingHappens) {
    app();
    ScriptedHelper helper;
    Events seen;
    {
        Connection::ShadowSocksConnection ss(nullptr, &helper);
        QObject::connect(&ss, &Connection::VPNConnection::error,
                         [&seen](uint32_t, P, const vpn::ErrorEnums&) { seen.add("error"); });
        VpnServerInformation info;
        info.shadowsocksConfig = profile("192.0.2.9");
        ss.startConnect(info);
        EXPECT_TRUE(ss.wait(20000));
        spin(50);
    }
    EXPECT_TRUE(seen.all().empty());
    EXPECT_TRUE(helper.events.all().empty());
}

}  // namespace
