// The tunnel commands' answers and logs for protocols without a runner, and
// the OpenVPN profile's rewrite and check. Nothing here starts a tool.
#include <gtest/gtest.h>

#include "commands/process_command.h"
#include "common/ipc/archive_text.h"
#include "log_capture_fixture.h"
#include "ovpn_reader.h"
#include "protocols/ovpn/ovpn_policy.h"
#include "protocols/ovpn/ovpn_profile.h"
#include "protocols/tool_launch.h"
#include "protocols/xray/xray_service_connection.h"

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
        if (c.command == C::GET_CMD_STATUS)
            answer = call(c.command, CmdGetStatus{5, c.protocol});
        else if (c.command == C::TASK_KILL)
            answer = call(c.command, CmdTaskKill{5, c.protocol, "a", "b"});
        else
            answer = call(c.command, CmdClearCmds{5, c.protocol});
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

// Outside a request from a peer no user is known to read named files as.
TEST_F(TunnelCommands, NamedFilesWithoutAKnownSenderAreRefused) {
    CmdStartOpenVPN request;
    request.resourcesDir = "/R";
    request.executableName = "openvpn";
    request.configText = "client\nca /etc/hostname\n";
    const CmdAnswer answer = call(C::START_OPENVPN, request);
    EXPECT_EQ(answer.executed, 0);
    EXPECT_NE(answer.error.find("no requesting user"), std::string::npos) << answer.error;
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

// Each case was checked against openvpn 2.6 itself.
TEST(OvpnReader, SplitsLinesAsOpenvpnDoes) {
    using Words = std::vector<std::string>;
    struct Case {
        std::string line;
        Words words;
    };
    const Case cases[] = {
        {"  remote  host 1194 # note", {"remote", "host", "1194"}},
        {"up \"'/a b/s'\" ", {"up", "'/a b/s'"}},
        {"pl\\ugin x", {}},  // a backslash before a letter: openvpn drops the line
        {"reneg-sec 26#x", {"reneg-sec", "26#x"}},
        {"\\#reneg-sec 13", {}},
        {";up x", {}},
        {"reneg-sec 25 ;x", {"reneg-sec", "25"}},
        {"\"mute\" '29'", {"mute", "29"}},
        {"mute\\ 30", {"mute 30"}},
        {"mute \\\"31", {"mute", "\"31"}},
        {"mute '3\\2'", {"mute", "3\\2"}},
        {"mute \"3\\\"3\"", {"mute", "3\"3"}},
        {"mute\v28\r", {"mute", "28"}},
        {"a \"\" b", {"a", "", "b"}},
    };
    for (const Case& c : cases) {
        Words words;
        std::string error;
        const bool read = ovpn_reader::splitLine(c.line, words, error);
        if (c.line.find("\\u") != std::string::npos) {
            EXPECT_FALSE(read) << c.line;
            continue;
        }
        EXPECT_TRUE(read) << c.line << ": " << error;
        EXPECT_EQ(words, c.words) << c.line;
    }
    for (const std::string bad :
         {"verb \"4", "verb '4", "mute \"3\\3\"", "verb 4\\x", "a b c d e f g h i j k l m n o p q"}) {
        Words words;
        std::string error;
        EXPECT_FALSE(ovpn_reader::splitLine(bad, words, error)) << bad;
        EXPECT_FALSE(error.empty());
    }
    // What the daemon writes reads back as the same words.
    for (const std::string word : {"plain", "", "a b", "x\"y\\z", "#c", ";c", "<ca>", "'q'", "--x"}) {
        Words words;
        std::string error;
        ASSERT_TRUE(ovpn_reader::splitLine("n " + ovpn_reader::quoted(word), words, error)) << word;
        EXPECT_EQ(words, (Words{"n", word}));
    }
}

TEST(OvpnReader, TakesABlockOnlyWhereOpenvpnDoes) {
    struct Case {
        const char* profile;
        std::string shape;  // each directive: its words, "[body]" for a block
    };
    const Case cases[] = {
        {"<dh> # c\nnone\n</dh>\nverb 4\n", "dh[none\n] | verb 4"},
        {"\"<ca>\"\nX\n</ca>\n", "ca[X\n]"},
        {"--<ca>\nX\n</ca>\n--verb 3\n", "ca[X\n] | verb 3"},
        {"<dh>\nxx\n   </dh>verb 3\nverb 2\n", "dh[xx\n] | verb 2"},
        {"<dh>\nxx\n</dh \nverb 3\n</dh>\n", "dh[xx\n</dh \nverb 3\n]"},
        {"ignore-unknown-option <x>\n<x> y\nup z\n", "ignore-unknown-option <x> | <x> y | up z"},
        {"<ca> x\nup z\n", "<ca> x | up z"},
        {"verb 2\r\n<dh>\r\nxx\r\n</dh>\r\n", "verb 2 | dh[xx\r\n]"},
        {"<connection>\nremote a 1194 # c\n; x\n</connection>\n", "connection[remote a 1194\n]"},
        {"client", "client"},
    };
    for (const Case& c : cases) {
        const ovpn_reader::Read read = ovpn_reader::readProfile(c.profile);
        ASSERT_EQ(read.error, "") << c.profile;
        std::string shape;
        for (const auto& d : read.directives) {
            std::string one;
            for (const auto& w : d.words) one += (one.empty() ? "" : " ") + w;
            if (d.isInline) {
                one += "[";
                if (d.words[0] == "connection")
                    for (const auto& inner : d.block) one += ovpn_reader::lineOf(inner.words) + "\n";
                else
                    one += d.body;
                one += "]";
            }
            shape += (shape.empty() ? "" : " | ") + one;
        }
        EXPECT_EQ(shape, c.shape) << c.profile;
    }
    for (const std::string& bad :
         std::vector<std::string>{"<dh>\nxx\n", "<connection>\n<ca>\nx\n</ca>\n</connection>\n", "verb 3\nx\\y\n",
                                  "# " + std::string(253, 'a') + "\n", std::string("verb 3\0x\n", 9)}) {
        EXPECT_NE(ovpn_reader::readProfile(bad).error, "") << bad;
    }
    EXPECT_EQ(ovpn_reader::readProfile("# " + std::string(252, 'a') + "\n").error, "");
    EXPECT_NE(ovpn_reader::readArguments({"--management", "127.0.0.1", "1", "x"}).directives.size(), 0u);
    EXPECT_NE(ovpn_reader::readArguments({"management", "127.0.0.1"}).error, "");
}

// The seconds openvpn 2.6 gives each entry: a UDP one its server-poll-timeout
// or the hand-window, whichever ends first; a TCP one both; <connection>
// blocks in place of the remote lines, each with the options read before it.
TEST(OvpnReader, GivesEachEntryOpenvpnsTime) {
    const struct {
        const char* profile;
        std::vector<int> seconds;
    } cases[] = {
        {"client\n", {60}},
        {"client\nremote a\nremote b\n", {60, 60}},
        {"client\nproto tcp\nremote a\nremote b 1194 udp\n", {180, 60}},
        {"client\nserver-poll-timeout 4\nremote a\nremote b 1194 tcp-client\n", {4, 64}},
        {"client\nconnect-timeout 10\nhand-window 30\nremote a 1194 tcp\n", {40}},
        {"client\nserver-poll-timeout x\nremote a\n", {60}},
        {"client\nremote z\n<connection>\nremote a 1195\nproto tcp\n</connection>\n"
         "<connection>\nremote b 1194 udp\nserver-poll-timeout 5\n</connection>\n",
         {180, 5}},
        {"client\nserver-poll-timeout 7\n<connection>\nremote a 1195 tcp\n</connection>\nserver-poll-timeout 3\n"
         "<connection>\nremote b\n</connection>\n",
         {67, 3}},
    };
    for (const auto& c : cases) {
        const ovpn_reader::Read read = ovpn_reader::readProfile(c.profile);
        ASSERT_EQ(read.error, "") << c.profile;
        EXPECT_EQ(ovpn_reader::entrySeconds(read.directives), c.seconds) << c.profile;
    }
}

namespace {

// The check's verdict on a profile (after the client's up and down lines)
// and request options: empty when accepted, else the refusal.
std::string verdict(const std::string& profile, const std::vector<std::string>& arguments = {},
                    const std::string& credentials = {}) {
    const std::string script = "'/R/update_conf_dns'";
    const ovpn_reader::Read read = ovpn_reader::readProfile("up \"" + script + "\" \ndown \"" + script + "\" \n" +
                                                            profile);
    if (!read.error.empty()) return read.error;
    const ovpn_reader::Read args = ovpn_reader::readArguments(arguments);
    if (!args.error.empty()) return args.error;
    return ovpn_policy::check(read.directives, args.directives, script, credentials).refusal;
}

}  // namespace

TEST(OvpnPolicy, RefusesWhatAClientProfileDoesNotNeed) {
    struct Case {
        std::string profile;
        std::vector<std::string> arguments;
        std::string refusal;  // part of the answer's error
    };
    const Case cases[] = {
        {"ignore-unknown-option <x>\n<x> y\n", {}, "\"ignore-unknown-option\" covers \"<x>\""},
        // The line that makes it unsafe is named, not the first one refused.
        {"ignore-unknown-option <x>\n<x> y\nscript-security 2\nup /bin/id\n",
         {},
         "\"up\" may only name the shipped script: any other would run as root"},
        {"<x> y\n", {}, "\"<x>\" is not allowed"},
        {"route-up /bin/sh\n", {}, "\"route-up\""},
        {"pl\\ugin x\n", {}, "backslash"},
        {"\"plugin\" x\n", {}, "\"plugin\""},
        {"--plugin x\n", {}, "\"plugin\""},
        {"UP /bin/sh\n", {}, "\"UP\""},
        {"up /bin/sh\n", {}, "\"up\" may only name the shipped script"},
        {"setenv opt up /bin/sh\n", {}, "\"up\" is not allowed through \"setenv opt\""},
        {"setenv opt script-security 3\n", {}, "\"script-security\" is not allowed through"},
        {"setenv LD_PRELOAD /tmp/e.so\n", {}, "may not set LD_PRELOAD"},
        {"setenv PATH /tmp\n", {}, "may not set PATH"},
        {"<connection>\nremote a\nroute-up x\n</connection>\n", {}, "\"route-up\""},
        {"<connection>\nremote a\nverb 9\n</connection>\n", {}, "\"verb\" is not allowed in a <connection> block"},
        {"<ca>\n-----\n</ca >\n</ca>\nplugin x\n", {}, "\"plugin\""},
        {"<up>\n/bin/sh\n</up>\n", {}, "<up> is not allowed as a block"},
        {"replay-persist /tmp/r\n", {}, "\"replay-persist\" is not allowed: it would have root write a file"},
        {"management /tmp/m unix\n", {}, "\"management\" must listen on a loopback port"},
        {"management 0.0.0.0 7505\n", {}, "loopback"},
        {"management 127.0.0.1 7505 /u/password\n", {}, ""},  // read as the user, like every named file
        {"<connection>\nsocks-proxy s 1080 /u/socks\n</connection>\n", {}, "may not name a file in a <connection>"},
        {"ca ca.pem\n", {}, "absolute path"},
        {"crl-verify /etc dir\n", {}, "folder"},
        {"dev ../../x\n", {}, "tunnel device"},
        {"dev a/b\ndev-type tun\n", {}, "tunnel device"},
        {"dev \"vpn office\"\ndev-type tun\n", {}, "tunnel device"},
        {"dev vpn:1\ndev-type tun\n", {}, "tunnel device"},
        {"dev -x\ndev-type tun\n", {}, "tunnel device"},
        {"dev ..\ndev-type tun\n", {}, "tunnel device"},
        {"dev abcdefghijklmnop\ndev-type tun\n", {}, "tunnel device"},
        {"dev vpn-office\ndev-type tun\n", {}, ""},
        {"dev vpn.office\ndev-type tun\n", {}, ""},
        {"config /tmp/other.ovpn\n", {}, "\"config\""},
        {"verify-x509-name \"caf\xc3\xa9\"\n", {}, "characters"},
        {"client\n", {"--up", "/bin/sh"}, "\"up\" may only name the shipped script"},
        {"client\n", {"--script-security", "2"}, "\"script-security\" is not allowed here"},
        {"client\n", {"--management", "/tmp/s", "unix"}, "loopback"},
        {"client\n", {"--route-up", "/bin/sh"}, "\"route-up\""},
        {"client\n", {"route-up"}, "no --option"},
        {"client\ndev tun\n", {"--dev-type", "tap"}, "TAP device"},
        {"client\n", {}, ""},
    };
    for (const Case& c : cases) {
        const std::string why = verdict(c.profile, c.arguments);
        if (c.refusal.empty())
            EXPECT_EQ(why, "") << c.profile;
        else
            EXPECT_NE(why.find(c.refusal), std::string::npos) << c.profile << " -> " << why;
    }
    EXPECT_NE(verdict("", {}, "relative/creds").find("absolute"), std::string::npos);
    std::string many;
    for (int i = 0; i < 17; ++i) many += "ca /c" + std::to_string(i) + "\n";
    EXPECT_NE(verdict(many).find("more files"), std::string::npos);
    // Without the shipped script an up line is refused whatever it names.
    const ovpn_reader::Read up = ovpn_reader::readProfile("up \"'/R/update_conf_dns'\"\n");
    EXPECT_NE(ovpn_policy::check(up.directives, {}, "", "").refusal, "");
    EXPECT_NE(ovpn_policy::check(up.directives, {}, "'/R/x' /bin/sh -c 'id'", "").refusal, "");
}

TEST(OvpnPolicy, KeepsWhatProvidersShip) {
    const std::string provider = R"(# provider profile
client
dev tun
proto udp
remote vpn1.example.net 1194
remote vpn2.example.net 443 tcp
remote-random
resolv-retry infinite
nobind
persist-key
persist-tun
remote-cert-tls server
verify-x509-name "C=XX, O=Example, CN=server" subject
cipher AES-256-GCM
data-ciphers AES-256-GCM:AES-128-GCM:CHACHA20-POLY1305
auth SHA512
comp-lzo no
verb 3
mute 20
reneg-sec 0
keepalive 10 60
redirect-gateway def1 bypass-dhcp
dhcp-option DNS 10.8.0.1
route 10.9.0.0 255.255.0.0 vpn_gateway
tun-mtu 1500
mssfix 1450
fragment 1300
pull
tls-client
auth-user-pass
auth-nocache
key-direction 1
setenv opt block-outside-dns
ignore-unknown-option block-outside-dns register-dns
block-outside-dns
setenv CLIENT_CERT 0
setenv UV_PLATFORM mac
script-security 2
<connection>
remote vpn3.example.net 1194 udp
nobind
</connection>
<ca>
-----BEGIN CERTIFICATE-----
MIIB
-----END CERTIFICATE-----
</ca>
<tls-auth>
-----BEGIN OpenVPN Static key V1-----
00112233
-----END OpenVPN Static key V1-----
</tls-auth>
)";
    std::string crlf;
    for (char c : provider) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    const std::string byPath =
        "client\ndev tun\nremote vpn.example.net 1194 udp\nca /Users/u/vpn/ca.crt\n"
        "cert /Users/u/vpn/client.crt\nkey /Users/u/vpn/client.key\ntls-crypt /Users/u/vpn/tc.key\n"
        "auth-user-pass /Users/u/vpn/pass.txt\ncrl-verify /Users/u/vpn/crl.pem\n";
    const std::string accessServer = R"(setenv FORWARD_COMPATIBLE 1
client
server-poll-timeout 4
nobind
remote vpn.example.net 1194 udp
remote vpn.example.net 443 tcp
dev tun
dev-type tun
remote-cert-tls server
tls-version-min 1.2
reneg-sec 604800
tun-mtu 1420
auth-user-pass
static-challenge "Enter your one-time code" 1
verb 3
push-peer-info
setenv UV_IPV6 yes
setenv IV_GUI_VER "Kestrava 1.0"
<ca>
-----BEGIN CERTIFICATE-----
MIIB
-----END CERTIFICATE-----
</ca>
<tls-crypt-v2>
-----BEGIN OpenVPN tls-crypt-v2 client key-----
AAAA
-----END OpenVPN tls-crypt-v2 client key-----
</tls-crypt-v2>
)";
    const std::string connections =
        "client\ndev tun\n<connection>\nremote a.example.net 1194 udp\nexplicit-exit-notify 2\n"
        "</connection>\n<connection>\nremote b.example.net 443 tcp-client\n"
        "http-proxy proxy.example.net 3128 auto\nconnect-timeout 10\n</connection>\n"
        "http-proxy-option AGENT \"Mozilla/5.0\"\npeer-fingerprint AB:CD\n";
    for (const std::string& p : {provider, crlf, byPath, accessServer, connections}) {
        EXPECT_EQ(verdict(p, {"--management", "127.0.0.1", "17505", "--management-query-passwords", "--management-hold",
                              "--verb", "3"}),
                  "")
            << p;
    }
}

