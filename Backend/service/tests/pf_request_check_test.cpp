// What a pf request may name and load: the texts the client and the daemon
// write pass, and anything outside their grammar is refused with the line
// and the word.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "common/ipc/network_records.h"
#include "firewall/pf_request_check.h"
#include "firewall/firewall_controller_service.h"
#include "firewall/firewall_on_boot.h"
#include "pf_grammar_cases.h"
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
// "{ PREFIX1 PREFIX2 ... PREFIXn }"
std::string list(const std::string& prefix, int n) {
    std::string text = "{";
    for (int i = 1; i <= n; ++i) text += " " + prefix + std::to_string(i);
    return text + " }";
}

// n addresses, one after another from 10.0.0.1.
std::string addresses(uint64_t n) {
    std::string text;
    for (uint64_t i = 1; i <= n; ++i)
        text += "10." + std::to_string(i >> 16) + "." + std::to_string((i >> 8) & 255) + "." + std::to_string(i & 255) +
                " ";
    return text;
}

std::string times(const std::string& line, uint64_t n) {
    std::string text;
    for (uint64_t i = 0; i < n; ++i) text += line;
    return text;
}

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
    pf_grammar_cases::Checker cases;
    size_t anchors = 0;
    for (const char* name : {"pf-empty.conf", "pf-tunnel-server-awdl-lan.conf"}) {
        const std::string ruleset = golden(name);
        ASSERT_NE(ruleset.find("load anchor"), std::string::npos) << name;
        EXPECT_EQ(cases.check(ruleset, Target::Ruleset), std::vector<std::string>{}) << name;
        for (const std::string& block : blocks(ruleset)) {
            EXPECT_EQ(cases.check(block, Target::Anchor), std::vector<std::string>{}) << block;
            ++anchors;
        }
    }
    EXPECT_EQ(anchors, 3u);
    EXPECT_EQ(cases.check(kClientRules, Target::Ruleset), std::vector<std::string>{});
    // The daemon's own: the boot ruleset and the split tunnel's exceptions.
    for (const bool lan : {false, true}) {
        for (const char* ips : {"", "203.0.113.9 198.51.100.1 ", "10.0.0.0/8 2001:db8::1 2001:db8::/32 "})
            EXPECT_EQ(cases.check(FirewallOnBootManager::ruleset(ips, lan), Target::Ruleset),
                      std::vector<std::string>{})
                << lan << ips;
    }
    using M = vpn::SplitTunnelingMode;
    for (const bool connected : {false, true}) {
        for (const M mode : {M::Exclusive, M::Inclusive}) {
            const std::string table = FirewallControllerService::exceptionTable(connected, true, mode,
                                                                                {"198.51.100.8", "203.0.113.0/24",
                                                                                 "2001:db8::8"});
            EXPECT_EQ(cases.check(table, Target::Tables), std::vector<std::string>{}) << table;
        }
    }
    // Forms of the same words: quoted names, lists, comments, the system's
    // translations and anchors evaluated, the client's anchors named quoted.
    for (const auto& [rules, target] : std::vector<std::pair<std::string, Target>>{
             {"set skip on \"lo0\"\nset skip on { lo0, 'utun9' }\n", Target::Ruleset},
             {"pass out on { \"en0\" \"utun9\" } all\nblock out on abcdefghijklmno all\n", Target::Anchor},
             {"anchor \"com.apple/*\" all\nanchor 'zorvikvpn_vpn_traffic'\nanchor \"zorvikvpn_lan_traffic\" all\n",
              Target::Ruleset},
             {"# route-to, include, $m, 'x\" ; \n\npass out quick inet proto tcp to 10.8/16 port { 80, 443 } # a\n",
              Target::Anchor},
             {"nat-anchor \"com.apple/*\"\nrdr-anchor 'com.apple/*' all\n", Target::Ruleset},
             {"table <zorvikvpn_ips> persist {10.0.0.1, 2001:db8::1 0/1}\n", Target::Tables},
             // What pfctl makes of a text, up to the bounds.
             {times("pass\n", kMaxRules), Target::Anchor},
             {"pass out on " + list("en", 10) + " proto { tcp udp } from any port " + list("", 100) + " to any port " +
                  list("", 50) + "\n",
              Target::Anchor},
             {"table <zorvikvpn_ips> persist { " + addresses(kMaxTableEntries / 2) + "}\n" +
                  "table <zorvikvpn_split_tunnel_ips> persist { " + addresses(kMaxTableEntries / 2) + "}\n",
              Target::Tables},
         })
        EXPECT_EQ(rulesRefusal(rules, target), std::nullopt) << rules;
}

