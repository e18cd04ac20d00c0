// The pf service and the boot-time ruleset against the sandbox's fake pfctl.
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "firewall/firewall_controller_service.h"
#include "firewall/firewall_on_boot.h"
#include "sandbox_fixture.h"
#include "split_tunnel_samples.h"
#include "state/table.h"

namespace {

using Mode = vpn::SplitTunnelingMode;
using Lines = std::vector<std::string>;

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool exists(const std::string& path) {
    return ::access(path.c_str(), F_OK) == 0;
}

}  // namespace

using Firewall = SandboxTest;

TEST_F(Firewall, ExceptionTableLine) {
    const Lines two{"1.2.3.4", "5.6.7.8"};
    const std::string head = "table <zorvikvpn_split_tunnel_ips> persist { ";
    struct Case {
        bool connected, active;
        int mode;
        std::string tail;
    } cases[] = {
        {false, true, 0, " }\n"},          {true, false, 0, " }\n"},          {true, true, 0, "1.2.3.4 5.6.7.8  }\n"},
        {true, true, 1, " 0/1 128/1 }\n"}, {true, true, 7, " 0/1 128/1 }\n"},  // anything but 0 is inclusive
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FirewallControllerService::exceptionTable(c.connected, c.active, static_cast<Mode>(c.mode), two),
                  head + c.tail)
            << c.connected << c.active << c.mode;
    }
    EXPECT_EQ(FirewallControllerService::exceptionTable(true, true, Mode::Exclusive, {}), head + " }\n");
}

TEST_F(Firewall, MainRulesetIsFlushedLoadedEnabledAndGetsItsExceptionsBack) {
    auto& pf = FirewallControllerService::instance();
    pf.setSplitTunnelingEnabled(true, true, Mode::Exclusive);
    ASSERT_TRUE(pf.setSplitTunnelExceptions({"198.51.100.4"}));
    EXPECT_TRUE(journal().empty()) << "no rules loaded yet: no rule reads the table";

    // pf is noted as found before the first change, and what the load may
    // fill from one listing, whatever anchors the rules name.
    ASSERT_TRUE(pf.enable(kClientRules, "", ""));
    EXPECT_EQ(readFile("/etc/zorvikvpn/pf.conf"), kClientRules);
    EXPECT_EQ(journal(), (Lines{"pfctl -n -q -f /etc/zorvikvpn/pf_next.conf", "pfctl -si", "pfctl -v -s Anchors",
                                "pfctl -v -F all -f /etc/zorvikvpn/pf.conf", "pfctl -e",
                                "pfctl -T load -f /etc/zorvikvpn/pf_st.conf"}));
    EXPECT_FALSE(exists("/etc/zorvikvpn/pf_st.conf"));
    EXPECT_TRUE(fakemac::pfEnabled());
    EXPECT_EQ(fakemac::pfTable("zorvikvpn_ips"), Lines{"203.0.113.7"});
    EXPECT_EQ(exceptionTable(), Lines{"198.51.100.4"});

    // Loaded rules make every state change rewrite the table.
    fakemac::clearJournal();
    pf.setSplitTunnelingEnabled(true, true, Mode::Inclusive);
    EXPECT_EQ(exceptionTable(), (Lines{"0.0.0.0/1", "128.0.0.0/1"}));
    pf.setSplitTunnelingEnabled(false, true, Mode::Exclusive);
    EXPECT_TRUE(exceptionTable().empty());
    EXPECT_EQ(journal().size(), 2u);

    // Enabling again while pf is on is no failure.
    EXPECT_TRUE(pf.enable(kClientRules, "", ""));
}

TEST_F(Firewall, TablesOnlyOrOneAnchor) {
    auto& pf = FirewallControllerService::instance();
    ASSERT_TRUE(pf.enable(kClientRules, "zorvikvpn_ips", "zorvikvpn_vpn_traffic"));
    EXPECT_EQ(journal(), (Lines{"pfctl -n -q -T load -f /etc/zorvikvpn/pf_next.conf", "pfctl -si",
                                "pfctl -T load -f /etc/zorvikvpn/pf.conf"}));
    EXPECT_EQ(fakemac::pfTable("zorvikvpn_ips"), Lines{"203.0.113.7"});
    EXPECT_TRUE(fakemac::pfRules().empty());
    EXPECT_FALSE(fakemac::pfEnabled());

    fakemac::clearJournal();
    ASSERT_TRUE(pf.enable("pass out quick inet from any to 10.8.0.1\n", "", "zorvikvpn_vpn_traffic"));
    EXPECT_EQ(journal(), (Lines{"pfctl -n -q -a zorvikvpn_vpn_traffic -f /etc/zorvikvpn/pf_next.conf",
                                "pfctl -a zorvikvpn_vpn_traffic -f /etc/zorvikvpn/pf.conf"}));
    EXPECT_EQ(fakemac::pfRules("zorvikvpn_vpn_traffic"), Lines{"pass out quick inet from any to 10.8.0.1"});

    std::string out, reason;
    EXPECT_TRUE(pf.getRules("", "zorvikvpn_vpn_traffic", out, reason));
    EXPECT_EQ(out, "pass out quick inet from any to 10.8.0.1\n");
    EXPECT_TRUE(pf.getRules("zorvikvpn_ips", "zorvikvpn_vpn_traffic", out, reason));
    EXPECT_EQ(out, "   203.0.113.7\n");
    EXPECT_TRUE(pf.getRules("", "", out, reason));
    EXPECT_EQ(out, "");
}

