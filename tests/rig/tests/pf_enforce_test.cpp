// The sandbox's pf filters packets: the client's rulesets translate into the
// nftables table expected, pfctl refuses what it cannot enforce and leaves
// the filter as it was, and probes into "internet" find the filter following
// every pfctl call at once.
#include <gtest/gtest.h>

#include <poll.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "internet_peers.h"
#include "state/table.h"
#include "tools/pf_enforce.h"
#include "tools/pf_parse.h"

namespace {

struct Outcome {
    int code;
    std::string out;
};

// A shell line inside the sandbox; standard error joins the output.
Outcome run(const std::string& line) {
    std::string out;
    FILE* pipe = popen((line + " 2>&1").c_str(), "r");
    std::array<char, 4096> buf{};
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), pipe)) > 0) out.append(buf.data(), n);
    const int status = pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::trunc) << text;
}

class PfEnforce : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fakemac::insideSandbox());
        ASSERT_EQ(run("mkdir -p /tmp/pf").code, 0);
    }
};

// The client's rulesets as its own tests keep them; the daemon makes the
// group its tools run as before any ruleset names it.
TEST_F(PfEnforce, ClientRulesetsTranslate) {
    ASSERT_EQ(run("groupadd -g 518 zorvikvpn").code, 0);
    for (const char* name : {"pf-empty", "pf-tunnel-server-awdl-lan"}) {
        SCOPED_TRACE(name);
        const std::string path = std::string(KESTRAVA_CLIENT_GOLDEN) + "/" + name + ".conf";
        const fakemac::PfFile file = fakemac::parsePfConf(readFile(path), path);
        ASSERT_TRUE(file.errors.empty()) << file.errors.front();
        fakemac::PfState state;
        state.enabled = true;
        state.anchors = file.anchors;
        std::string error;
        const std::string script = fakemac::pfNftScript(state, error);
        EXPECT_EQ(error, "");
        EXPECT_EQ(script, readFile(std::string(KESTRAVA_NFT_GOLDEN) + "/" + name + ".nft"));

        // nftables takes it whole, and pf's disabling takes it away.
        const Outcome loaded = run("pfctl -q -e -f " + path);
        EXPECT_EQ(loaded.code, 0) << loaded.out;
        EXPECT_NE(run("nft list ruleset").out.find("chain output"), std::string::npos);
        EXPECT_EQ(run("pfctl -q -d").code, 0);
        EXPECT_EQ(run("nft list ruleset").out, "");
    }
}

// Each refused file leaves pf, and the filter, as they were.
TEST_F(PfEnforce, RefusesWhatItCannotEnforce) {
    writeFile("/tmp/pf/good.conf", "block out all\npass out quick proto tcp to 203.0.113.9 port 80\n");
    ASSERT_EQ(run("pfctl -q -e -f /tmp/pf/good.conf").code, 0);
    const std::string filter = run("nft list ruleset").out;
    ASSERT_NE(filter.find("203.0.113.9"), std::string::npos) << filter;

    struct Refused {
        std::string text;
        std::string message;
        int line = 1;
    };
    const Refused cases[] = {
        {"match out all", "'match' rules are not enforced in the sandbox"},
        {"pass in all\nantispoof for en0", "'antispoof' rules are not enforced in the sandbox", 2},
        {"pass out to vpn.example.net",
         "'vpn.example.net': host names and interfaces are not enforced as addresses in the sandbox"},
        {"pass out proto icmp to any port 80", "port only applies to tcp/udp"},
        {"pass out proto udp flags S/SA", "flags only apply to tcp"},
        {"pass out group nosuchgroup", "unknown group nosuchgroup"},
        {"pass in proto tcp to any port 22 user root", "user and group are enforced only on out rules in the sandbox"},
        {"pass out from no-route", "no-route and urpf-failed are enforced only on in rules in the sandbox"},
        {"block out to { 10.0.0.1, !10.0.0.2 }", "negated list items are not enforced in the sandbox"},
        {"pass out proto tcp keep state (max 10)", "state options are not enforced in the sandbox"},
        {"anchor \"a\" quick", "quick anchors are not enforced in the sandbox"},
        {"block all\nanchor \"vpn\" all {\npass out quick tagged VPN\n}", "'tagged' is not enforced in the sandbox", 3},
        {"pass out quick user 4294967296", "illegal uid value 4294967296"},
    };
    for (const Refused& c : cases) {
        SCOPED_TRACE(c.text);
        writeFile("/tmp/pf/refused.conf", c.text + "\n");
        const Outcome r = run("pfctl -q -f /tmp/pf/refused.conf");
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.out, "/tmp/pf/refused.conf:" + std::to_string(c.line) + ": " + c.message +
                             "\npfctl: Syntax error in config file: pf rules not loaded\n");
        EXPECT_EQ(run("nft list ruleset").out, filter);
    }

    // A table entry it cannot enforce is refused with the whole file.
    writeFile("/tmp/pf/table.conf", "table <t> persist { !10.0.0.0/8 }\nblock out to <t>\n");
    EXPECT_EQ(run("pfctl -q -f /tmp/pf/table.conf").out,
              "pfctl: table <t>: negated entries are not enforced in the sandbox\n"
              "pfctl: Syntax error in config file: pf rules not loaded\n");
    EXPECT_EQ(run("nft list ruleset").out, filter);
    EXPECT_EQ(run("pfctl -q -d").code, 0);
}