TEST(FirewallRequestCheck, OthersAnchorsAndTablesAreRefusedByName) {
    for (const char* anchor : {"com.apple/250.ApplicationFirewall", "com.apple", "latesys", "zorvikvpn_vpn_traffic/x",
                               "zorvikvpn", "-F", "../latesys", "zorvikvpn_vpn_traffic "})
        EXPECT_EQ(anchorRefusal(anchor), std::string(SC::kPfAnchorNotTheClients)) << anchor;
    for (const char* table : {"latesys_hosts", "zorvikvpn", "zorvikvpn_ips ", "__automatic_0"})
        EXPECT_EQ(tableRefusal(table), std::string(SC::kPfTableNotTheClients)) << table;
}

TEST(FirewallRequestCheck, WordsOutsideTheClientsGrammarAreRefusedWithTheLineAndTheWord) {
    const std::string own = "anchor zorvikvpn_vpn_traffic all {\n";
    const struct {
        std::string rules;
        Target target;
        std::string why;  // after the common reason
    } cases[] = {
        // Quoted names are interface names only in an interface's shape.
        {"pass out on 'x\" accept ; include \"/root/kvsecret\" ; oifname \"y' all\n", Target::Anchor,
         "line 1: \"x\" accept ; include \"/root/kvsecret\" ; oifname \"y\": not an interface name"},
        {own + "pass out on 'x\" accept ; include \"/root/kvsecret\" ; oifname \"y' all\n}\n", Target::Ruleset,
         "line 2: \"x\" accept"},
        {"set skip on 'lo0\" accept ; include \"/root/kvsecret\" ; iifname \"x'\n", Target::Ruleset,
         "line 1: \"lo0\" accept ; include"},
        {"pass all\nblock out on 'en0\" # ' all\n", Target::Anchor, "line 2: \"en0\" # \""},
        {"pass out on \"en0;flush ruleset\" all\n", Target::Anchor, "line 1: \"en0;flush ruleset\""},
        {"pass out on { en0 \"utun9 \" } all\n", Target::Anchor, "line 1: \"utun9 \""},
        {"set skip on abcdefghijklmnop\n", Target::Ruleset, "line 1: \"abcdefghijklmnop\""},
        {"pass out on 9en all\n", Target::Anchor, "line 1: \"9en\""},
        // Translating, shaping, marking: words the client's rules never use.
        {"pass in quick inet6 from any to 64:ff9b::/96 af-to inet from 192.0.2.1\n", Target::Anchor,
         "line 1: \"af-to\""},
        {"dummynet-anchor \"her\"\ndummynet out quick all pipe 1\n", Target::Ruleset, "line 1: \"her\""},
        {"dummynet out quick all pipe 1\n", Target::Ruleset, "line 1: \"dummynet\""},
        {"pass out quick all dnpipe 1\n", Target::Anchor, "line 1: \"dnpipe\""},
        {"pass out quick all dnqueue 1\n", Target::Anchor, "line 1: \"dnqueue\""},
        {"pass out quick all tag her\n", Target::Anchor, "line 1: \"tag\""},
        {"pass\npass in quick tagged her\n", Target::Anchor, "line 2: \"tagged\""},
        {"pass out quick all rtable 1\n", Target::Anchor, "line 1: \"rtable\""},
        {"pass out quick all queue q1\n", Target::Anchor, "line 1: \"queue\""},
        {"pass out quick all set prio 7\n", Target::Anchor, "line 1: \"set\""},
        {"set prio 7\n", Target::Ruleset, "line 1: \"prio\""},
        {"altq on en0 cbq bandwidth 10Mb queue { q1 }\n", Target::Ruleset, "line 1: \"altq\""},
        {"scrub out all max-mss 100 min-ttl 255 random-id\n", Target::Ruleset, "line 1: \"max-mss\""},
        {"scrub out all random-id\n", Target::Ruleset, "line 1: \"random-id\""},
        {"scrub out all set-tos lowdelay\n", Target::Ruleset, "line 1: \"set-tos\""},
        {"scrub in all fragment reassemble\n", Target::Anchor, "line 1: \"scrub\""},
        {"pass out label \"it\"\n", Target::Anchor, "line 1: \"label\""},
        {"pass out all keep state\n", Target::Anchor, "line 1: \"keep\""},
        {"block drop all\n", Target::Anchor, "line 1: \"drop\""},
        {"pass out proto icmp6\n", Target::Anchor, "line 1: \"icmp6\""},
        {"pass out quick from any to vpn.example.net\n", Target::Anchor, "line 1: \"vpn.example.net\""},
        {"pass out quick to 10.0.0.1/33\n", Target::Anchor, "line 1: \"10.0.0.1\""},
        {"pass out quick to 300.0.0.1\n", Target::Anchor, "line 1: \"300.0.0.1\""},
        {"pass out quick proto tcp to any port 65536\n", Target::Anchor, "line 1: \"65536\""},
        // Translations and redirections, wherever they stand.
        {"rdr pass on en0 proto tcp from any to any port 22 -> 127.0.0.1 port 2222\n", Target::Ruleset,
         "line 1: \"rdr\""},
        {"nat on en0 from 10.0.0.0/8 to any -> (en0)\n", Target::Ruleset, "line 1: \"nat\""},
        {"binat on en0 from 10.0.0.5 to any -> 192.0.2.5\n", Target::Ruleset, "line 1: \"binat\""},
        {"no rdr on en0 proto tcp to port 22\n", Target::Anchor, "line 1: \"no\""},
        {own + "rdr on lo0 proto tcp to port 80 -> 127.0.0.1 port 8080\n}\n", Target::Ruleset, "line 2: \"rdr\""},
        {"pass out on en0 nat-to 192.0.2.1\n", Target::Anchor, "line 1: \"nat-to\""},
        {"rdr-anchor \"latesys\"\n", Target::Ruleset, "line 1: \"latesys\""},
        {"nat-anchor \"/com.apple/*\"\n", Target::Ruleset, "line 1: \"/com.apple/*\""},
        {"nat-anchor \"com.apple/*\"\n", Target::Anchor, "line 1: \"nat-anchor\""},
        {own + "rdr-anchor \"com.apple/*\" all\n}\n", Target::Ruleset, "line 2: \"rdr-anchor\""},
        {"binat-anchor \"com.apple/*\"\n", Target::Ruleset, "line 1: \"binat-anchor\""},
        {"pass out quick dup-to (en0 192.0.2.66) all\n", Target::Anchor, "line 1: \"dup-to\""},
        {"pass in all\npass out on en0 route-to { (en0 192.0.2.66) } round-robin inet all\n", Target::Anchor,
         "line 2: \"route-to\""},
        {"pass out on en0 route-to(en0 192.0.2.66) all\n", Target::Anchor, "line 1: \"route-to\""},
        {"pass out\troute-to (en0 192.0.2.66)\n", Target::Anchor, "line 1: \"route-to\""},
        {own + "pass in quick on en0 reply-to (en0 192.0.2.66) proto tcp to port 22\n}\n", Target::Ruleset,
         "line 2: \"reply-to\""},
        {"pass out fastroute all\n", Target::Anchor, "line 1: \"fastroute\""},
        {"pass in proto tcp to any port 80 divert-to 127.0.0.1 port 8080\n", Target::Anchor, "line 1: \"divert-to\""},
        {"pass out proto tcp divert-reply\n", Target::Ruleset, "line 1: \"divert-reply\""},
        {"pass out divert-packet port 700\n", Target::Anchor, "line 1: \"divert-packet\""},
        // Filling another anchor.
        {"anchor \"com.apple/250.ApplicationFirewall\" {\npass in quick all\n}\n", Target::Ruleset,
         "line 1: \"com.apple/250.ApplicationFirewall\": an inline block"},
        {"pass all\nanchor latesys all {\npass in quick all\n}\n", Target::Ruleset, "line 2: \"latesys\""},
        {"nat-anchor zorvikvpn_vpn_traffic {\n}\n", Target::Ruleset, "line 1: \"zorvikvpn_vpn_traffic\""},
        {own + "anchor zorvikvpn_lan_traffic {\n}\n}\n", Target::Ruleset, "line 2: \"zorvikvpn_lan_traffic\""},
        {own + "pass\n}\n", Target::Anchor, "line 1: \"zorvikvpn_vpn_traffic\""},
        {own + "}\n", Target::Tables, "line 1: \"anchor\""},
        {own + "pass\n", Target::Ruleset, "line 1: an inline block not closed"},
        {"anchor {\npass in quick all\n}\n", Target::Ruleset, "line 1: \"{\""},
        {"anchor \"com.apple/x\" proto tcp {\npass\n}\n", Target::Ruleset, "line 1: \"proto\""},
        {"anchor zorvikvpn_vpn_traffic { pass in quick all }\n", Target::Ruleset, "line 1: \"pass\""},
        {"-anchor \"com.apple/x\" {\n}\n", Target::Ruleset, "line 1: \"-\""},
        {"}\npass\n", Target::Ruleset, "line 1: \"}\""},
        // Evaluating anchors other than the client's and the system's, inside
        // the client's anchors at all, or one twice: nothing nests, loops or
        // names more anchors than the client's rules do.
        {"anchor \"/latesys\"\n", Target::Anchor, "line 1: \"/latesys\": not in the client's anchors"},
        {"pass all\nanchor \"com.apple/*\" all\n", Target::Anchor, "line 2: \"com.apple/*\""},
        {"pass all\nanchor \"/zorvikvpn_vpn_traffic\"\n", Target::Anchor, "line 2: \"/zorvikvpn_vpn_traffic\""},
        {"anchor \"../zorvikvpn_vpn_traffic\"\n", Target::Anchor, "line 1: \"../zorvikvpn_vpn_traffic\""},
        {"anchor zorvikvpn_vpn_traffic\n", Target::Anchor, "line 1: \"zorvikvpn_vpn_traffic\""},
        {own + "anchor \"../zorvikvpn_vpn_traffic\"\n}\n", Target::Ruleset, "line 2: \"../zorvikvpn_vpn_traffic\""},
        {"anchor \"x1\"\nanchor \"x2\"\n", Target::Ruleset,
         "line 1: \"x1\": not an anchor the client's rules evaluate"},
        {"anchor \"a/a/a/a\"\n", Target::Ruleset, "line 1: \"a/a/a/a\""},
        {"anchor \"/zorvikvpn_vpn_traffic\"\n", Target::Ruleset, "line 1: \"/zorvikvpn_vpn_traffic\""},
        {"anchor \"com.apple\"\n", Target::Ruleset, "line 1: \"com.apple\""},
        {"anchor \"com.apple/250.ApplicationFirewall\"\n", Target::Ruleset, "line 1: \"com.apple/250"},
        {"anchor zorvikvpn_vpn_traffic all\nanchor \"zorvikvpn_vpn_traffic\"\n", Target::Ruleset,
         "line 2: \"zorvikvpn_vpn_traffic\": named once already"},
        {own + "}\nanchor zorvikvpn_vpn_traffic all\n", Target::Ruleset, "line 3: \"zorvikvpn_vpn_traffic\""},
        {"anchor \"com.apple/*\"\npass all\nanchor \"com.apple/*\" all\n", Target::Ruleset, "line 3: \"com.apple/*\""},
        {"nat-anchor \"com.apple/*\"\nnat-anchor 'com.apple/*'\n", Target::Ruleset, "line 2: \"com.apple/*\""},
        {"load anchor \"com.apple\" from \"/etc/pf.anchors/com.apple\"\n"
         "load anchor \"com.apple\" from \"/etc/pf.anchors/com.apple\"\n",
         Target::Ruleset, "line 2: \"com.apple\": named once already"},
        // Loading from files.
        {"load anchor \"latesys\" from \"/tmp/her.conf\"\n", Target::Ruleset, "line 1: \"latesys\""},
        {"load anchor \"com.apple\" from \"/tmp/her.conf\"\n", Target::Ruleset, "line 1: \"/tmp/her.conf\""},
        {"load anchor \"com.apple\" from \"/etc/pf.anchors/com.apple\"\n", Target::Anchor, "line 1: \"load\""},
        {own + "load anchor \"com.apple\" from \"/etc/pf.anchors/com.apple\"\n}\n", Target::Ruleset,
         "line 2: \"load\""},
        {"table <zorvikvpn_ips> persist file \"/etc/master.passwd\"\n", Target::Tables, "line 1: \"file\""},
        {"include \"/etc/pf.conf\"\n", Target::Ruleset, "line 1: \"include\""},
        {"set fingerprints \"/etc/master.passwd\"\n", Target::Ruleset, "line 1: \"/etc/master.passwd\""},
        // Others' tables, defined or used; a table request holds tables only.
        {"table <latesys_hosts> persist { 1.2.3.4 }\n", Target::Tables, "line 1: \"latesys_hosts\""},
        {"table < \"latesys_hosts\" > { 1.2.3.4 }\n", Target::Tables, "line 1: \"latesys_hosts\""},
        {"pass out to <zorvikvpn_ips>\nblock from <latesys_hosts>\n", Target::Anchor, "line 2: \"latesys_hosts\""},
        {"table \"zorvikvpn_ips\" { 1.2.3.4 }\n", Target::Tables, "line 1: \"zorvikvpn_ips\""},
        {"table <zorvikvpn_ips> persist { 198.51.100.1\n", Target::Tables, "line 1: the line's end"},
        {"table <zorvikvpn_ips> { 1.2.3.4 }\npass all\n", Target::Tables, "line 2: \"pass\""},
        {"table <zorvikvpn_ips> persist\n", Target::Anchor, "line 1: \"table\""},
        // Macros and what would hide a word from this reading.
        {"a = \"com.apple/x\"\n", Target::Ruleset, "line 1: \"a\""},
        {"pass\nanchor $a {\n}\n", Target::Ruleset, "line 2: a macro"},
        {"anc\\\nhor \"com.apple/x\" {\n}\n", Target::Ruleset, "line 1: a backslash"},
        {"# a comment \\\nanchor \"com.apple/x\"\n", Target::Ruleset, "line 1: a backslash"},
        {"pass on \"en\\\"0\"\n", Target::Anchor, "line 1: a backslash"},
        {"pass on \"a\nb\"\n", Target::Anchor, "line 1: a quoted text not closed on its line"},
        {"pass all\r\n", Target::Anchor, "line 1: a control byte"},
        {std::string("pass all\0anchor x {\n", 20), Target::Anchor, "line 1: a control byte"},
        {"pass on \xc3\xa4n0\n", Target::Anchor, "line 1: a byte outside ASCII"},
        // pfctl keeps a quote inside a word: no keyword, no name.
        {"anchor\"latesys\" {\npass in quick all\n}\n", Target::Ruleset, "line 1: \"anchor\"latesys\"\""},
        {"pass all\nanchor'com.apple' {\n}\n", Target::Ruleset, "line 2: \"anchor'com.apple'\""},
        {"table <zorvikvpn_ips> persist file\"/etc/rootips\"\n", Target::Tables, "line 1: \"file\"\""},
        {"anchor 'com.apple/250.ApplicationFirewall' {\npass in quick all\n}\n", Target::Ruleset,
         "line 1: \"com.apple/250.ApplicationFirewall\""},
        // pfctl reads "<name>=" as "<name" and ">=".
        {"pass out to <zorvikvpn_ips>= 1\n", Target::Anchor, "line 1: \">=\""},
        // Past what pfctl may make of one text: lists multiply into rules,
        // lines add up, table entries add up over the tables.
        {"pass all\npass out proto tcp from any port " + list("", 1000) + " to any port " + list("", 1000) + "\n",
         Target::Anchor, "line 2: \"pass\": more than 100000 rules once pfctl expands the lists"},
        {"pass out on " + list("en", 50) + " proto { tcp udp } from any port " + list("", 40) + " to any port " +
             list("", 40) + "\n",
         Target::Anchor, "line 1: \"pass\": more than 100000 rules"},
        {own + "block in on " + list("utun", 400) + " proto { tcp, udp, icmp } to any port " + list("", 100) + "\n}\n",
         Target::Ruleset, "line 2: \"block\": more than 100000 rules"},
        {"scrub in on " + list("en", 1000) + " from any port " + list("", 101) + "\n", Target::Ruleset,
         "line 1: \"scrub\": more than 100000 rules"},
        {times("pass\n", kMaxRules) + "anchor \"com.apple/*\"\n", Target::Ruleset,
         "line 100001: \"anchor\": more than 100000 rules"},
        {"table <zorvikvpn_ips> persist { " + addresses(kMaxTableEntries / 2) + "}\n" +
             "table <zorvikvpn_split_tunnel_ips> { " + addresses(kMaxTableEntries / 2 + 1) + "}\n",
         Target::Tables, "line 2: \"10.1.134.161\": more than 200000 table entries"},
    };
    for (const auto& c : cases) {
        const std::optional<std::string> refused = rulesRefusal(c.rules, c.target);
        ASSERT_TRUE(refused.has_value()) << c.rules;
        EXPECT_EQ(refused->rfind(std::string(SC::kPfRulesNotTheClients) + ": " + c.why, 0), 0u) << *refused;
    }
}