// A pfctl step that fails is a failure, not a success.
// pfctl -s info as a real pf prints it (tests/samples/macos/pfctl-s-info-1.txt),
// after the ALTQ lines pfctl writes to its error stream first.
TEST_F(Firewall, EnabledIsReadFromRealStatus) {
    const std::string sample = readFile(std::string(KESTRAVA_MACOS_SAMPLES) + "/pfctl-s-info-1.txt");
    ASSERT_FALSE(sample.empty());
    const std::string disabled = "Status: Disabled                              Debug: Urgent\n" +
                                 sample.substr(sample.find('\n') + 1);
    const std::pair<std::string, bool> cases[] = {{sample, true}, {disabled, false}};
    auto& pf = FirewallControllerService::instance();
    for (const auto& [status, expected] : cases) {
        fakemac::addFault(
            {"pfctl", {"-si"}, 0, status, "No ALTQ support in kernel\nALTQ related functions disabled\n", -1});
        bool queryOk = false;
        EXPECT_EQ(pf.enabled(&queryOk), expected) << status.substr(0, status.find('\n'));
        EXPECT_TRUE(queryOk);
        fakemac::clearFaults();
    }
}

TEST_F(Firewall, FailuresAreReported) {
    auto& pf = FirewallControllerService::instance();
    EXPECT_FALSE(pf.enable("pass out to { 1.2.3.4\n", "", "zorvikvpn_vpn_traffic"));
    EXPECT_FALSE(exists("/etc/zorvikvpn/pf.conf"));

    // A listing that fails says why, in pfctl's words.
    std::string out = "stale", reason;
    EXPECT_FALSE(pf.getRules("no_such_table", "", out, reason));
    EXPECT_EQ(out, "");
    EXPECT_EQ(reason, "pfctl could not list the table no_such_table: pfctl: Table does not exist.");

    fakemac::addFault({"pfctl", {"-si"}, 1, "", "pfctl: /dev/pf: Resource busy\n", -1});
    bool queryOk = true;
    EXPECT_FALSE(pf.enabled(&queryOk));
    EXPECT_FALSE(queryOk);
    fakemac::clearFaults();

    // Rules loaded: a split-tunnel change must load its table below.
    ASSERT_TRUE(pf.enable("pass all\n", "", "zorvikvpn_vpn_traffic"));

    // No rule folder: nothing written, nothing run.
    fakemac::clearJournal();
    ASSERT_EQ(std::system("rm -rf /etc/zorvikvpn"), 0);
    EXPECT_FALSE(pf.enable(kClientRules, "", ""));
    EXPECT_FALSE(pf.setSplitTunnelExceptions({"1.2.3.4"}));
    EXPECT_TRUE(journal().empty());
    EXPECT_TRUE(logged("Could not open firewall rules for writing"));
}