// What reaches two peers in "internet" after each pfctl call.
TEST_F(PfEnforce, FilterFollowsEveryPfctlCall) {
    internet_peers::Peers peers;
    ASSERT_TRUE(peers.listen("203.0.113.20"));
    ASSERT_TRUE(peers.listen("203.0.113.21"));
    peers.start();
    writeFile("/tmp/pf/main.conf",
              "set skip on lo0\nblock all\ntable <allowed> persist { 203.0.113.21 }\n"
              "pass out quick proto { tcp udp } to <allowed>\n");
    writeFile("/tmp/pf/other.conf", "table <allowed> persist { 203.0.113.20 }\n");
    writeFile("/tmp/pf/pass-last.conf", "block out all\npass out proto tcp to 203.0.113.20\n");
    writeFile("/tmp/pf/block-last.conf", "pass out proto tcp to 203.0.113.20\nblock out all\n");
    writeFile("/tmp/pf/quick-first.conf", "pass out quick proto tcp to 203.0.113.20\nblock out all\n");

    const std::string en0 = "192.168.1.10", none;
    struct Step {
        std::string command;
        std::string tcp20, udp20, tcp21;
    };
    const Step steps[] = {
        {"true", en0, en0, en0},
        {"pfctl -q -f /tmp/pf/main.conf", en0, en0, en0},  // loaded, not enabled
        {"pfctl -q -e", none, none, en0},
        {"pfctl -q -T load -f /tmp/pf/other.conf", en0, en0, none},
        {"pfctl -q -d", en0, en0, en0},
        {"pfctl -q -e", en0, en0, none},
        {"pfctl -q -F rules", en0, en0, en0},
        // The last matching rule decides, unless a quick one matched first.
        {"pfctl -q -f /tmp/pf/pass-last.conf", en0, none, none},
        {"pfctl -q -f /tmp/pf/block-last.conf", none, none, none},
        {"pfctl -q -f /tmp/pf/quick-first.conf", en0, none, none},
        {"pfctl -q -F all", en0, en0, en0},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.command);
        const Outcome r = run(step.command);
        ASSERT_EQ(r.code, 0) << r.out;
        EXPECT_EQ(internet_peers::probe(true, "203.0.113.20"), step.tcp20);
        EXPECT_EQ(internet_peers::probe(false, "203.0.113.20"), step.udp20);
        EXPECT_EQ(internet_peers::probe(true, "203.0.113.21"), step.tcp21);
    }
    EXPECT_EQ(run("pfctl -q -d").code, 0);
}