// Each line as openvpn 2.6 takes it outside Windows: kept, left out of what
// openvpn is given (with a line for the log) where it would only have openvpn
// give up root or where openvpn ignores or skips it, refused with openvpn's
// reason where openvpn refuses it.
TEST(OvpnPolicy, EachLineIsTakenAsOpenvpnTakesItHere) {
    enum Verdict { Kept, LeftOut, Refused };
    struct Row {
        std::string lines;  // the last one is the line looked at
        Verdict verdict;
        std::string why;  // part of the log line or of the refusal
    };
    const std::string root = "give up root after the start";
    const std::string windows = "on this system: it is for Windows only";
    const std::string own = "keeps openvpn's output itself, and root writes no file a profile names";
    const std::string output = "keeps openvpn's output itself and reads it as openvpn writes it";
    const std::string background = "go to the background, out of reach of the daemon that runs and stops it";
    const std::string tap =
        "asks for a TAP device (\"dev tap\" or \"dev-type tap\"); this system connects through "
        "TUN devices only: ask the server's administrator for a TUN profile";
    const Row rows[] = {
        {"persist-key", Kept, ""},
        {"persist-tun", Kept, ""},
        {"mute-replay-warnings", Kept, ""},
        {"ns-cert-type server", Kept, ""},
        {"remote-cert-tls server", Kept, ""},
        {"verify-x509-name server name", Kept, ""},
        {"auth-nocache", Kept, ""},
        {"explicit-exit-notify 2", Kept, ""},
        {"resolv-retry infinite", Kept, ""},
        {"nobind", Kept, ""},
        {"key-direction 1", Kept, ""},
        {"compress lz4-v2", Kept, ""},
        {"comp-lzo no", Kept, ""},
        {"cipher AES-256-CBC", Kept, ""},
        {"data-ciphers AES-256-GCM:AES-128-GCM", Kept, ""},
        {"ncp-ciphers AES-256-GCM", Kept, ""},
        {"tls-version-min 1.2 or-highest", Kept, ""},
        {"tls-cipher TLS-ECDHE-ECDSA-WITH-AES-128-GCM-SHA256", Kept, ""},
        {"reneg-sec 0", Kept, ""},
        {"sndbuf 393216", Kept, ""},
        {"rcvbuf 393216", Kept, ""},
        {"pull-filter ignore route", Kept, ""},
        {"auth-user-pass", Kept, ""},
        {"ignore-unknown-option block-outside-dns register-dns", Kept, ""},
        {"setenv opt tls-version-min 1.2", Kept, ""},
        {"socket-flags TCP_NODELAY", Kept, ""},
        {"auth-user-pass\nauth-token-user amRvZQ==", Kept, ""},
        {"auth-user-pass\nauth-token SESS_ID_secret-token", Kept, ""},
        {"auth-retry interact", Kept, ""},
        {"suppress-timestamps", Kept, ""},
        // OpenSSL's own providers, by name; a path or any other module is code loaded as root.
        {"providers legacy default", Kept, ""},
        {"providers base legacy null", Kept, ""},
        {"setenv opt providers legacy default", Kept, ""},
        {"providers legacy /tmp/x.so", Refused, "\"providers\" is not allowed with \"/tmp/x.so\": it names a file"},
        {"providers ../../../tmp/x", Refused, "with \"../../../tmp/x\": it names a file"},
        {"setenv opt providers /tmp/x.so", Refused, "it names a file"},
        {"providers tpm2", Refused, "may load only OpenSSL's own providers (default, legacy, base, null)"},
        {"providers Legacy", Refused, "may load only OpenSSL's own providers"},
        {"providers legacy.so", Refused, "may load only OpenSSL's own providers"},
        {"providers fips", Refused, "\"providers\" is not allowed with \"fips\": OpenSSL here ships no FIPS module"},
        {"providers", Refused, "\"providers\" has 0 arguments"},
        {"<connection>\nremote a\nproviders legacy\n</connection>", Refused,
         "\"providers\" is not allowed in a <connection> block"},
        {"user nobody", LeftOut, root},
        {"group nogroup", LeftOut, root},
        {"group nobody", LeftOut, root},
        {"chroot /var/empty", LeftOut, root},
        {"setenv opt user nobody", LeftOut, root},
        {"route-method exe", LeftOut, "Windows only"},
        {"tun-ipv6", LeftOut, "ignores"},
        {"max-routes 100", LeftOut, "ignores"},
        {"http-proxy-retry", LeftOut, "ignores"},
        {"setenv opt block-outside-dns", LeftOut, "skips it through \"setenv opt\""},
        {"ignore-unknown-option block-outside-dns register-dns\nregister-dns", LeftOut, "skips it after"},
        {"ignore-unknown-option keysize\nkeysize 256", LeftOut, "skips it after"},
        {"log openvpn.log", LeftOut, own},
        {"log-append /var/log/openvpn.log", LeftOut, own},
        {"writepid /var/run/openvpn.pid", LeftOut, own},
        {"status /var/log/openvpn-status.log", LeftOut, own},
        {"status openvpn-status.log 10", LeftOut, own},
        {"status-version 2", LeftOut, own},
        {"syslog", LeftOut, output},
        {"syslog openvpn-client", LeftOut, output},
        {"machine-readable-output", LeftOut, output},
        {"daemon", LeftOut, background},
        {"daemon openvpn-client", LeftOut, background},
        {"setenv opt daemon", LeftOut, background},
        {"register-dns", Refused, windows},
        {"block-outside-dns", Refused, windows},
        {"ip-win32 dynamic", Refused, windows},
        {"dhcp-renew", Refused, windows},
        {"dhcp-release", Refused, windows},
        {"dhcp-pre-release", Refused, windows},
        {"tap-sleep 1", Refused, windows},
        {"show-net-up", Refused, windows},
        {"win-sys env", Refused, windows},
        {"windows-driver wintun", Refused, windows},
        {"allow-nonadmin", Refused, windows},
        {"pause-exit", Refused, windows},
        {"service evt", Refused, windows},
        {"keysize 256", Refused, "openvpn 2.6 no longer has it"},
        {"ncp-disable", Refused, "no longer has it"},
        {"tls-remote server", Refused, "verify-x509-name"},
        {"block-outside-dns\nignore-unknown-option block-outside-dns", Refused, windows},
        {"ignore-unknown-option block-outside-dns\n<connection>\nremote a\nblock-outside-dns\n</connection>", Refused,
         windows},
        {"<connection>\nremote a\nuser nobody\n</connection>", Refused, "not allowed in a <connection> block"},
        {"user", Refused, "has 0 arguments"},
        {"user a b", Refused, "has 2 arguments; openvpn takes 1"},
        {"route-method", Refused, "has 0 arguments"},
        {"daemon a b", Refused, "\"daemon\" has 2 arguments; openvpn takes at most 1"},
        {"status", Refused, "\"status\" has 0 arguments; openvpn takes 1 to 2"},
        {"auth-token", Refused, "\"auth-token\" has 0 arguments; openvpn takes 1"},
        {"<connection>\nremote a\nsocket-flags TCP_NODELAY\n</connection>", Refused,
         "\"socket-flags\" is not allowed in a <connection> block"},
        {"<connection>\nremote a\nauth-token-user amRvZQ==\n</connection>", Refused,
         "\"auth-token-user\" is not allowed in a <connection> block"},
        {"<connection>\nremote a\ndaemon\n</connection>", Refused, "\"daemon\" is not allowed in a <connection> block"},
        {"ignore-unknown-option plugin", Refused, "covers \"plugin\""},
        {"ignore-unknown-option plugin\nplugin /x.so", Refused, "\"plugin\" is not allowed: it would load code"},
        {"setenv opt plugin /x.so", Refused, "\"plugin\" is not allowed: it would load code"},
        // openvpn here runs on a utun device: a TAP profile is refused before any other line.
        {"dev tap", Refused, tap},
        {"dev tap0", Refused, tap},
        {"dev-type tap", Refused, tap},
        {"dev tun\ndev-type tap", Refused, tap},
        {"dev mydev\ndev-type tap", Refused, tap},
        {"dev tun\nsetenv opt dev-type tap", Refused, tap},
        {"dev tun\n<connection>\nremote a\ndev-type tap\n</connection>", Refused, tap},
        {"<connection>\nremote a\ndev tap\n</connection>\ndev tun", Refused, tap},
        {"dev tap\nplugin /x.so", Refused, tap},
        {"dev tap0\ndev-type tun", Kept, ""},
        {"dev-type tap\ndev-type tun", Kept, ""},
        {"dev tap\ndev tun", Kept, ""},
        {"dev Tap0", Kept, ""},  // openvpn compares case and all
        {"dev tun\ndev-type TAP", Kept, ""},
        {"dev mydev", Kept, ""},
    };
    for (const Row& r : rows) {
        const std::string profile = "client\n" + r.lines + "\n";
        const ovpn_reader::Read read = ovpn_reader::readProfile(profile);
        ASSERT_EQ(read.error, "") << profile;
        const ovpn_policy::Checked checked = ovpn_policy::check(read.directives, {}, "", "");
        const std::string last = r.lines.substr(r.lines.rfind('\n') + 1);
        if (r.verdict == Refused) {
            EXPECT_NE(checked.refusal.find(r.why), std::string::npos) << profile << " -> " << checked.refusal;
            continue;
        }
        ASSERT_EQ(checked.refusal, "") << profile;
        std::string error;
        const std::string config = ovpn_policy::compose(checked, "", {}, error);
        EXPECT_EQ(error, "");
        const bool written = config.find("\n" + last + "\n") != std::string::npos;
        if (r.verdict == Kept) {
            EXPECT_TRUE(written) << profile << " -> " << config;
            EXPECT_TRUE(checked.leftOut.empty()) << profile;
            // An auth-token's token is a secret: kept for openvpn, never shown.
            const bool token = last.rfind("auth-token ", 0) == 0;
            EXPECT_EQ(checked.secrets, token ? std::vector<std::string>{last.substr(11)} : std::vector<std::string>{})
                << profile;
        } else {
            EXPECT_FALSE(written) << profile << " -> " << config;
            ASSERT_EQ(checked.leftOut.size(), 1u) << profile;
            const std::string& note = checked.leftOut[0];
            EXPECT_EQ(note.rfind("line " + std::to_string(std::count(profile.begin(), profile.end(), '\n')) + ": ", 0),
                      0u)
                << note;
            EXPECT_NE(note.find(r.why), std::string::npos) << profile << " -> " << note;
        }
    }
}