// Rules pfctl refuses are read before anything is flushed: pf, the loaded
// ruleset and its rule file stay as they were, and the refusal is pfctl's
// words on one line, bounded, without control bytes.
TEST_F(Firewall, RulesPfctlRefusesChangeNothing) {
    auto& pf = FirewallControllerService::instance();
    ASSERT_TRUE(pf.enable(kClientRules, "", ""));
    const std::string loaded = fakemac::pfText();
    const std::string next = "/etc/zorvikvpn/pf_next.conf";
    const std::string notLoaded = "; pfctl: Syntax error in config file: pf rules not loaded";
    const struct {
        std::string rules, table, anchor;
        std::string pfctlErr;  // pfctl's standard error put in its place; empty: its own
        std::string refusal;
    } cases[] = {
        {"block all\npass out to { 1.2.3.4\n", "", "", "", next + ":2: syntax error" + notLoaded},
        {"pass out to { 1.2.3.4\n", "", "zorvikvpn_vpn_traffic", "", next + ":1: syntax error" + notLoaded},
        {"table <zorvikvpn_ips> { 1.2.3.4\n", "zorvikvpn_ips", "", "", next + ":1: syntax error" + notLoaded},
        {"match out all\n", "", "", "", next + ":1: 'match' rules are not enforced in the sandbox" + notLoaded},
        {"block all\n", "", "", "\x1b[31mbad\r\n\n\xc3\xa4 \x07line\n", "?[31mbad?; ?? ?line"},
        {"block all\n", "", "", std::string(2000, 'x'), std::string(600, 'x') + "..."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rules);
        if (!c.pfctlErr.empty()) fakemac::addFault({"pfctl", {"-n", "-q", "-f", next}, 1, "", c.pfctlErr, -1});
        fakemac::clearJournal();
        std::string refusal;
        EXPECT_FALSE(pf.enable(c.rules, c.table, c.anchor, &refusal));
        fakemac::clearFaults();
        EXPECT_EQ(refusal, c.refusal);
        EXPECT_EQ(journal().size(), 1u) << "only the reading";
        EXPECT_EQ(fakemac::pfText(), loaded);
        EXPECT_EQ(readFile("/etc/zorvikvpn/pf.conf"), kClientRules);
        EXPECT_FALSE(exists(next));
    }
}

// pfctl flushes before it loads, and a load can fail after its reading
// passed (a kernel limit): the earlier main ruleset goes back, or the
// system's when the daemon had none or its own does not load again either,
// pf is not turned on, and the failure is the load's own words, its end kept
// when cut, and which ruleset pf holds.
TEST_F(Firewall, AMainRulesetThatDoesNotLoadGivesWayToTheOneBefore) {
    using Fallback = FirewallControllerService::Fallback;
    auto& pf = FirewallControllerService::instance();
    const std::string file = "/etc/zorvikvpn/pf.conf";
    const std::string chatter = "pfctl: Use of -f option, could result in flushing of rules\nrules cleared\n";
    const std::string limit = file +
                              ":3: cannot define table zorvikvpn_ips: Cannot allocate memory\n"
                              "pfctl: Syntax error in config file: pf rules not loaded\n";
    const std::string words = file +
                              ":3: cannot define table zorvikvpn_ips: Cannot allocate memory; "
                              "pfctl: Syntax error in config file: pf rules not loaded";
    const struct {
        const char* name;
        bool earlier;  // the daemon's own main ruleset loaded before
        int failures;  // loads of the rule file that fail: the new, then the earlier
        Fallback held;
    } cases[] = {
        {"the system's rules loaded", false, 1, Fallback::System},
        {"the daemon's rules loaded", true, 1, Fallback::Earlier},
        {"the daemon's rules loaded, and not loading again", true, 2, Fallback::System},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pf.disable(false);
        const std::string system = fakemac::pfText();
        pf.setSplitTunnelingEnabled(true, true, Mode::Exclusive);
        pf.setSplitTunnelExceptions({"198.51.100.4"});
        if (c.earlier) {
            ASSERT_TRUE(pf.enable(kClientRules, "", ""));
        }
        const std::string before = fakemac::pfText();
        fakemac::clearJournal();
        fakemac::addFault({"pfctl", {"-v", "-F", "all", "-f", file}, 1, "",
                           chatter + std::string(700, 'x') + "\n" + limit, c.failures});
        std::string refusal, failure;
        Fallback held = Fallback::None;
        EXPECT_FALSE(pf.enable("block all\n", "", "", &refusal, &failure, &held));
        fakemac::clearFaults();
        EXPECT_EQ(refusal, "");
        EXPECT_EQ(failure.substr(failure.size() - words.size()), words);
        EXPECT_EQ(failure.substr(0, 3), "...");
        EXPECT_EQ(held, c.held);
        const bool earlierBack = c.held == Fallback::Earlier;
        Lines restore;
        if (c.earlier) restore.push_back("pfctl -v -F all -f " + file);
        restore.push_back(earlierBack ? "pfctl -T load -f /etc/zorvikvpn/pf_st.conf"
                                      : "pfctl -v -F all -f /etc/pf.conf");
        Lines expected{"pfctl -n -q -f /etc/zorvikvpn/pf_next.conf"};
        if (!c.earlier) expected.push_back("pfctl -si");
        expected.insert(expected.end(), {"pfctl -v -s Anchors", "pfctl -v -F all -f " + file});
        expected.insert(expected.end(), restore.begin(), restore.end());
        const Lines calls = journal();
        EXPECT_EQ(Lines(calls.begin(), calls.begin() + std::min(calls.size(), expected.size())), expected);
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "pfctl -e"), 0);
        if (earlierBack) {
            EXPECT_EQ(fakemac::pfText(), before);
        } else {
            // The system's rules, with pf enabled or not as it was.
            EXPECT_EQ(fakemac::pfText().substr(fakemac::pfText().find('\n')), system.substr(system.find('\n')));
        }
        EXPECT_EQ(readFile(file), earlierBack ? kClientRules : "");
        EXPECT_EQ(exists(file), earlierBack);
        EXPECT_EQ(exceptionTable(), earlierBack ? Lines{"198.51.100.4"} : Lines{});
    }
}