// pfctl reads a quoted interface as the interface, on its own, in a list
// and in an anchor's block; a route option is read, its rule filters. What
// -n takes the load takes, and what nftables would not take fails -n as it
// fails the load, pf and the filter as they were.
TEST_F(PfEnforce, QuotedInterfacesLoadAndFilterAsChecked) {
    internet_peers::Peers peers;
    ASSERT_TRUE(peers.listen("203.0.113.23"));
    ASSERT_TRUE(peers.listen("203.0.113.23", 8));
    peers.start();
    const std::string en0 = "192.168.1.10", none;
    const struct {
        const char* rules;
        std::string tcp, udp;
        int port = internet_peers::kPort;
    } cases[] = {
        {"block out all\npass out quick on \"en0\" proto tcp to 203.0.113.23\n", en0, none},
        {"block out all\npass out quick on { \"en0\" \"utun9\" } proto udp to 203.0.113.23\n", none, en0},
        {"block out all\nanchor \"zorvikvpn_vpn_traffic\" all {\npass out quick on \"utun9\" all\n"
         "pass out quick on 'en0' proto tcp to 203.0.113.23\n}\n",
         en0, none},
        {"pass out all\nblock out quick on ! \"en0\" all\nblock out quick on \"en0\" proto tcp to 203.0.113.23\n", none,
         en0},
        {"block out all\npass out quick on \"en0\" route-to (\"en0\" 192.168.1.1) proto udp to 203.0.113.23\n", none,
         en0},
        {"set skip on { \"lo0\" \"en0\" }\nblock all\n", en0, en0},
        // Port 10 as pfctl reads it, not nft's octal 8.
        {"pass out all\nblock out quick proto tcp to 203.0.113.23 port 010\n", en0, en0, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rules);
        writeFile("/tmp/pf/quoted.conf", c.rules);
        const Outcome checked = run("pfctl -n -q -f /tmp/pf/quoted.conf");
        EXPECT_EQ(checked.code, 0) << checked.out;
        const Outcome loaded = run("pfctl -q -e -f /tmp/pf/quoted.conf");
        ASSERT_EQ(loaded.code, 0) << loaded.out;
        EXPECT_EQ(internet_peers::probe(true, "203.0.113.23", c.port), c.tcp);
        EXPECT_EQ(internet_peers::probe(false, "203.0.113.23", c.port), c.udp);
        EXPECT_EQ(run("pfctl -q -d").code, 0);
    }

    writeFile("/tmp/pf/good.conf", "block out all\npass out quick on \"en0\" proto tcp to 203.0.113.23\n");
    ASSERT_EQ(run("pfctl -q -e -f /tmp/pf/good.conf").code, 0);
    const std::string filter = run("nft list ruleset").out;
    const std::string pf = run("pfctl -s rules").out;
    writeFile("/tmp/pf/empty.conf", "block out all\npass out quick on \"\" all\n");
    const Outcome checked = run("pfctl -n -q -f /tmp/pf/empty.conf");
    const Outcome loaded = run("pfctl -q -f /tmp/pf/empty.conf");
    EXPECT_EQ(checked.code, 1);
    EXPECT_EQ(loaded.code, 1);
    EXPECT_NE(checked.out.find("Empty string is not allowed"), std::string::npos) << checked.out;
    EXPECT_NE(loaded.out.find("Empty string is not allowed"), std::string::npos) << loaded.out;
    EXPECT_EQ(run("nft list ruleset").out, filter);
    EXPECT_EQ(run("pfctl -s rules").out, pf);
    EXPECT_EQ(internet_peers::probe(true, "203.0.113.23"), en0);
    EXPECT_EQ(run("pfctl -q -d").code, 0);
}

