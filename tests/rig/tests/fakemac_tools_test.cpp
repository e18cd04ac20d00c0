// The fake tools print what the product's parsers read, fail as the macOS
// tools fail, and journal every call.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>

#include "state/journal.h"
#include "state/pf.h"
#include "state/routes.h"
#include "state/services.h"

namespace {

struct Outcome {
    int code;
    std::string out;
};

// Runs a shell line inside the sandbox; standard error joins the output.
Outcome run(const std::string& line) {
    std::string out;
    FILE* pipe = popen((line + " 2>&1").c_str(), "r");
    std::array<char, 4096> buf{};
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), pipe)) > 0) out.append(buf.data(), n);
    const int status = pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

class FakeTools : public ::testing::Test {
protected:
    void SetUp() override {
        fakemac::clearJournal();
        fakemac::clearFaults();
    }
};

// Laid out as the samples of tests/samples/macos show a Mac of today.
TEST_F(FakeTools, NetstatLooksLikeARealMac) {
    const Outcome r = run("netstat -nr -f inet");
    ASSERT_EQ(r.code, 0);
    EXPECT_EQ(r.out.substr(0, r.out.find("default")),
              "Routing tables\n\nInternet:\n"
              "Destination        Gateway            Flags           Netif Expire\n");
    EXPECT_NE(r.out.find("\ndefault            192.168.1.1        UGScg             en0\n"), std::string::npos)
        << r.out;
    // The gateway's link-layer row and the interface's cloning rows.
    EXPECT_NE(r.out.find("\n192.168.1.1        a4:91:b1:2c:7e:01  UHLWIir           en0   1170\n"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\n192.168.1          link#"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n224.0.0.251        1:0:5e:0:0:fb      UHmLWI            en0\n"), std::string::npos)
        << r.out;

    const Outcome v6 = run("netstat -nr -f inet6");
    ASSERT_EQ(v6.code, 0);
    EXPECT_EQ(
        v6.out.substr(0, v6.out.find("::1 ")),
        "Routing tables\n\nInternet6:\n"
        "Destination                             Gateway                                 Flags               Netif Expire\n"
        "default                                 fe80::%utun0                            UGcIg               utun0\n"
        "default                                 fe80::%utun1                            UGcIg               utun1\n"
        "default                                 fe80::%utun2                            UGcIg               utun2\n"
        "default                                 fe80::%utun3                            UGcIg               utun3\n");
    EXPECT_NE(v6.out.find("\nfe80::%utun0/64                         fe80::7a3c:1f00:9e0:a10%utun0"), std::string::npos)
        << v6.out;

    // route-get-2.txt: the physical default as route(8) shows it.
    EXPECT_EQ(run("route -n get default").out,
              "   route to: default\n"
              "destination: default\n"
              "       mask: default\n"
              "    gateway: 192.168.1.1\n"
              "  interface: en0\n"
              "      flags: <UP,GATEWAY,DONE,STATIC,PRCLONING,GLOBAL>\n"
              " recvpipe  sendpipe  ssthresh  rtt,msec    rttvar  hopcount      mtu     expire\n"
              "       0         0         0         0         0         0      1500         0\n");
    // ifconfig-2.txt's loopback.
    EXPECT_EQ(run("ifconfig lo0").out,
              "lo0: flags=8049<UP,LOOPBACK,RUNNING,MULTICAST> mtu 16384\n"
              "\toptions=1203<RXCSUM,TXCSUM,TXSTATUS,SW_TIMESTAMP>\n"
              "\tinet 127.0.0.1 netmask 0xff000000\n"
              "\tinet6 ::1 prefixlen 128 \n"
              "\tinet6 fe80::1%lo0 prefixlen 64 scopeid 0x1 \n"
              "\tnd6 options=201<PERFORMNUD,DAD>\n");
}

TEST_F(FakeTools, AnotherVpnPutsItsInterfaceDefaultFirst) {
    ASSERT_EQ(run("/usr/libexec/fakemac/fakemac init --other-vpn").code, 0);
    const Outcome r = run("netstat -nr -f inet");
    const auto first = r.out.find("\ndefault");
    ASSERT_NE(first, std::string::npos) << r.out;
    EXPECT_EQ(r.out.substr(first + 1, 24), "default            link#");
    EXPECT_NE(r.out.find("UCSg            utun4\ndefault            192.168.1.1        UGScIg            en0\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\n8.8.8.8            link#"), std::string::npos) << r.out;
    // The physical service keeps its router.
    EXPECT_NE(run("networksetup -getinfo Ethernet").out.find("Router: 192.168.1.1\n"), std::string::npos);
    EXPECT_NE(run("ifconfig utun4").out.find("\tinet 10.64.0.2 --> 10.64.0.1 netmask 0xffffffff\n"), std::string::npos);
}

TEST_F(FakeTools, RouteTexts) {
    const std::pair<const char*, Outcome> cases[] = {
        {"route add -net 128.0/1 192.168.1.1", {0, "add net 128.0/1: gateway 192.168.1.1\n"}},
        {"route -q -n add -net 128.0/1 192.168.1.1", {1, "route: writing to routing socket: File exists\n"}},
        {"route delete -host 203.0.113.1 192.168.1.1",
         {1,
          "route: writing to routing socket: not in table\ndelete host 203.0.113.1: gateway 192.168.1.1: not in table\n"}},
        {"route add -host 203.0.113.1 10.1.1.1",
         {1,
          "route: writing to routing socket: Network is unreachable\nadd host 203.0.113.1: gateway 10.1.1.1: Network is unreachable\n"}},
        {"route add -host foo 192.168.1.1", {68, "route: bad address: foo\n"}},
        {"setpriv --reuid=1000 --regid=1000 --clear-groups route add -host 203.0.113.1 192.168.1.1",
         {1, "route: must be root to alter routing table\n"}},
    };
    for (const auto& [line, expected] : cases) {
        const Outcome r = run(line);
        EXPECT_EQ(r.code, expected.code) << line;
        EXPECT_EQ(r.out, expected.out) << line;
    }
    EXPECT_EQ(fakemac::journal().size(), 6u);
    bool found = false;
    for (const auto& route : fakemac::routes()) found = found || fakemac::routeDisplayName(route) == "128.0/1";
    EXPECT_TRUE(found);
}

TEST_F(FakeTools, NetworksetupTexts) {
    const std::pair<const char*, Outcome> cases[] = {
        {"networksetup -listallnetworkservices",
         {0, "An asterisk (*) denotes that a network service is disabled.\nEthernet\nWi-Fi\n*Thunderbolt Bridge\n"}},
        {"networksetup -getdnsservers Wi-Fi", {0, "There aren't any DNS Servers set on Wi-Fi.\n"}},
        {"networksetup -getsearchdomains 'Thunderbolt Bridge'",
         {0, "There aren't any Search Domains set on Thunderbolt Bridge.\n"}},
        {"networksetup -setdnsservers Wi-Fi 1.1.1.1 ::1", {0, ""}},
        {"networksetup -getdnsservers Wi-Fi", {0, "1.1.1.1\n::1\n"}},
        {"networksetup -setdnsservers Wi-Fi bogus",
         {4, "bogus is not a valid IP address. \n** Error: The parameters were not valid.\n"}},
        {"networksetup -getdnsservers Nope",
         {4, "Nope is not a recognized network service.\n** Error: The parameters were not valid.\n"}},
    };
    for (const auto& [line, expected] : cases) {
        const Outcome r = run(line);
        EXPECT_EQ(r.code, expected.code) << line;
        EXPECT_EQ(r.out, expected.out) << line;
    }
}

TEST_F(FakeTools, FaultsFireAsOftenAsAskedAndChangeNothing) {
    fakemac::addFault({"networksetup", {"-setdnsservers", "*", "..."}, 7, "nope\n", "", 1});
    EXPECT_EQ(run("networksetup -setdnsservers Ethernet 1.1.1.1").code, 7);
    EXPECT_EQ(run("networksetup -getdnsservers Ethernet").out, "There aren't any DNS Servers set on Ethernet.\n");
    EXPECT_EQ(run("networksetup -setdnsservers Ethernet 1.1.1.1").code, 0);
    const auto calls = fakemac::journal();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].args, (std::vector<std::string>{"-setdnsservers", "Ethernet", "1.1.1.1"}));
}

