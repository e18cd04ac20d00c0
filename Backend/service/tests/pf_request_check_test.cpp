// What a pf request may name and load: the client's own texts pass, and
// whatever would reach another anchor or have pfctl read a file is refused
// with where and what.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "common/ipc/network_records.h"
#include "firewall/pf_request_check.h"
#include "split_tunnel_samples.h"

using namespace pf_request;
namespace SC = ServiceCommunication;

namespace {

std::string golden(const std::string& name) {
    std::ifstream in(std::string(KESTRAVA_CLIENT_GOLDEN) + "/" + name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The inline blocks of a whole ruleset, as the client sends each into its anchor.
std::vector<std::string> blocks(const std::string& ruleset) {
    std::vector<std::string> out;
    std::istringstream lines(ruleset);
    std::string line;
    std::string* block = nullptr;
    while (std::getline(lines, line)) {
        if (line == "}") {
            block = nullptr;
        } else if (block) {
            *block += line + "\n";
        } else if (line.size() > 1 && line.compare(line.size() - 2, 2, " {") == 0) {
            block = &out.emplace_back();
        }
    }
    return out;
}

}  // namespace

TEST(FirewallRequestCheck, TheClientsOwnNamesAndTextsPass) {
    for (const char* anchor : {"", "zorvikvpn_vpn_traffic", "zorvikvpn_lan_traffic", "zorvikvpn_static_ports_traffic"})
        EXPECT_EQ(anchorRefusal(anchor), std::nullopt) << anchor;
    for (const char* table : {"", "zorvikvpn_ips", "zorvikvpn_split_tunnel_ips"})
        EXPECT_EQ(tableRefusal(table), std::nullopt) << table;
    size_t anchors = 0;
    for (const char* name : {"pf-empty.conf", "pf-tunnel-server-awdl-lan.conf"}) {
        const std::string ruleset = golden(name);
        ASSERT_NE(ruleset.find("load anchor"), std::string::npos) << name;
        EXPECT_EQ(rulesRefusal(ruleset, Target::Ruleset), std::nullopt) << name;
        for (const std::string& block : blocks(ruleset)) {
            EXPECT_EQ(rulesRefusal(block, Target::Anchor), std::nullopt) << block;
            ++anchors;
        }
    }
    EXPECT_EQ(anchors, 3u);
    EXPECT_EQ(rulesRefusal(kClientRules, Target::Ruleset), std::nullopt);
    EXPECT_EQ(rulesRefusal("table <zorvikvpn_ips> persist {}\n", Target::Tables), std::nullopt);
    EXPECT_EQ(rulesRefusal("table <zorvikvpn_ips> persist {10.0.0.1 2001:db8::1 }\n", Target::Tables), std::nullopt);
    // Anchor rules that only evaluate others' anchors, and the words below in
    // comments and quotes, where pfctl takes no keyword.
    EXPECT_EQ(rulesRefusal("anchor \"/latesys\"\nanchor \"com.apple/*\" all\n", Target::Anchor), std::nullopt);
    EXPECT_EQ(rulesRefusal("# load anchor x from \"/f\", include, file, route-to, $m\n"
                           "pass out label \"file include load dup-to\"\n",
                           Target::Ruleset),
              std::nullopt);
    // The system's translations evaluated from the whole ruleset, as the
    // client's does; quotes of either kind where a word starts.
    EXPECT_EQ(rulesRefusal("nat-anchor \"com.apple/*\"\nrdr-anchor \"com.apple/*\" all\nbinat-anchor 'com.apple/*'\n",
                           Target::Ruleset),
              std::nullopt);
    EXPECT_EQ(rulesRefusal("pass out label 'it \"is\"' # a 'comment\"\npass in label \"it's\"\n", Target::Anchor),
              std::nullopt);
}

TEST(FirewallRequestCheck, OthersAnchorsAndTablesAreRefusedByName) {
    for (const char* anchor : {"com.apple/250.ApplicationFirewall", "com.apple", "latesys", "zorvikvpn_vpn_traffic/x",
                               "zorvikvpn", "-F", "../latesys", "zorvikvpn_vpn_traffic "})
        EXPECT_EQ(anchorRefusal(anchor), std::string(SC::kPfAnchorNotTheClients)) << anchor;
    for (const char* table : {"latesys_hosts", "zorvikvpn", "zorvikvpn_ips ", "__automatic_0"})
        EXPECT_EQ(tableRefusal(table), std::string(SC::kPfTableNotTheClients)) << table;
}

TEST(FirewallRequestCheck, RulesThatReachBeyondAreRefusedWithWhereAndWhat) {
    const std::string own = "anchor zorvikvpn_vpn_traffic all {\n";
    const struct {
        std::string rules;
        Target target;
        std::string why;  // after the common reason
    } cases[] = {
        // Filling another anchor.
        {"anchor \"com.apple/250.ApplicationFirewall\" {\npass in quick all\n}\n", Target::Ruleset,
         "line 1: an inline block for anchor \"com.apple/250.ApplicationFirewall\""},
        {"pass all\nanchor latesys all {\npass in quick all\n}\n", Target::Ruleset,
         "line 2: an inline block for anchor \"latesys\""},
        {"nat-anchor zorvikvpn_vpn_traffic {\n}\n", Target::Ruleset,
         "line 1: an inline block for nat-anchor \"zorvikvpn_vpn_traffic\""},
        {own + "anchor zorvikvpn_lan_traffic {\n}\n}\n", Target::Ruleset,
         "line 2: an inline block for anchor \"zorvikvpn_lan_traffic\""},
        {own + "pass\n}\n", Target::Anchor, "line 1: an inline block for anchor \"zorvikvpn_vpn_traffic\""},
        {own + "}\n", Target::Tables, "line 1: an inline block for anchor \"zorvikvpn_vpn_traffic\""},
        {"anchor {\npass in quick all\n}\n", Target::Ruleset, "line 1: an anchor rule without a name"},
        {"anchor \"com.apple/x\" proto tcp {\npass\n}\n", Target::Ruleset,
         "line 1: an anchor rule with options: anchor \"com.apple/x\""},
        {"anchor zorvikvpn_vpn_traffic { pass in quick all }\n", Target::Ruleset,
         "line 1: an anchor rule with options: anchor \"zorvikvpn_vpn_traffic\""},
        // pfctl's lexer makes "-" a token of its own, so "anchor" is a keyword here.
        {"-anchor \"com.apple/x\" {\n}\n", Target::Ruleset, "line 1: an inline block for anchor \"com.apple/x\""},
        // A list brace inside the client's block does not close it.
        {own + "pass proto { tcp, udp }\n}\nanchor \"latesys\" {\n}\n", Target::Ruleset,
         "line 4: an inline block for anchor \"latesys\""},
        // Loading from files.
        {"load anchor \"latesys\" from \"/tmp/her.conf\"\n", Target::Ruleset, "line 1: a load of an anchor"},
        {"load anchor \"com.apple\" from \"/tmp/her.conf\"\n", Target::Ruleset, "line 1: a load of an anchor"},
        {"load anchor \"com.apple\" from \"/etc/pf.anchors/com.apple\"\n", Target::Anchor,
         "line 1: a load of an anchor"},
        {own + "load anchor \"com.apple\" from \"/etc/pf.anchors/com.apple\"\n}\n", Target::Ruleset,
         "line 2: a load of an anchor"},
        {"table <zorvikvpn_ips> persist file \"/etc/master.passwd\"\n", Target::Tables,
         "line 1: a table read from a file"},
        {"include \"/etc/pf.conf\"\n", Target::Ruleset, "line 1: an included file"},
        {"set fingerprints \"/etc/master.passwd\"\n", Target::Ruleset,
         "line 1: a fingerprints file other than the system's"},
        // Others' tables, defined or used.
        {"table <latesys_hosts> persist { 1.2.3.4 }\n", Target::Tables, "line 1: the table \"latesys_hosts\""},
        {"table < \"latesys_hosts\" > { 1.2.3.4 }\n", Target::Tables, "line 1: the table \"latesys_hosts\""},
        {"pass out to <zorvikvpn_ips>\nblock from <latesys_hosts>\n", Target::Anchor,
         "line 2: the table \"latesys_hosts\""},
        {"table \"zorvikvpn_ips\" { 1.2.3.4 }\n", Target::Tables, "line 1: a table without its <name>"},
        // What could hide a word from this reading.
        {"a = \"com.apple/x\"\nanchor $a {\n}\n", Target::Ruleset, "line 2: a macro"},
        {"pass label \"$a\"\n", Target::Anchor, "line 1: a macro"},
        {"anc\\\nhor \"com.apple/x\" {\n}\n", Target::Ruleset, "line 1: a backslash"},
        {"# a comment \\\nanchor \"com.apple/x\"\n", Target::Ruleset, "line 1: a backslash"},
        {"pass label \"a\nb\"\n", Target::Anchor, "line 1: a quoted text not closed on its line"},
        {"pass all\r\n", Target::Anchor, "line 1: a control byte"},
        {std::string("pass all\0anchor x {\n", 20), Target::Anchor, "line 1: a control byte"},
        {"pass on \xc3\xa4n0\n", Target::Anchor, "line 1: a byte outside ASCII"},
        // pfctl keeps a quote inside a word; no keyword and no name hides there.
        {"anchor\"latesys\" {\npass in quick all\n}\n", Target::Ruleset, "line 1: a quote inside a word"},
        {"pass all\nanchor'com.apple' {\n}\n", Target::Ruleset, "line 2: a quote inside a word"},
        {"table <zorvikvpn_ips> persist file\"/etc/rootips\"\n", Target::Tables, "line 1: a quote inside a word"},
        {"pass out label x\"y\"\n", Target::Anchor, "line 1: a quote inside a word"},
        {"anchor 'com.apple/250.ApplicationFirewall' {\npass in quick all\n}\n", Target::Ruleset,
         "line 1: an inline block for anchor \"com.apple/250.ApplicationFirewall\""},
        {"table <zorvikvpn_ips> persist file '/etc/rootips'\n", Target::Tables, "line 1: a table read from a file"},
        // Translations: what is meant for the machine or another user would
        // reach a port she listens on.
        {"rdr pass on en0 proto tcp from any to any port 22 -> 127.0.0.1 port 2222\n", Target::Ruleset,
         "line 1: a rule that translates addresses or ports (rdr)"},
        {"nat on en0 from 10.0.0.0/8 to any -> (en0)\n", Target::Ruleset,
         "line 1: a rule that translates addresses or ports (nat)"},
        {"binat on en0 from 10.0.0.5 to any -> 192.0.2.5\n", Target::Ruleset,
         "line 1: a rule that translates addresses or ports (binat)"},
        {"no rdr on en0 proto tcp to port 22\n", Target::Anchor,
         "line 1: a rule that translates addresses or ports (rdr)"},
        {own + "rdr on lo0 proto tcp to port 80 -> 127.0.0.1 port 8080\n}\n", Target::Ruleset,
         "line 2: a rule that translates addresses or ports (rdr)"},
        {"pass out on en0 nat-to 192.0.2.1\n", Target::Anchor,
         "line 1: a rule that translates addresses or ports (nat-to)"},
        {"rdr-anchor \"latesys\"\n", Target::Ruleset,
         "line 1: a translation anchor other than the system's: rdr-anchor \"latesys\""},
        {"nat-anchor \"/com.apple/*\"\n", Target::Ruleset,
         "line 1: a translation anchor other than the system's: nat-anchor \"/com.apple/*\""},
        {"nat-anchor \"com.apple/*\"\n", Target::Anchor,
         "line 1: a translation anchor other than the system's: nat-anchor \"com.apple/*\""},
        {own + "binat-anchor \"com.apple/*\" all\n}\n", Target::Ruleset,
         "line 2: a translation anchor other than the system's: binat-anchor \"com.apple/*\""},
        // Options that hand her anchor's packets, everyone's, to another
        // interface, host or socket: wherever they stand in a rule.
        {"pass out quick dup-to (en0 192.0.2.66) all\n", Target::Anchor,
         "line 1: a rule that sends packets to another interface, address or socket (dup-to)"},
        {"pass in all\npass out on en0 route-to { (en0 192.0.2.66) } round-robin inet all\n", Target::Anchor,
         "line 2: a rule that sends packets to another interface, address or socket (route-to)"},
        {own + "pass in quick on en0 reply-to (en0 192.0.2.66) proto tcp to port 22\n}\n", Target::Ruleset,
         "line 2: a rule that sends packets to another interface, address or socket (reply-to)"},
        {"pass out fastroute all\n", Target::Anchor,
         "line 1: a rule that sends packets to another interface, address or socket (fastroute)"},
        {"pass in proto tcp to port 80 divert-to 127.0.0.1 port 8080\n", Target::Anchor,
         "line 1: a rule that sends packets to another interface, address or socket (divert-to)"},
        {"pass out proto tcp divert-reply\n", Target::Ruleset,
         "line 1: a rule that sends packets to another interface, address or socket (divert-reply)"},
        {"pass out divert-packet port 700\n", Target::Anchor,
         "line 1: a rule that sends packets to another interface, address or socket (divert-packet)"},
    };
    for (const auto& c : cases) {
        const std::optional<std::string> refused = rulesRefusal(c.rules, c.target);
        ASSERT_TRUE(refused.has_value()) << c.rules;
        // The reason, then where and what.
        EXPECT_EQ(refused->rfind(std::string(SC::kPfRulesReachOthers) + ": " + c.why, 0), 0u) << *refused;
    }
}