// A profile is refused for the line that makes it unsafe, however many
// harmless or merely refused lines come before it; of several unsafe lines,
// the first. The reason says what the line would do.
TEST(OvpnPolicy, RefusesForTheUnsafeLineAndSaysWhy) {
    const std::string program = "is not allowed: it would run a program as root";
    const std::string code = "is not allowed: it would load code into openvpn, which runs as root";
    const struct {
        std::string profile;
        std::vector<std::string> arguments;
        std::string refusal;  // the whole of it
    } cases[] = {
        {"socket-flags TCP_NODELAY\nlog openvpn.log\ndaemon\nblock-outside-dns\nroute-up /etc/openvpn/up.sh\n",
         {},
         "directive \"route-up\" " + program},
        {"keysize 256\nfoo bar\nplugin /x.so\nroute-up /y\n", {}, "directive \"plugin\" " + code},
        {"providers fips\nproviders legacy default /x.so\n",
         {},
         "directive \"providers\" is not allowed with \"/x.so\": it names a file, which openvpn would load as code, "
         "running as root"},
        {"verb 3\n", {"--providers", "tpm2"},
         "directive \"providers\" is not allowed with \"tpm2\": openvpn runs as root and may load only OpenSSL's own "
         "providers (default, legacy, base, null)"},
        {"register-dns\n<connection>\nremote a\nlearn-address /x\n</connection>\n",
         {},
         "directive \"learn-address\" " + program},
        {"setenv opt keysize 256\nsetenv opt ipchange /x\n", {}, "directive \"ipchange\" " + program},
        {"block-outside-dns\nfoo bar\n",
         {},
         "openvpn refuses directive \"block-outside-dns\" on this system: it is for Windows only"},
        {"foo bar\n",
         {},
         "directive \"foo\" is not allowed: the service gives openvpn only the lines a client needs (remove it from "
         "the profile)"},
        {"ca relative.pem\n", {"--tls-verify", "/bin/sh"}, "directive \"tls-verify\" " + program},
        {"up /bin/sh\n", {}, "directive \"up\" may only name the shipped script: any other would run as root"},
        {"verb 3\nmanagement 0.0.0.0 7505\n",
         {},
         "directive \"management\" must listen on a loopback port (no socket file): elsewhere others could drive "
         "openvpn, which runs as root"},
        {"setenv PATH /tmp\n",
         {},
         "directive \"setenv\" may not set PATH: openvpn would run the DNS script as root with it"},
        {"config /home/u/other.ovpn\n",
         {},
         "directive \"config\" is not allowed: it would have openvpn read, as root, a file outside the profile"},
        {"replay-persist /tmp/r\n",
         {},
         "directive \"replay-persist\" is not allowed: it would have root write a file the profile names"},
        {"cd /tmp\n",
         {},
         "directive \"cd\" is not allowed: it would have openvpn, as root, work in a folder the profile names"},
        {"dev-node /dev/tun\n",
         {},
         "directive \"dev-node\" is not allowed: it would have root open a device the profile names"},
        {"tls-server\n",
         {},
         "directive \"tls-server\" is not allowed: it would have openvpn, as root, serve connections from others"},
        // Written as command-line options: still named by the first unsafe line.
        {"--syslog\n--script-security 2\n--up /etc/openvpn/up.sh\n--management /tmp/m unix\n",
         {},
         "directive \"up\" may only name the shipped script: any other would run as root"},
        {"--syslog\n--up /etc/openvpn/up.sh 10.8.0.1\n--management /tmp/m unix\n",
         {},
         "directive \"up\" has 2 arguments; openvpn takes 1"},
        {"--syslog\n--up \"/etc/openvpn/\xc3\xbcp.sh\"\n--management /tmp/m unix\n",
         {},
         "directive \"up\" holds characters a profile has no use for"},
    };
    for (const auto& c : cases) {
        const ovpn_reader::Read read = ovpn_reader::readProfile("client\n" + c.profile);
        ASSERT_EQ(read.error, "") << c.profile;
        const ovpn_reader::Read args = ovpn_reader::readArguments(c.arguments);
        ASSERT_EQ(args.error, "");
        const ovpn_policy::Checked checked = ovpn_policy::check(read.directives, args.directives, "", "");
        EXPECT_EQ(checked.refusal, c.refusal) << c.profile;
        EXPECT_TRUE(checked.profile.empty() && checked.arguments.empty()) << c.profile;
    }
}

