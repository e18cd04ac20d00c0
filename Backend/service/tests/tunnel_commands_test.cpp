// The tunnel commands' answers and logs for protocols without a runner, and
// the OpenVPN profile's rewrite and check. Nothing here starts a tool.
#include <gtest/gtest.h>

#include "commands/process_command.h"
#include "common/ipc/archive_text.h"
#include "log_capture_fixture.h"
#include "protocols/ovpn/ovpn_profile.h"
#include "protocols/tool_launch.h"
#include "protocols/xray/xray_connection.h"

using namespace ServiceCommunication;
using C = HelperCommand;
using P = protocol::VpnProtocolType;

namespace {

class TunnelCommands : public LogCaptureTest {
protected:
    template <class Record>
    CmdAnswer call(C command, const Record& record) {
        return ProcessCommand::processCommand(static_cast<uint32_t>(command), toArchiveText(record));
    }
    bool logged(const std::string& text) {
        for (const auto& line : lines())
            if (line.text == text) return true;
        return false;
    }
    bool assertionLogged(const std::string& text) {
        for (const auto& line : lines())
            if (line.text.find("Assertion failed at: " + text) != std::string::npos) return true;
        return false;
    }
    static std::string text(const CmdAnswer& answer) { return toArchiveText(answer); }
};

TEST_F(TunnelCommands, ProtocolsWithoutARunnerAnswerZeroAndLogTheAssertion) {
    const std::string zero = toArchiveText(CmdAnswer{});
    CmdAnswer clearedZero{};
    clearedZero.executed = 1;
    struct Case {
        C command;
        P protocol;
        std::string assertion;
        std::string answer;
    };
    const Case cases[] = {
        {C::GET_CMD_STATUS, P::IKEv2, "asdasd", zero},
        {C::GET_CMD_STATUS, P::Auto, "Unknown protokol: Auto", zero},
        {C::GET_CMD_STATUS, static_cast<P>(12), "Unknown protokol: ", zero},
        {C::TASK_KILL, P::XorOpenVpnUdp, "Did not kill processes for type: 4", zero},
        {C::TASK_KILL, P::IKEv2, "VpnProtocolType::IKEv2", zero},
        {C::CLEAR_CMDS, P::Undefined, "Did not kill processes for type: 0", text(clearedZero)},
    };
    for (const Case& c : cases) {
        lines().clear();
        CmdAnswer answer;
        if (c.command == C::GET_CMD_STATUS) answer = call(c.command, CmdGetStatus{5, c.protocol});
        else if (c.command == C::TASK_KILL) answer = call(c.command, CmdTaskKill{5, c.protocol, "a", "b"});
        else answer = call(c.command, CmdClearCmds{5, c.protocol});
        EXPECT_EQ(text(answer), c.answer) << static_cast<int>(c.command);
        EXPECT_TRUE(assertionLogged(c.assertion)) << c.assertion;
    }
}

TEST_F(TunnelCommands, ClearingIKEv2AnswersExecutedWithoutAnotherLine) {
    const CmdAnswer answer = call(C::CLEAR_CMDS, CmdClearCmds{3, P::IKEv2});
    EXPECT_EQ(answer.executed, 1);
    ASSERT_FALSE(lines().empty());
    EXPECT_EQ(lines().back().text, "protocol: 8");
}

TEST_F(TunnelCommands, StopCommandsWithoutWorkAnswerZero) {
    CmdStartOpenVPN profile;
    profile.configText = "client";
    const std::string zero = toArchiveText(CmdAnswer{});
    EXPECT_EQ(text(call(C::STOP_OPENVPN, profile)), zero);
    EXPECT_TRUE(logged("Start stopping OpenVPN..."));
    for (C command : {C::STOP_XRAY, C::STOP_SHADOWSOCKS, C::STOP_XRAY_WINTUN_TUNNEL, C::START_ADD_ROUTES_WINTUN_TUNNEL})
        EXPECT_EQ(text(ProcessCommand::processCommand(static_cast<uint32_t>(command), "garbage")), zero);
    EXPECT_EQ(text(ProcessCommand::processCommand(static_cast<uint32_t>(C::STOP_WINTUN_TUNNEL), "")), zero);
    EXPECT_TRUE(assertionLogged("stopWinTun"));
    // START_WINTUN_TUNNEL reads its record and starts nothing.
    EXPECT_EQ(text(call(C::START_WINTUN_TUNNEL, CmdStartWintunTunnel{})), zero);
}

TEST(OvpnProfile, RewritesTheClientsLines) {
    struct Case {
        std::string in;
        QString out;
    };
    const Case cases[] = {
        {"up %1\ndown %2\n", "up \"'/R/update_conf_dns'\" \ndown \"'/R/update_conf_dns'\" \n"},
        {"up %1\n", "up %1\n"},
        {"verb 0\nverb 3\n", "verb 1\nverb 3\n"},
        {"compress lzo\ncompress lz4\n", "comp-lzo\ncompress lz4\n"},
        {"# \xd0\x9a\xd0\xb8\n", "# ??\n"},
        {"# caf\xc3\xa9\n", QString("# caf") + QChar(0xFFFD) + "\n"},
        {std::string("remote a\0plugin x", 17), "remote a"},
    };
    for (const Case& c : cases) EXPECT_EQ(ovpn_profile::rewrite("/R", c.in).text.toStdString(), c.out.toStdString());
    EXPECT_TRUE(ovpn_profile::rewrite("/R", "up %1\ndown %2").scriptUsed);
}

TEST(OvpnProfile, SplitsWordsAsOpenvpnDoes) {
    using ovpn_profile::words;
    EXPECT_EQ(words("  remote  host 1194 # note"), (QStringList{"remote", "host", "1194"}));
    EXPECT_EQ(words("up \"'/a b/s'\" "), (QStringList{"up", "'/a b/s'"}));
    EXPECT_EQ(words("pl\\ugin x"), (QStringList{"plugin", "x"}));
    EXPECT_EQ(words("\"up\" 'x y'"), (QStringList{"up", "x y"}));
    EXPECT_EQ(words(";up x"), QStringList{});
    EXPECT_EQ(words("a\\ b c#d"), (QStringList{"a b", "c#d"}));
}

TEST(OvpnProfile, RefusesWhatWouldRunOrLoadAnything) {
    const QString script = "/R/update_conf_dns";
    const QString shipped = "up \"'/R/update_conf_dns'\" \ndown \"'/R/update_conf_dns'\" \n";
    const char* refused[] = {
        "route-up /bin/sh", "--plugin x.so", "tls-verify v", "learn-address a", "client-connect c",
        "auth-user-pass-verify a via-env", "ipchange i", "iproute /tmp/ip", "engine dynamic", "providers legacy",
        "pkcs11-providers /tmp/p.so", "config /tmp/other.ovpn", "daemon", "log /etc/passwd", "writepid /etc/x",
        "up /bin/sh", "down \"'/R/update_conf_dns' x\"", "UP /bin/sh", "setenv LD_PRELOAD /tmp/e.so",
        "setenv BASH_ENV /tmp/e", "setenv PATH /tmp", "<connection>\nremote a\nroute-up x\n</connection>",
        "<ca>\n-----\n</ca >\n</ca>\nplugin x"};
    for (const char* line : refused)
        EXPECT_TRUE(ovpn_profile::refusal(shipped + line, script)) << line;
    const char* accepted[] = {"client\nremote a 1194\nscript-security 2", "setenv opt block-outside-dns",
                              "setenv CLIENT_NAME x", "# plugin x\n; route-up y", "<ca>\nplugin\n</ca>\nverb 3",
                              "auth-user-pass"};
    for (const char* line : accepted)
        EXPECT_FALSE(ovpn_profile::refusal(shipped + line, script)) << line;
    EXPECT_TRUE(ovpn_profile::refusal(QString("# ") + QString(300, 'a'), script));
    EXPECT_TRUE(ovpn_profile::refusal("up \"'/R/update_conf_dns'\"", QString()));

    EXPECT_TRUE(ovpn_profile::refusal(std::vector<std::string>{"--management", "127.0.0.1", "1", "--up", script.toStdString()}));
    EXPECT_TRUE(ovpn_profile::refusal(std::vector<std::string>{"--setenv", "LD_PRELOAD", "x"}));
    EXPECT_FALSE(ovpn_profile::refusal(std::vector<std::string>{"--management", "127.0.0.1", "17505", "--management-hold"}));
}

TEST(ToolLaunch, ToolsArePlainNamesInAnAbsoluteFolder) {
    EXPECT_EQ(tool_launch::toolPath("/A/Resources", "openvpn"), "/A/Resources/openvpn");
    for (auto [dir, name] : std::vector<std::pair<std::string, std::string>>{
             {"/A", "../x"}, {"/A", "a/b"}, {"/A", ".."}, {"/A", ""}, {"A", "openvpn"}, {"", "openvpn"}, {"/A\n", "x"}})
        EXPECT_EQ(tool_launch::toolPath(dir, name), "") << dir << " " << name;
}

TEST(XrayConfig, RefusesLogFilesAndWhatIsNotJson) {
    using protocol::XrayConnection;
    EXPECT_FALSE(XrayConnection::configRefusal(R"({"log":{"loglevel":"warning","access":"none"},"inbounds":[]})"));
    EXPECT_FALSE(XrayConnection::configRefusal(R"({"outbounds":[]})"));
    EXPECT_TRUE(XrayConnection::configRefusal(R"({"log":{"access":"/etc/cron.d/x"}})"));
    EXPECT_TRUE(XrayConnection::configRefusal(R"({"log":{"error":"/root/x"}})"));
    EXPECT_TRUE(XrayConnection::configRefusal(R"({"outbounds":[})"));
    EXPECT_TRUE(XrayConnection::configRefusal("[]"));
}

}  // namespace