// An interface name pfctl would not take, or nft could not hold as one
// name, is refused before nft reads it: no include of a file (its lines
// would be in the message), no comment or statement ending a rule early.
// So is a rule that would mean something else, and an anchor named with a
// newline ends no comment.
TEST_F(PfEnforce, NamesReachNftOnlyAsRead) {
    // nft reads an include's relative path from /etc.
    writeFile("/etc/k", "KVSECRET_ROOT_7731 here\n");
    ASSERT_EQ(run("chmod 600 /etc/k").code, 0);
    writeFile("/tmp/pf/good.conf", "block out all\npass out quick on en0 proto tcp to 203.0.113.9 port 80\n");
    ASSERT_EQ(run("pfctl -q -e -f /tmp/pf/good.conf").code, 0);
    const std::string filter = run("nft list ruleset").out;
    const std::string pf = run("pfctl -s rules").out;

    const std::string tooLong = "interface name too long",
                      odd = "interface names other than letters and digits are not enforced in the sandbox";
    const struct {
        std::string rules;
        int line;
        std::string message;
    } cases[] = {
        {"anchor \"zorvikvpn_vpn_traffic\" {\npass out on 'x\" accept ; include \"/etc/k\" ; oifname \"y' all\n}", 2,
         tooLong},
        {"set skip on 'lo0\" accept ; include \"/etc/k\" ; iifname \"x'", 1, tooLong},
        {"pass out on x\";include\"k all", 1, odd},
        {"pass all\nblock out on 'en0\" # ' all", 2, odd},
        {"pass out on \"en0;flush ruleset\" all", 1, tooLong},
        {"set skip on { lo0 \"en0;x\" }", 1, odd},
        {"pass out on abcdefghijklmnop all", 1, tooLong},
        {"pass out on { \"en$0\" \"utun9\" } all", 1, odd},
        {"block out on \"en@0\" all", 1, odd},
        {"pass out on \"{en0}\" all", 1, odd},
        {"block out on \"en*\" all", 1, odd},
        {"block out on \"en0\r\" all", 1, odd},
        {"block out on { !en0 } all", 1, "negated interfaces in lists are not enforced in the sandbox"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rules);
        writeFile("/tmp/pf/hostile.conf", c.rules + "\n");
        for (const char* command : {"pfctl -n -q -f /tmp/pf/hostile.conf", "pfctl -q -f /tmp/pf/hostile.conf"}) {
            const Outcome r = run(command);
            EXPECT_EQ(r.code, 1);
            EXPECT_EQ(r.out, "/tmp/pf/hostile.conf:" + std::to_string(c.line) + ": " + c.message +
                                 "\npfctl: Syntax error in config file: pf rules not loaded\n");
        }
        EXPECT_EQ(run("nft list ruleset").out, filter);
        EXPECT_EQ(run("pfctl -s rules").out, pf);
    }

    writeFile("/tmp/pf/all.conf", "block out all\nanchor \"*\" all\n");
    writeFile("/tmp/pf/table.conf", "table <t> persist { 203.0.113.9 }\npass out quick to <t>\n");
    ASSERT_EQ(run("pfctl -q -f /tmp/pf/all.conf").code, 0);
    const Outcome named = run("pfctl -q -a \"$(printf 'x\\ninclude \"k\"')\" -f /tmp/pf/table.conf");
    EXPECT_EQ(named.code, 0) << named.out;
    EXPECT_EQ(named.out.find("KVSECRET"), std::string::npos) << named.out;
    EXPECT_NE(run("nft list ruleset").out.find("ip daddr @t"), std::string::npos);
    EXPECT_EQ(run("pfctl -q -d").code, 0);
}

// A connection pf passed keeps passing when the rules change, until its
// state is flushed.
TEST_F(PfEnforce, StatesOutliveRuleChangesUntilFlushed) {
    internet_peers::Peers peers;
    ASSERT_TRUE(peers.listen("203.0.113.22"));
    peers.start();
    writeFile("/tmp/pf/udp.conf", "pass out quick proto udp to 203.0.113.22\nblock all\n");
    writeFile("/tmp/pf/none.conf", "block all\n");
    ASSERT_EQ(run("pfctl -q -e -f /tmp/pf/udp.conf").code, 0);

    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    internet_peers::SocketAddress to;
    socklen_t length = 0;
    ASSERT_TRUE(internet_peers::socketAddress("203.0.113.22", internet_peers::kPort, to, length));
    ASSERT_EQ(::connect(fd, &to.any, length), 0);
    const auto exchange = [fd] {
        char buffer[64];
        pollfd p{fd, POLLIN, 0};
        return ::send(fd, "?", 1, 0) == 1 && ::poll(&p, 1, 5000) == 1 && ::recv(fd, buffer, sizeof buffer, 0) > 0;
    };
    EXPECT_TRUE(exchange());
    ASSERT_EQ(run("pfctl -q -f /tmp/pf/none.conf").code, 0);
    EXPECT_TRUE(exchange());
    EXPECT_EQ(internet_peers::probe(false, "203.0.113.22"), "");
    ASSERT_EQ(run("pfctl -q -F states").code, 0);
    EXPECT_FALSE(exchange());
    ::close(fd);
    EXPECT_EQ(run("pfctl -q -d").code, 0);
}

}  // namespace