// A file line that a block of the same option further down replaces is
// never read, nor named to root: openvpn takes the block. A file line after
// the block is the one openvpn takes, and is checked as any.
TEST(OvpnPolicy, AFileLineThatALaterBlockReplacesIsNotRead) {
    const struct {
        std::string profile;
        std::vector<std::string> files;  // what root would read
        std::string config;              // what openvpn gets, past "client"
        std::string refusal = {};
    } cases[] = {
        {"ca ca.crt\nverb 3\n<ca>\nCA\n</ca>\n", {}, "verb 3\n<ca>\nCA\n</ca>\n"},
        {"ca /etc/shadow\n<ca>\nCA\n</ca>\n", {}, "<ca>\nCA\n</ca>\n"},
        {"tls-auth ta.key 1\n<tls-auth>\nK\n</tls-auth>\n", {}, "key-direction 1\n<tls-auth>\nK\n</tls-auth>\n"},
        {"auth-user-pass creds.txt\ncert c.pem\nkey k.pem\n<auth-user-pass>\nu\np\n</auth-user-pass>\n"
         "<cert>\nC\n</cert>\n<key>\nK\n</key>\n",
         {},
         "<auth-user-pass>\nu\np\n</auth-user-pass>\n<cert>\nC\n</cert>\n<key>\nK\n</key>\n"},
        {"<ca>\nCA\n</ca>\nca /u/ca.pem\n", {"ca /u/ca.pem"}, "<ca>\nCA\n</ca>\n<ca>\nFILE\n</ca>\n"},
        {"<ca>\nCA\n</ca>\nca ca.crt\n", {}, "", "absolute path"},
        {"ca /u/ca.pem\n<cert>\nC\n</cert>\n", {"ca /u/ca.pem"}, "<ca>\nFILE\n</ca>\n<cert>\nC\n</cert>\n"},
    };
    for (const auto& c : cases) {
        const ovpn_reader::Read read = ovpn_reader::readProfile("client\n" + c.profile);
        ASSERT_EQ(read.error, "") << c.profile;
        const ovpn_policy::Checked checked = ovpn_policy::check(read.directives, {}, "", "");
        if (!c.refusal.empty()) {
            EXPECT_NE(checked.refusal.find(c.refusal), std::string::npos) << c.profile << " -> " << checked.refusal;
            continue;
        }
        ASSERT_EQ(checked.refusal, "") << c.profile;
        std::vector<std::string> files;
        for (const auto& f : checked.files) files.push_back(f.directive + " " + f.path);
        EXPECT_EQ(files, c.files) << c.profile;
        std::string error;
        const std::string config = ovpn_policy::compose(
            checked, "", std::vector<std::optional<std::string>>(checked.files.size(), std::string("FILE\n")), error);
        EXPECT_EQ(error, "");
        EXPECT_EQ(config, "client\n" + c.config) << c.profile;
    }
}