TEST_F(FakeTools, ScutilAndIfconfigDescribeTheSandbox) {
    const Outcome dns = run("scutil --dns");
    EXPECT_NE(dns.out.find("  nameserver[0] : 192.168.1.1\n  if_index : "), std::string::npos) << dns.out;
    const Outcome list = run("echo list | scutil");
    EXPECT_NE(list.out.find("State:/Network/Interface/en0/IPv4"), std::string::npos);
    EXPECT_EQ(fakemac::journal().back().input, "list\n");
    const Outcome en0 = run("ifconfig en0");
    EXPECT_NE(en0.out.find("\tinet 192.168.1.10 netmask 0xffffff00 broadcast 192.168.1.255\n"), std::string::npos)
        << en0.out;
    EXPECT_NE(en0.out.find("status: active"), std::string::npos);
    EXPECT_NE(en0.out.find("\toptions=50b<RXCSUM,TXCSUM,VLAN_HWTAGGING,AV,CHANNEL_IO>\n\tether 3c:22:fb:5a:10:01\n"),
              std::string::npos)
        << en0.out;
    EXPECT_NE(en0.out.find("\tmedia: autoselect (1000baseT <full-duplex,flow-control,energy-efficient-ethernet>)\n"),
              std::string::npos);
    const Outcome utun0 = run("ifconfig utun0");
    EXPECT_EQ(utun0.out.substr(0, utun0.out.find('\n')), "utun0: flags=8011<UP,POINTOPOINT,MULTICAST> mtu 1380");
    EXPECT_NE(utun0.out.find("\tinet6 fe80::7a3c:1f00:9e0:a10%utun0 prefixlen 64 scopeid 0x"), std::string::npos)
        << utun0.out;
    EXPECT_EQ(run("ifconfig utun7").out, "ifconfig: interface utun7 does not exist\n");
}