TEST_F(Firewall, InvalidExceptionAddressesAreDroppedAndLogged) {
    auto& pf = FirewallControllerService::instance();
    ASSERT_TRUE(pf.enable(kClientRules, "", ""));
    const Lines rules = fakemac::pfRules();
    pf.setSplitTunnelingEnabled(true, true, Mode::Exclusive);
    ASSERT_TRUE(pf.setSplitTunnelExceptions(
        {"1.2.3.4", "5.6.7.8 } pass all { 9.9.9.9", "-F", "10.0.0.0/8\nblock all", "host.example", "10.0.0.0/8", ""}));
    EXPECT_EQ(exceptionTable(), (Lines{"1.2.3.4", "10.0.0.0/8"}));
    EXPECT_TRUE(logged("Dropping invalid exception address: -F"));
    EXPECT_EQ(fakemac::pfRules(), rules);
}

// The anchors the daemon loaded go (an anchor above one goes with it, as in
// pf), those its whole ruleset may have filled among them; the main ruleset
// is the system's again and the rule file is removed; pf found off and left
// on is still a change to give back.
TEST_F(Firewall, DisableFlushesBackToTheSystemRuleset) {
    auto& pf = FirewallControllerService::instance();
    ASSERT_TRUE(pf.enable(kClientRules, "", ""));
    ASSERT_TRUE(pf.enable("pass out quick inet from any to 10.8.0.1\n", "", "zorvikvpn_lan_traffic/inner"));
    fakemac::clearJournal();
    EXPECT_TRUE(pf.disable(true));
    EXPECT_EQ(journal(), (Lines{"pfctl -v -s Anchors", "pfctl -a zorvikvpn_vpn_traffic -F all",
                                "pfctl -a zorvikvpn_lan_traffic/inner -F all", "pfctl -a zorvikvpn_lan_traffic -F all",
                                "pfctl -v -F all -f /etc/pf.conf", "pfctl -si"}));
    EXPECT_TRUE(fakemac::pfEnabled());
    EXPECT_TRUE(fakemac::pfRules().empty());
    EXPECT_EQ(fakemac::pfState().anchors.count("zorvikvpn_lan_traffic"), 0u);
    EXPECT_FALSE(exists("/etc/zorvikvpn/pf.conf"));
    EXPECT_TRUE(pf.enabled());
    EXPECT_TRUE(pf.changedSinceFound());

    // Rules are no longer loaded: state changes leave pf alone.
    fakemac::clearJournal();
    pf.setSplitTunnelingEnabled(true, true, Mode::Inclusive);
    EXPECT_TRUE(journal().empty());

    EXPECT_TRUE(pf.disable(false));
    EXPECT_FALSE(fakemac::pfEnabled());
    EXPECT_FALSE(pf.enabled());
    EXPECT_FALSE(pf.changedSinceFound()) << "pf is as found";
    EXPECT_TRUE(pf.disable(false)) << "pf already off is no failure";
}

// A note of pf as found that an earlier daemon left is read strictly: one
// out of form is removed, never acted on.
TEST_F(Firewall, AnEarlierNoteOutOfFormIsNotUsed) {
    std::ofstream("/etc/zorvikvpn/pf_found") << "disabled\ncom.apple\n-a evil -F all\n";
    auto& pf = FirewallControllerService::instance();
    EXPECT_FALSE(pf.changedSinceFound());
    EXPECT_FALSE(exists("/etc/zorvikvpn/pf_found"));
    EXPECT_TRUE(logged("The earlier note of pf as found is out of form: not used"));
    EXPECT_TRUE(journal().empty());
}