TEST(OvpnPolicy, WritesWhatWasCheckedWithFilesInline) {
    const std::string script = "'/R/update_conf_dns'";
    const ovpn_reader::Read read = ovpn_reader::readProfile(
        "script-security 3\nup \"'/R/update_conf_dns'\" \ndown \"'/R/update_conf_dns'\" \n"
        "verify-x509-name \"CN=a b\" name\n<connection>\nremote a 1194\n</connection>\n"
        "ca /u/ca.pem\ntls-auth /u/ta.key 1\npkcs12 /u/id.p12\nhttp-proxy proxy 3128 /u/proxy.txt\naskpass /u/pass\n");
    const ovpn_reader::Read args = ovpn_reader::readArguments(
        {"--management", "127.0.0.1", "1", "--auth-user-pass", "/u/b"});
    const ovpn_policy::Checked checked = ovpn_policy::check(read.directives, args.directives, script, "/u/creds");
    ASSERT_EQ(checked.refusal, "");
    std::vector<std::string> paths;
    for (const auto& f : checked.files) paths.push_back(f.directive + " " + f.path);
    EXPECT_EQ(paths, (std::vector<std::string>{"ca /u/ca.pem", "tls-auth /u/ta.key", "pkcs12 /u/id.p12",
                                               "http-proxy /u/proxy.txt", "askpass /u/pass", "auth-user-pass /u/creds",
                                               "auth-user-pass /u/b"}));
    std::string error;
    const std::string config = ovpn_policy::compose(checked, script,
                                                    {"CA\n", "KEY", std::string("\x01\xff", 2), "u\np\n",
                                                     "/private/askpass", "alice\nsecret\n", "b\nc\n"},
                                                    error);
    EXPECT_EQ(error, "");
    EXPECT_EQ(config,
              "script-security 2\n"
              "up \"'/R/update_conf_dns'\"\n"
              "down \"'/R/update_conf_dns'\"\n"
              "verify-x509-name \"CN=a b\" name\n"
              "<connection>\nremote a 1194\n</connection>\n"
              "<ca>\nCA\n</ca>\n"
              "<tls-auth>\nKEY\n</tls-auth>\nkey-direction 1\n"
              "<pkcs12>\nAf8=\n</pkcs12>\n"
              "http-proxy proxy 3128 \"\" basic\n<http-proxy-user-pass>\nu\np\n</http-proxy-user-pass>\n"
              "askpass /private/askpass\n"
              "<auth-user-pass>\nalice\nsecret\n</auth-user-pass>\n"
              "management 127.0.0.1 1\n"
              "<auth-user-pass>\nb\nc\n</auth-user-pass>\n");
    // A missing file is refused, the request's credentials as a profile's own.
    EXPECT_EQ(ovpn_policy::compose(checked, script, {"CA\n", "KEY", "x", "u\np\n", "/p", std::nullopt, "b\n"}, error),
              "");
    EXPECT_NE(error.find("/u/creds"), std::string::npos) << error;
    // A line break inside a user name would make a third line: refused, not handed on.
    EXPECT_EQ(ovpn_policy::compose(checked, script, {"CA\n", "KEY", "x", "u\np\n", "/p", "a\nx\nb\n", "b\n"}, error),
              "");
    EXPECT_NE(error.find("more than a user name and a password"), std::string::npos) << error;
    EXPECT_EQ(ovpn_policy::compose(checked, script, {std::nullopt, "KEY", "x", "u\np\n", "/p", "a\nb\n", "b\n"}, error),
              "");
    EXPECT_NE(error.find("/u/ca.pem"), std::string::npos) << error;
    // Contents that would end their block early, or that openvpn cannot read whole, are refused.
    for (const std::string& bad :
         std::vector<std::string>{"x\n</ca>\nplugin y\n", "  </ca>", std::string(300, 'a'), std::string("a\0b", 3)}) {
        EXPECT_EQ(ovpn_policy::compose(checked, script, {bad, "KEY", "x", "u\np\n", "/p", "a\nb\n", "b\n"}, error), "");
        EXPECT_NE(error, "") << bad;
    }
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

// What the client makes of ss:// and vless:// links, and what real Xray
// client exports hold, passes.
TEST(XrayConfig, TheClientsOwnAndExportedConfigurationsPass) {
    const std::string socks = R"({"listen":"127.0.0.1","port":10801,"protocol":"socks","settings":{"udp":true}})";
    const std::string vnext =
        R"("settings":{"vnext":[{"address":"203.0.113.7","port":443,"users":[{"id":"b8c1","encryption":"none","flow":"xtls-rprx-vision"}]}]})";
    const char* streams[] = {
        R"({"network":"tcp","security":"reality","realitySettings":{"fingerprint":"chrome","publicKey":"k","serverName":"a.example","shortId":"ab","show":false}})",
        R"({"network":"xhttp","security":"reality","realitySettings":{"publicKey":"k","serverName":"a.example"},"xhttpSettings":{"host":"a.example","mode":"auto","path":"/x"}})",
        R"({"network":"ws","security":"tls","tlsSettings":{"serverName":"a.example","allowInsecure":false,"alpn":["http/1.1"],"fingerprint":"chrome"},"wsSettings":{"path":"/ws","headers":{"Host":"a.example"}}})",
        R"({"network":"grpc","security":"tls","tlsSettings":{"serverName":"a.example"},"grpcSettings":{"serviceName":"svc","multiMode":true}})",
        R"({"network":"tcp","sockopt":{"tcpFastOpen":true}})",
    };
    for (const char* stream : streams) {
        const std::string config =
            R"({"log":{"loglevel":"warning"},"inbounds":[)" + socks +
            R"(,{"listen":"::1","port":"10808-10809","protocol":"http","tag":"http"}],"outbounds":[{"protocol":"vless",)" +
            vnext + R"(,"streamSettings":)" + stream +
            R"(},{"protocol":"freedom","tag":"direct"},{"protocol":"blackhole","tag":"block"}],)"
            R"("dns":{"servers":["1.1.1.1",{"address":"8.8.8.8","domains":["geosite:google"]}]},)"
            R"("routing":{"domainStrategy":"IPIfNonMatch","rules":[{"type":"field","ip":["geoip:private"],"outboundTag":"direct"}]}})";
        EXPECT_EQ(protocol::XrayConnection::configRefusal(QString::fromStdString(config)), std::nullopt) << config;
    }
    const std::string shadowsocks =
        R"({"inbounds":[)" + socks +
        R"(],"outbounds":[{"protocol":"shadowsocks","settings":{"servers":[{"address":"203.0.113.7","method":"chacha20-ietf-poly1305","password":"p","port":8388}]},"streamSettings":{"network":"tcp"}}]})";
    EXPECT_EQ(protocol::XrayConnection::configRefusal(QString::fromStdString(shadowsocks)), std::nullopt);
}

// Whatever would have xray create, follow or read a file, or listen beyond
// the machine or on a privileged port, is refused, naming the field.
TEST(XrayConfig, FilesSocketsAndListenersAreRefusedByField) {
    const struct {
        const char* config;
        const char* field;
    } cases[] = {
        {R"({"inbounds":[{"listen":"0.0.0.0","port":10801,"protocol":"socks"}]})", "inbounds[0].listen"},
        {R"({"inbounds":[{"port":10801,"protocol":"socks"}]})", "inbounds[0].listen"},
        {R"({"inbounds":[{"listen":"/etc/x.sock","port":10801,"protocol":"socks"}]})", "inbounds[0].listen"},
        {R"({"inbounds":[{"listen":"127.0.0.1","port":81,"protocol":"socks"}]})", "inbounds[0].port"},
        {R"({"inbounds":[{"listen":"127.0.0.1","port":"1000-2000","protocol":"socks"}]})", "inbounds[0].port"},
        {R"({"inbounds":[{"listen":"127.0.0.1","port":"env:PORT","protocol":"socks"}]})", "inbounds[0].port"},
        {R"({"inbounds":[{"listen":"127.0.0.1","port":10801,"protocol":"vless"}]})", "inbounds[0].protocol"},
        {R"({"inbounds":[{"listen":"127.0.0.1","port":10801,"protocol":"socks","streamSettings":{"network":"domainsocket","dsSettings":{"path":"/etc/ld.so.preload"}}}]})",
         "inbounds[0].streamSettings.dsSettings"},
        {R"({"outbounds":[{"protocol":"freedom","streamSettings":{"network":"ds"}}]})",
         "outbounds[0].streamSettings.network"},
        {R"({"transport":{"dsSettings":{"path":"/etc/x"}}})", "transport.dsSettings"},
        {R"({"outbounds":[{"protocol":"vless","streamSettings":{"tlsSettings":{"certificates":[{"certificateFile":"/etc/ssl/private/k.pem"}]}}}]})",
         "outbounds[0].streamSettings.tlsSettings.certificates[0].certificateFile"},
        {R"({"outbounds":[{"streamSettings":{"tlsSettings":{"certificates":[{"keyFile":"/root/k"}]}}}]})",
         "outbounds[0].streamSettings.tlsSettings.certificates[0].keyFile"},
        {R"({"outbounds":[{"streamSettings":{"tlsSettings":{"masterKeyLog":"/etc/keys"}}}]})",
         "outbounds[0].streamSettings.tlsSettings.masterKeyLog"},
        {R"({"routing":{"rules":[{"domain":["ext:/etc/shadow:x"]}]}})", "routing.rules[0].domain[0]"},
        {R"({"dns":{"hosts":{"ext:/root/h.dat:x":"1.1.1.1"}}})", "dns.hosts.ext:/root/h.dat:x"},
        {R"({"api":{"tag":"api","services":["HandlerService"]}})", "api"},
        {R"({"stats":{}})", "stats"},
        {R"({"metrics":{"tag":"m"}})", "metrics"},
        {R"({"reverse":{"portals":[{"tag":"p","domain":"a"}]}})", "reverse"},
        {R"({"outbounds":[{"protocol":"freedom","listen":"0.0.0.0"}]})", "outbounds[0].listen"},
        {R"({"log":{"access":"/etc/cron.d/x"}})", "log.access"},
    };
    for (const auto& c : cases) {
        const auto why = protocol::XrayConnection::configRefusal(c.config);
        ASSERT_TRUE(why.has_value()) << c.config;
        EXPECT_EQ(why->rfind(std::string(c.field) + ": ", 0), 0u) << *why;
    }
}

// Each spelling of a key, what xray makes of it, and the check's answer: a
// name xray matches whatever its letter case passes and is checked as its
// field; a field name with a character outside ASCII, which Go versions
// differ in matching, is refused (the installed v2ray's Go 1.19 takes `ſ` and
// the Kelvin sign for `s` and `k` and ignores `ı` and `İ`; newer Go takes all
// four); keys that are data in a map keep any character; a repeated key is
// refused. The field is named as the configuration spells it.
TEST(XrayConfig, EachSpellingOfAKeyIsAnsweredAsXrayReadsIt) {
    const std::string outside = "a name with a character outside ASCII";
    const std::string repeats = "repeats another key of its object";
    const auto inbound = [](const std::string& key, const std::string& address) {
        return R"({"inbounds":[{")" + key + R"(":")" + address + R"(","port":10801,"protocol":"socks"}]})";
    };
    const auto wsHeaders = [](const std::string& headers) {
        return R"({"outbounds":[{"protocol":"vless","streamSettings":{"network":"ws","wsSettings":{"path":"/ws","headers":)" +
               headers + "}}}]}";
    };
    const struct {
        std::string config;
        std::string field;  // empty: passes
        std::string why;
    } cases[] = {
        // xray's own listen, in any letter case or escaped: loopback, so it passes.
        {inbound("listen", "127.0.0.1"), "", ""},
        {inbound("Listen", "127.0.0.1"), "", ""},
        {inbound("LISTEN", "::1"), "", ""},
        {inbound(R"(\u006cisten)", "127.0.0.1"), "", ""},
        {inbound(R"(\u006cisten)", "0.0.0.0"), "inbounds[0].listen", "loopback"},
        {inbound("LISTEN", "0.0.0.0"), "inbounds[0].LISTEN", "loopback"},
        // Go 1.19 ignores these and listens on every address; newer Go reads them as listen.
        {inbound(R"(l\u0131sten)", "127.0.0.1"), u8"inbounds[0].l\u0131sten", outside},
        {inbound(R"(L\u0130STEN)", "127.0.0.1"), u8"inbounds[0].L\u0130STEN", outside},
        {R"({"inbounds":[{"listen":"127.0.0.1","l\u0131sten":"0.0.0.0","port":10801,"protocol":"socks"}]})",
         u8"inbounds[0].l\u0131sten", outside},
        // Every Go reads these as ASCII names: stats and keyFile.
        {R"({"\u017Ftats":{}})", u8"\u017Ftats", outside},
        {R"({"outbounds":[{"streamSettings":{"tlsSettings":{"certificates":[{"\u212AeyFile":"/root/k"}]}}}]})",
         u8"outbounds[0].streamSettings.tlsSettings.certificates[0].\u212AeyFile", outside},
        {R"({"inbounds":[{"listen":"127.0.0.1","li\u017Ften":"0.0.0.0","port":10801,"protocol":"socks"}]})",
         u8"inbounds[0].li\u017Ften", outside},
        // Letters outside ASCII that no Go takes for ASCII ones are refused all the same.
        {R"({"routing":{"domainStrategy":"AsIs","r\u00FCles":[]}})", u8"routing.r\u00FCles", outside},
        // Keys that are data: DNS hosts, HTTP headers, policy levels, a rule's attributes.
        {R"({"dns":{"hosts":{"b\u00FCcher.example":"192.0.2.1","\u043F\u0440\u0438\u043C\u0435\u0440.\u0440\u0444":["192.0.2.2"]}}})",
         "", ""},
        {wsHeaders(R"({"Host":"a.example","X-Gr\u00FC\u00DFe":"hallo"})"), "", ""},
        {R"({"outbounds":[{"streamSettings":{"tcpSettings":{"header":{"type":"http","request":{"headers":{"X-\u0131":["a"]}},"response":{"Headers":{"X-\u0130":["b"]}}}}}}]})",
         "", ""},
        {R"({"outbounds":[{"protocol":"http","settings":{"servers":[{"address":"192.0.2.1","port":3128}],"headers":{"X-\u212A":"v"}}}]})",
         "", ""},
        {R"({"routing":{"rules":[{"attrs":{"\u00E4":"1"},"outboundTag":"direct"}]}})", "", ""},
        {R"({"policy":{"levels":{"0":{"handshake":4}}}})", "", ""},
        // A data map's values are xray's objects again.
        {R"({"policy":{"levels":{"0":{"hand\u017Fhake":4}}}})", u8"policy.levels.0.hand\u017Fhake", outside},
        // Only these places hold data: hosts elsewhere is a name like any other.
        {R"({"outbounds":[{"settings":{"hosts":{"\u0131":"x"}}}]})", u8"outbounds[0].settings.hosts.\u0131", outside},
        // ASCII spellings of refused fields, in any letter case.
        {R"({"Inbounds":[{"port":10801,"protocol":"vmess"}]})", "Inbounds[0].listen", "loopback"},
        {R"({"API":{"tag":"api"},"Stats":{}})", "API", "service"},
        {R"({"Log":{"Access":"/etc/cron.d/x"}})", "Log.Access", "log file"},
        {R"({"outbounds":[{"streamSettings":{"DSSettings":{"path":"/tmp/x"}}}]})",
         "outbounds[0].streamSettings.DSSettings", "file"},
        {R"({"outbounds":[{"streamSettings":{"tlsSettings":{"certificates":[{"CertificateFile":"/etc/k"}]}}}]})",
         "outbounds[0].streamSettings.tlsSettings.certificates[0].CertificateFile", "file"},
        {R"({"outbounds":[{"streamSettings":{"network":"DomainSocket"}}]})", "outbounds[0].streamSettings.network",
         "Unix socket"},
        // Values xray compares are lowered with Go's Unicode rules: the Kelvin sign is its k.
        {R"({"outbounds":[{"streamSettings":{"network":"domainsoc\u212Aet"}}]})", "outbounds[0].streamSettings.network",
         "outside ASCII"},
        {R"({"inbounds":[{"listen":"127.0.0.1","port":10801,"protocol":"socks","streamSettings":{"network":"domainsoc\u212Aet"}}]})",
         "inbounds[0].streamSettings.network", "outside ASCII"},
        {R"({"Routing":{"rules":[{"domain":["ext:/etc/shadow:x"]}]}})", "Routing.rules[0].domain[0]", "file"},
        // Repeated keys: xray merges two logs where a parser keeps the last.
        {R"({"inbounds":[{"listen":"127.0.0.1","Listen":"0.0.0.0","port":10801,"protocol":"socks"}]})",
         "inbounds[0].Listen", repeats},
        {R"({"log":{"access":"/etc/cron.d/x"},"log":{"loglevel":"warning"}})", "log", repeats},
        {R"({"dns":{"hosts":{"a.example":"192.0.2.1","a.example":"192.0.2.2"}}})", "dns.hosts.a.example", repeats},
        {R"({"inbounds":[{"l\u0131sten":"127.0.0.1","l\u0131sten":"0.0.0.0","port":10801,"protocol":"socks"}]})",
         u8"inbounds[0].l\u0131sten", repeats},
        // The older forms of inbounds, whose inbound listens on every address.
        {R"({"inbound":{"port":10801,"protocol":"vmess"}})", "inbound", "inbounds"},
        {R"({"InboundDetour":[{"port":10801,"protocol":"vmess"}]})", "InboundDetour", "inbounds"},
    };
    for (const auto& c : cases) {
        const auto why = protocol::XrayConnection::configRefusal(QString::fromStdString(c.config));
        if (c.field.empty()) {
            EXPECT_EQ(why, std::nullopt) << c.config;
            continue;
        }
        if (!why) {
            ADD_FAILURE() << "passes: " << c.config;
            continue;
        }
        EXPECT_EQ(why->rfind(c.field + ": ", 0), 0u) << *why;
        EXPECT_NE(why->find(c.why), std::string::npos) << *why;
    }
}

}  // namespace