TEST_F(FakeTools, PfctlLoadsShowsAndFailsLikePfctl) {
    run("mkdir -p /tmp/pf && printf 'ext = \"en0\"\\nset skip on { lo0 }\\nblock all\\n"
        "table <allowed> persist { 203.0.113.7, 10.0.0.0/8 }\\npass out quick on $ext to <allowed>\\n"
        "anchor vpn all {\\npass out quick inet from any to 10.8.0.1\\n}\\n' > /tmp/pf/main.conf");
    run("printf 'table <allowed> persist { 0/1 128/1 }\\nblock all\\n' > /tmp/pf/tables.conf");
    run("printf 'pass out to { 1.2.3.4\\n' > /tmp/pf/broken.conf");
    run("printf 'table <t> { evil.example }\\n' > /tmp/pf/name.conf");
    const std::string altq = "No ALTQ support in kernel\nALTQ related functions disabled\n";
    const std::string mainWarning =
        "pfctl: Use of -f option, could result in flushing of rules\npresent in the main ruleset added by the system at "
        "startup.\nSee /etc/pf.conf for further details on how to integrate\nyour rules.\n";
    const std::pair<const char*, Outcome> cases[] = {
        {"pfctl -s info | head -1", {0, "Status: Disabled                              Debug: Urgent\n"}},
        {"pfctl -f /tmp/pf/main.conf", {0, mainWarning + altq}},
        {"pfctl -s rules", {0, "block all\npass out quick on en0 to <allowed>\nanchor \"vpn\" all\n"}},
        {"pfctl -a vpn -s rules", {0, "pass out quick inet from any to 10.8.0.1\n"}},
        {"pfctl -s Anchors", {0, "  vpn\n"}},
        {"pfctl -t allowed -T show", {0, "   203.0.113.7\n   10.0.0.0/8\n"}},
        {"pfctl -T load -f /tmp/pf/tables.conf", {0, altq}},
        {"pfctl -t allowed -T show", {0, "   0.0.0.0/1\n   128.0.0.0/1\n"}},
        {"pfctl -t missing -T show", {1, "pfctl: Table does not exist.\n"}},
        {"pfctl -a vpn -f /tmp/pf/broken.conf",
         {1, altq + "/tmp/pf/broken.conf:1: syntax error\npfctl: Syntax error in config file: pf rules not loaded\n"}},
        {"pfctl -q -a vpn -f /tmp/pf/name.conf",
         {1,
          "no IP address found for evil.example\n/tmp/pf/name.conf:1: could not parse host specification\n"
          "pfctl: Syntax error in config file: pf rules not loaded\n"}},
        {"pfctl -f /tmp/pf/none.conf",
         {1,
          "pfctl: /tmp/pf/none.conf: No such file or directory\npfctl: Syntax error in config file: pf rules not loaded\n"}},
        {"pfctl -e", {0, "pf enabled\n"}},
        {"pfctl -e", {1, "pfctl: pf already enabled\n"}},
        {"pfctl -d", {0, "pf disabled\n"}},
        {"pfctl -d", {1, "pfctl: pf not enabled\n"}},
        {"pfctl -q -F all", {0, ""}},
        {"pfctl -s rules", {0, ""}},
        {"pfctl -x",
         {1,
          "usage: pfctl [-AdeghMmNnOPqRrvz] [-a anchor] [-D macro=value] [-F modifier]\n"
          "\t[-f file] [-i interface] [-K host | network]\n\t[-k host | network | label | id] [-o level] "
          "[-p device]\n\t[-s modifier] [-t table -T command [address ...]] [-x level]\n"}},
        {"setpriv --reuid=1000 --regid=1000 --clear-groups pfctl -s rules", {1, "pfctl: /dev/pf: Permission denied\n"}},
    };
    for (const auto& [line, expected] : cases) {
        const Outcome r = run(line);
        EXPECT_EQ(r.code, expected.code) << line;
        EXPECT_EQ(r.out, expected.out) << line;
    }
    // Nothing but the flush changed the anchor's rules; the table load kept them.
    EXPECT_EQ(fakemac::pfRules("vpn"), std::vector<std::string>{"pass out quick inet from any to 10.8.0.1"});
    EXPECT_FALSE(fakemac::pfEnabled());
    EXPECT_EQ(fakemac::journal().size(), sizeof cases / sizeof cases[0]);
    // The main ruleset's flush left the anchor; its own flush drops it, as pf
    // drops a ruleset left empty.
    run("printf 'pass all\\n' > /tmp/pf/inner.conf && pfctl -q -a vpn/inner/most -f /tmp/pf/inner.conf");
    EXPECT_EQ(run("pfctl -v -s Anchors").out, "  vpn\n  vpn/inner\n  vpn/inner/most\n");
    EXPECT_EQ(run("pfctl -a vpn -s Anchors").out, "  vpn/inner\n");
    EXPECT_EQ(run("pfctl -q -a vpn/inner/most -F all").code, 0);
    EXPECT_EQ(run("pfctl -s Anchors").out, "  vpn\n");
    EXPECT_EQ(run("pfctl -q -a vpn -F all").code, 0);
    EXPECT_EQ(run("pfctl -s Anchors").out, "");
    // An anchor a rule names exists, empty, while the rule does; what is
    // loaded into one keeps it after the rule has gone.
    run("printf 'anchor \"sys/*\"\nanchor \"sys\" {\nanchor \"fills/*\"\n}\n' > /tmp/pf/named.conf && "
        "pfctl -q -f /tmp/pf/named.conf");
    EXPECT_EQ(run("pfctl -v -s Anchors").out, "  sys\n  sys/fills\n");
    EXPECT_EQ(run("pfctl -a sys/fills -s rules").code, 0);
    EXPECT_EQ(run("pfctl -a sys/fills -s rules").out, "");
    run("pfctl -q -a sys/fills/in -f /tmp/pf/inner.conf");
    EXPECT_EQ(run("pfctl -q -a sys -F all && pfctl -q -F all").code, 0);
    EXPECT_EQ(run("pfctl -v -s Anchors").out, "  sys\n  sys/fills\n  sys/fills/in\n");
    EXPECT_EQ(run("pfctl -q -a sys/fills/in -F all").code, 0);
    EXPECT_EQ(run("pfctl -v -s Anchors").out, "");

    run("pfctl -e");
    EXPECT_NE(run("pfctl -si").out.find("Status: Enabled for 0 days 00:00:"), std::string::npos);
}

