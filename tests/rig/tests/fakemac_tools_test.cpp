// The fake tools print what the product's parsers read, fail as the macOS
// tools fail, and journal every call.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>

#include "state/journal.h"
#include "state/routes.h"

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

TEST_F(FakeTools, NetstatLayout) {
    const Outcome r = run("netstat -nr -f inet");
    ASSERT_EQ(r.code, 0);
    EXPECT_EQ(r.out.substr(0, r.out.find("default")),
              "Routing tables\n\nInternet:\n"
              "Destination        Gateway            Flags               Netif Expire\n");
    EXPECT_NE(r.out.find("default            192.168.1.1        UGScg                 en0       \n"), std::string::npos);
}

TEST_F(FakeTools, RouteTexts) {
    const std::pair<const char*, Outcome> cases[] = {
        {"route add -net 128.0/1 192.168.1.1", {0, "add net 128.0/1: gateway 192.168.1.1\n"}},
        {"route -q -n add -net 128.0/1 192.168.1.1",
         {1, "route: writing to routing socket: File exists\n"}},
        {"route delete -host 203.0.113.1 192.168.1.1",
         {1, "route: writing to routing socket: not in table\ndelete host 203.0.113.1: gateway 192.168.1.1: not in table\n"}},
        {"route add -host 203.0.113.1 10.1.1.1",
         {1, "route: writing to routing socket: Network is unreachable\nadd host 203.0.113.1: gateway 10.1.1.1: Network is unreachable\n"}},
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
        {"networksetup -getsearchdomains 'Thunderbolt Bridge'", {0, "There aren't any Search Domains set on Thunderbolt Bridge.\n"}},
        {"networksetup -setdnsservers Wi-Fi 1.1.1.1 ::1", {0, ""}},
        {"networksetup -getdnsservers Wi-Fi", {0, "1.1.1.1\n::1\n"}},
        {"networksetup -setdnsservers Wi-Fi bogus", {4, "bogus is not a valid IP address. \n** Error: The parameters were not valid.\n"}},
        {"networksetup -getdnsservers Nope", {4, "Nope is not a recognized network service.\n** Error: The parameters were not valid.\n"}},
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
    EXPECT_NE(en0.out.find("\tinet 192.168.1.10 netmask 0xffffff00 broadcast 192.168.1.255\n"), std::string::npos) << en0.out;
    EXPECT_NE(en0.out.find("status: active"), std::string::npos);
    EXPECT_EQ(run("ifconfig utun7").out, "ifconfig: interface utun7 does not exist\n");
}

}  // namespace