TEST_F(Firewall, BootRulesetIsAppliedAtFirstUseOnly) {
    FirewallOnBootManager::instance().setIpTable("203.0.113.9 ");
    ASSERT_TRUE(FirewallOnBootManager::instance().setEnabled(true, false));
    EXPECT_EQ(journal(), Lines{"launchctl disable system/com.apple.pfctl"});
    EXPECT_FALSE(fakemac::pfEnabled()) << "writing the ruleset loads nothing";

    fakemac::clearJournal();
    auto& pf = FirewallControllerService::instance();
    EXPECT_EQ(journal(), Lines{"pfctl -e -f /etc/zorvikvpn/boot_pf.conf"});
    pf.enabled();
    FirewallControllerService::instance().setSplitTunnelingEnabled(true, true, Mode::Exclusive);
    EXPECT_EQ(journal(), (Lines{"pfctl -e -f /etc/zorvikvpn/boot_pf.conf", "pfctl -si"}));
    EXPECT_TRUE(fakemac::pfEnabled());
    EXPECT_EQ(fakemac::pfTable("zorvikvpn_ips"), Lines{"203.0.113.9"});
    EXPECT_EQ(fakemac::pfRules().front(), "scrub in all fragment reassemble");
}

using BootRuleset = SandboxTest;

TEST_F(BootRuleset, Text) {
    const std::string expected =
        "set block-policy return\n"
        "set skip on { lo0 }\n"
        "scrub in all fragment reassemble\n"
        "block all\n"
        "table <zorvikvpn_ips> persist {1.2.3.4 10.0.0.0/8 }\n"
        "pass out quick inet from any to <zorvikvpn_ips>\n"
        "anchor zorvikvpn_vpn_traffic all\n"
        "pass out quick inet proto udp from any to any port = 67\n"
        "pass in quick inet proto udp from any to any port = 68\n"
        "anchor zorvikvpn_lan_traffic all {\n"
        "}\n"
        "anchor zorvikvpn_static_ports_traffic all\n";
    EXPECT_EQ(FirewallOnBootManager::ruleset("1.2.3.4 10.0.0.0/8 ", false), expected);
    EXPECT_NE(FirewallOnBootManager::ruleset("", false).find("table <zorvikvpn_ips> persist {}\n"), std::string::npos);

    const std::string lan = FirewallOnBootManager::ruleset("", true);
    const auto open = lan.find("anchor zorvikvpn_lan_traffic all {\n");
    const auto close = lan.find("}\nanchor zorvikvpn_static_ports_traffic all\n");
    const std::string block = lan.substr(open, close - open);
    EXPECT_EQ(std::count(block.begin(), block.end(), '\n'), 25);
    EXPECT_NE(block.find("block out quick inet from any to 10.255.255.0/24\n"
                         "block in quick inet from 10.255.255.0/24 to any\n"
                         "pass out quick inet from any to 10.0.0.0/8\n"),
              std::string::npos);
    EXPECT_NE(block.find("pass in quick proto udp from any to any port = 5353\n"), std::string::npos);

    // Text that would close the table or add rules never reaches the file.
    EXPECT_NE(
        FirewallOnBootManager::ruleset("1.2.3.4 } pass all { 5.6.7.8\n-x ", false)
            .find(
                "table <zorvikvpn_ips> persist {1.2.3.4 5.6.7.8 }\npass out quick inet from any to <zorvikvpn_ips>\n"),
        std::string::npos);
    EXPECT_TRUE(logged("Dropping invalid boot table address: }"));
}

TEST_F(BootRuleset, EnableWritesOneFileDisableRemovesIt) {
    auto& boot = FirewallOnBootManager::instance();
    boot.setIpTable("1.1.1.1 ");
    ASSERT_TRUE(boot.setEnabled(true, false));
    boot.setIpTable("2.2.2.2 ");
    ASSERT_TRUE(boot.setEnabled(true, true));
    const std::string text = readFile("/etc/zorvikvpn/boot_pf.conf");
    EXPECT_EQ(text, FirewallOnBootManager::ruleset("2.2.2.2 ", true));
    EXPECT_EQ(fakemac::readTable("launchd"), (std::vector<fakemac::Row>{{"disabled", "system/com.apple.pfctl"}}));

    ASSERT_TRUE(boot.setEnabled(false, false));
    EXPECT_FALSE(exists("/etc/zorvikvpn/boot_pf.conf"));
    EXPECT_TRUE(fakemac::readTable("launchd").empty());
    EXPECT_TRUE(boot.setEnabled(false, false)) << "no file is no failure";
    EXPECT_EQ(journal().back(), "launchctl enable system/com.apple.pfctl");
    EXPECT_TRUE(logged("Firewall status changed to: disable"));

    ASSERT_EQ(std::system("rm -rf /etc/zorvikvpn"), 0);
    fakemac::clearJournal();
    EXPECT_FALSE(boot.setEnabled(true, false));
    EXPECT_TRUE(journal().empty());
    EXPECT_TRUE(logged("Could not open boot firewall rules for writing"));
}