// pfctl's lexer: a quote inside a word belongs to it (no keyword, no name),
// '"' and '\'' quote where a word starts, '#' there comments. What a Mac
// would refuse is refused, and nothing reaches root's or the system's anchors
// or has a file read. Route options are read where pfctl reads them.
TEST_F(FakeTools, PfctlReadsWordsQuotesAndCommentsAsPfctl) {
    run("mkdir -p /tmp/pf && printf '198.51.100.66\n' > /tmp/pf/root_only && chmod 600 /tmp/pf/root_only");
    const std::string refused = "pfctl: Syntax error in config file: pf rules not loaded\n";
    const struct {
        const char* text;
        int code;
        std::string out;  // for a load that passes: -s rules of main, then of vpn
    } cases[] = {
        // The stray brace that closes no block is an error of its own.
        {"anchor\"latesys\" {\npass in quick all\n}\n", 1,
         "/tmp/pf/case.conf:1: syntax error\n/tmp/pf/case.conf:3: syntax error\n" + refused},
        {"pass all\nanchor\"com.apple\" all {\npass all\n}\n", 1,
         "/tmp/pf/case.conf:2: syntax error\n/tmp/pf/case.conf:4: syntax error\n" + refused},
        {"table <t> persist file\"/tmp/pf/root_only\"\n", 1, "/tmp/pf/case.conf:1: syntax error\n" + refused},
        {"anchor 'vpn' all {\npass out label 'a \"b\" #c'\n}\n", 0,
         "anchor \"vpn\" all\n---\npass out label 'a \"b\" #c'\n"},
        {"pass out label \"x#y\" # anchor \"latesys\" {\npass in all#comment\n", 0,
         "pass out label \"x#y\"\npass in all\n---\n"},
        {"m = \"vpn\"\nanchor $m {\nblock all\n}\n", 0, "anchor \"vpn\"\n---\nblock all\n"},
        {"pass label \"open\n", 1, "/tmp/pf/case.conf:1: syntax error\n" + refused},
        // Route options, where pfctl takes them: before the family and hosts.
        {"pass out quick dup-to (en0 192.0.2.66) all\n", 0, "pass out quick dup-to ( en0 192.0.2.66 ) all\n---\n"},
        {"pass out on \"en0\" route-to { (en0 192.168.1.1), (en0 192.168.1.2/32) } round-robin inet proto tcp "
         "to 203.0.113.9\nanchor vpn all {\npass in reply-to (en0 192.168.1.1) all\npass out fastroute all\n}\n",
         0,
         "pass out on \"en0\" route-to { ( en0 192.168.1.1 ) ( en0 192.168.1.2/32 ) } round-robin inet proto tcp to "
         "203.0.113.9\nanchor \"vpn\" all\n---\npass in reply-to ( en0 192.168.1.1 ) all\npass out fastroute all\n"},
        {"pass out all dup-to (en0 192.0.2.66)\n", 1, "/tmp/pf/case.conf:1: syntax error\n" + refused},
        {"pass out route-to () all\n", 1, "/tmp/pf/case.conf:1: syntax error\n" + refused},
        {"pass in proto tcp divert-to 127.0.0.1 port 8080\n", 1, "/tmp/pf/case.conf:1: syntax error\n" + refused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        run("pfctl -q -F all && pfctl -q -a vpn -F all");
        {
            std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen("/tmp/pf/case.conf", "w"), std::fclose);
            std::fputs(c.text, f.get());
        }
        const Outcome r = run("pfctl -q -f /tmp/pf/case.conf");
        EXPECT_EQ(r.code, c.code) << r.out;
        if (c.code != 0) {
            EXPECT_EQ(r.out, c.out);
            EXPECT_EQ(fakemac::pfText(), "disabled\n");
            continue;
        }
        EXPECT_EQ(run("pfctl -s rules").out + "---\n" + run("(pfctl -a vpn -s rules 2>/dev/null)").out, c.out);
        EXPECT_TRUE(fakemac::pfRules("latesys").empty());
        EXPECT_TRUE(fakemac::pfTable("t").empty());
    }
    run("pfctl -q -F all && pfctl -q -a vpn -F all");
}

// Translations load and list as pf does (-s nat in pf's words, not among
// the filter rules), flush apart; -n reads a file and changes nothing.
TEST_F(FakeTools, PfctlLoadsTranslationsAndChecksWithoutLoading) {
    run("mkdir -p /tmp/pf && printf 'nat-anchor \"com.apple/*\"\nrdr-anchor \"com.apple/*\"\n"
        "rdr pass on en0 proto tcp from any to any port 22 -> 127.0.0.1 port 2222\n"
        "nat on en0 from 10.8.0.0/24 to any -> 192.0.2.1\nbinat on en0 from 10.8.0.5 -> 192.0.2.5\n"
        "pass all\n' > /tmp/pf/nat.conf");
    run("printf 'block all\n' > /tmp/pf/block.conf && printf 'pass out to { 1.2.3.4\n' > /tmp/pf/broken.conf");
    const std::string refused = "pfctl: Syntax error in config file: pf rules not loaded\n";
    const std::string nat =
        "nat-anchor \"com.apple/*\" all\nnat on en0 inet from 10.8.0.0/24 to any -> 192.0.2.1\n"
        "rdr-anchor \"com.apple/*\" all\nrdr pass on en0 inet proto tcp from any to any port = 22 -> 127.0.0.1 port 2222\n"
        "binat on en0 inet from 10.8.0.5 to any -> 192.0.2.5\n";
    const std::pair<const char*, Outcome> cases[] = {
        {"pfctl -q -f /tmp/pf/nat.conf", {0, ""}},
        {"pfctl -s nat", {0, nat}},
        {"pfctl -s rules", {0, "pass all\n"}},
        // Only reads: no flush, no load, no enabling, also for another user.
        {"pfctl -n -F all -f /tmp/pf/block.conf -e", {0, ""}},
        {"pfctl -n -q -a vpn -f /tmp/pf/broken.conf", {1, "/tmp/pf/broken.conf:1: syntax error\n" + refused}},
        {"setpriv --reuid=1000 --regid=1000 --clear-groups pfctl -n -f /tmp/pf/block.conf", {0, ""}},
        {"pfctl -s rules", {0, "pass all\n"}},
        {"pfctl -q -F nat", {0, ""}},
        {"pfctl -s nat", {0, ""}},
        {"pfctl -s rules", {0, "pass all\n"}},
        {"printf 'nat on en0 from any to any\n' > /tmp/pf/bad.conf && pfctl -q -f /tmp/pf/bad.conf",
         {1, "/tmp/pf/bad.conf:1: syntax error\n" + refused}},
    };
    for (const auto& [line, expected] : cases) {
        const Outcome r = run(line);
        EXPECT_EQ(r.code, expected.code) << line;
        EXPECT_EQ(r.out, expected.out) << line;
    }
    EXPECT_FALSE(fakemac::pfEnabled());
    run("pfctl -q -F all");
}

TEST_F(FakeTools, ScopedRoutesStandBesideUnscopedOnes) {
    EXPECT_EQ(run("route add -net 0.0.0.0 192.168.1.254 -ifscope en0").out, "add net 0.0.0.0: gateway 192.168.1.254\n");
    EXPECT_NE(run("netstat -nr -f inet").out.find("default            192.168.1.254      UGScI             en0\n"),
              std::string::npos);
    EXPECT_NE(run("route -n get 203.0.113.1").out.find("gateway: 192.168.1.1\n"), std::string::npos)
        << "scoped routes serve their interface only";
    const Outcome bad = run("route add -net 0.0.0.0 192.168.1.1 -ifscope utun9");
    EXPECT_EQ(bad.code, 68);
    EXPECT_EQ(bad.out, "route: bad interface name\n");
    EXPECT_EQ(run("route -q delete -net 0.0.0.0 192.168.1.254 -ifscope en0").code, 0);
    EXPECT_EQ(run("route -q delete -net 0.0.0.0 192.168.1.254 -ifscope en0").code, 1);
    EXPECT_NE(run("netstat -nr -f inet").out.find("default            192.168.1.1 "), std::string::npos);
}

TEST_F(FakeTools, NetworksetupIpv6) {
    const Outcome info = run("networksetup -getinfo Ethernet");
    EXPECT_EQ(info.out,
              "DHCP Configuration\nIP address: 192.168.1.10\nSubnet mask: 255.255.255.0\nRouter: 192.168.1.1\n"
              "Client ID: \nIPv6: Automatic\nIPv6 IP address: none\nIPv6 Router: none\n"
              "Ethernet Address: 3c:22:fb:5a:10:01\n");
    EXPECT_EQ(run("networksetup -setv6manual Wi-Fi 2001:db8::5 64 2001:db8::1").code, 0);
    EXPECT_NE(run("networksetup -getinfo Wi-Fi")
                  .out.find(
                      "IPv6: Manual\nIPv6 IP address: 2001:db8::5\nIPv6 Prefix Length: 64\nIPv6 Router: 2001:db8::1\n"),
              std::string::npos);
    EXPECT_EQ(run("networksetup -setv6off 'Thunderbolt Bridge'").code, 0);
    EXPECT_EQ(fakemac::findService("Thunderbolt Bridge")->ipv6, "Off");
    EXPECT_EQ(run("networksetup -setv6manual Wi-Fi nope 64 2001:db8::1").code, 4);
    EXPECT_EQ(run("networksetup -setv6automatic Nope").code, 4);
}

}  // namespace
