// The firewall and split-tunnel commands through the real daemon, its
// socket and the signed test client, landing in the sandbox's fake pf and
// routing table.
#include <sys/stat.h>
#include <unistd.h>

#include <QProcess>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>

#include "common/ipc/helper_command.h"
#include "common/ipc/logged_records.h"
#include "common/ipc/network_records.h"
#include "daemon_fixture.h"
#include "dns_server.h"
#include "sandbox_fixture.h"
#include "split_tunnel_samples.h"
#include "state/journal.h"
#include "state/pf.h"
#include "state/table.h"
#include "test_limits.h"

using namespace ServiceCommunication;
using Lines = std::vector<std::string>;

namespace {

// A record as the test client's payload word.
template <class Record>
QString wire(const Record& record) {
    return DaemonFixture::payload(record);
}

CmdSplitTunnelingSettings settings(bool active, vpn::SplitTunnelingMode mode) {
    CmdSplitTunnelingSettings s;
    s.isActive = active;
    s.isExclude = mode;
    s.files = {"/Applications/Some.app"};
    s.ips = {"203.0.113.80"};
    s.hosts = {"bypass.test"};
    return s;
}

}  // namespace

class DaemonFirewall : public DaemonFixture {
protected:
    void SetUp() override {
        ASSERT_TRUE(fakemac::insideSandbox());
        fakemac::clearJournal();
    }

    // One client connection driven a line at a time, so the test can look at
    // the simulated Mac between requests. Its end runs the daemon's clean-up.
    // Root's, or an ordinary user's (uid).
    class Client {
    public:
        explicit Client(uid_t uid = 0) {
            if (uid == 0)
                process_.start(KESTRAVA_CLIENT_SIGNED, {kSocket});
            else
                process_.start("setpriv", signedClientAs(uid));
            EXPECT_TRUE(process_.waitForStarted(test_limits::scaled(10000)));
            process_.write("connect\n");
        }
        ~Client() { finish(); }
        CmdAnswer send(HelperCommand id, const QString& payload = "-") {
            process_.write(QString("send 1 %1 %2\n").arg(static_cast<int>(id)).arg(payload).toUtf8());
            while (!process_.canReadLine()) {
                if (!process_.waitForReadyRead(test_limits::scaled(60000))) break;
            }
            const QString line = QString::fromUtf8(process_.readLine()).trimmed();
            if (!line.startsWith("answer 1 ")) {
                ADD_FAILURE() << "no answer to " << static_cast<int>(id) << ": " << line.toStdString()
                              << "\nthe daemon's log ends:\n"
                              << daemonLog().right(3000).toStdString();
                return CmdAnswer{};
            }
            return parseAnswer(line, &raw_);
        }
        void finish() {
            if (process_.state() == QProcess::NotRunning) return;
            process_.closeWriteChannel();
            process_.waitForFinished(test_limits::scaled(60000));
        }
        const std::string& raw() const { return raw_; }

    private:
        QProcess process_;
        std::string raw_;
    };

    // Ends the client and waits until the daemon's clean-up has run.
    void endClient(Client& client) {
        const int before = countLogLines("log 1 Finish disconnecting from client app");
        client.finish();
        ASSERT_TRUE(
            fakeview::eventually([&] { return countLogLines("log 1 Finish disconnecting from client app") > before; }));
    }

    // Starts the daemon; its start-up calls leave the journal.
    void start() {
        startDaemon();
        fakemac::clearJournal();
    }

    void restartDaemon() {
        daemon_.terminate();
        daemon_.waitForFinished(test_limits::scaled(10000));
        ::unlink(kSocket);
        start();
    }
};

TEST_F(DaemonFirewall, RulesStateAndTheCommandsThatOnlyLog) {
    start();
    Client client;
    CmdSetFirewallRules rules;
    rules.ipVersion = vpn::CmdIpVersion::IPv4;
    rules.rules = kClientRules;
    EXPECT_EQ(client.send(HelperCommand::SET_FIREWALL_RULES, wire(rules)).executed, 1);
    EXPECT_EQ(fakeview::journal(), (Lines{"pfctl -n -q -f /etc/zorvikvpn/pf_next.conf", "pfctl -si",
                                          "pfctl -v -s Anchors", "pfctl -v -F all -f /etc/zorvikvpn/pf.conf",
                                          "pfctl -e", "pfctl -T load -f /etc/zorvikvpn/pf_st.conf"}));
    EXPECT_TRUE(fakemac::pfEnabled());
    EXPECT_EQ(fakemac::pfTable("zorvikvpn_ips"), Lines{"203.0.113.7"});

    const CmdAnswer state = client.send(HelperCommand::CHECK_FIREWALL_STATE, wire(CmdCheckFirewallState{"any"}));
    EXPECT_EQ(state.executed, 1);
    EXPECT_EQ(state.exitCode, vpn::ExitCode::FirewallEnabled);
    EXPECT_FALSE(state.succeeded);

    const CmdAnswer table = client.send(HelperCommand::GET_FIREWALL_RULES,
                                        wire(CmdGetFirewallRules{vpn::CmdIpVersion::IPv4, "zorvikvpn_ips", ""}));
    EXPECT_EQ(table.executed, 1);
    EXPECT_EQ(table.output, "   203.0.113.7\n");

    // Rules pfctl refuses are a failure.
    rules.group = "zorvikvpn_vpn_traffic";
    rules.rules = "pass out to { 1.2.3.4\n";
    EXPECT_EQ(client.send(HelperCommand::SET_FIREWALL_RULES, wire(rules)).executed, 0);
    EXPECT_TRUE(fakemac::pfRules("zorvikvpn_vpn_traffic").empty());

    // Rules pfctl read but could not load: her earlier ones are back, and
    // the answer says so and why in pfctl's words; when hers do not load
    // again either, the system's are back, and the answer says that.
    const Lines loaded = fakemac::pfRules();
    const std::string limit = "/etc/zorvikvpn/pf.conf:1: cannot define table zorvikvpn_ips: Cannot allocate memory";
    const std::string notLoaded = "pfctl: Syntax error in config file: pf rules not loaded";
    rules.group = "";
    rules.rules = "table <zorvikvpn_ips> persist { 198.51.100.1 }\nblock all\n";
    for (const int failures : {1, 2}) {
        SCOPED_TRACE(failures);
        fakemac::addFault({"pfctl", {"-v", "-F", "all", "-f", "/etc/zorvikvpn/pf.conf"}, 1, "",
                           limit + "\n" + notLoaded + "\n", failures});
        const CmdAnswer failed = client.send(HelperCommand::SET_FIREWALL_RULES, wire(rules));
        fakemac::clearFaults();
        EXPECT_EQ(failed.executed, 0);
        EXPECT_EQ(failed.error, std::string(kPfRulesNotLoaded) + " (" +
                                    (failures == 1 ? kPfEarlierRulesHeld : kPfSystemRulesHeld) + "): " + limit +
                                    "; " + notLoaded);
        if (failures == 1) {
            EXPECT_EQ(fakemac::pfRules(), loaded);
            EXPECT_EQ(fakemac::pfTable("zorvikvpn_ips"), Lines{"203.0.113.7"});
        }
    }
    // The simulated Mac's own ruleset has no rules.
    EXPECT_TRUE(fakemac::pfRules().empty());
    EXPECT_TRUE(fakemac::pfTable("zorvikvpn_ips").empty());
    EXPECT_NE(::access("/etc/zorvikvpn/pf.conf", F_OK), 0);

    // The older firewall commands and the split-tunnel driver commands answer
    // all zero and touch nothing.
    fakemac::clearJournal();
    const std::string zero = toArchiveText(CmdAnswer{});
    client.send(HelperCommand::FIREWALL_ON, wire(CmdFirewallOn{true, false, L"a", L"b"}));
    EXPECT_EQ(client.raw(), zero);
    for (int id : {42, 44, 55, 56, 89, 90, 91, 92, 93, 94, 95, 96, 97, 98}) {
        client.send(static_cast<HelperCommand>(id), "anything");
        EXPECT_EQ(client.raw(), zero) << id;
    }
    EXPECT_TRUE(fakeview::journal().empty());
    EXPECT_TRUE(fakemac::pfEnabled());

    EXPECT_EQ(client.send(HelperCommand::CLEAR_FIREWALL_RULES, wire(CmdClearFirewallRules{false})).executed, 1);
    EXPECT_FALSE(fakemac::pfEnabled());
    EXPECT_TRUE(fakemac::pfRules().empty());
    EXPECT_EQ(client.send(HelperCommand::CHECK_FIREWALL_STATE, wire(CmdCheckFirewallState{})).exitCode,
              vpn::ExitCode::FirewallDisabled);
    endClient(client);
    EXPECT_EQ(countLogLines("log 1 cmd. ipVersion: 4"), 4);
    EXPECT_EQ(countLogLines("log 1 Start turning firewall on..."), 1);
}

// The boot ruleset is written once, and each daemon applies it once, as it
// starts: before any client has sent a command.
TEST_F(DaemonFirewall, BootRulesetWrittenAndAppliedOnce) {
    start();
    auto applied = [] {
        int n = 0;
        for (const std::string& line : fakeview::journal("pfctl"))
            n += line == "pfctl -e -f /etc/zorvikvpn/boot_pf.conf";
        return n;
    };
    {
        Client client;
        EXPECT_EQ(client
                      .send(HelperCommand::SET_FIREWALL_ON_BOOT,
                            wire(CmdSetFirewalOnBoot{true, "203.0.113.9 198.51.100.1 "}))
                      .executed,
                  1);
        EXPECT_EQ(fakeview::journal(), Lines{"launchctl disable system/com.apple.pfctl"});
        endClient(client);
    }
    EXPECT_EQ(applied(), 0) << "this daemon started before the file existed";
    EXPECT_FALSE(fakemac::pfEnabled());

    // The start's own calls leave the journal: pf's state shows the start applied it.
    restartDaemon();
    EXPECT_TRUE(fakemac::pfEnabled()) << "applied at the start, before any command";
    EXPECT_EQ(fakemac::pfTable("zorvikvpn_ips"), (Lines{"203.0.113.9", "198.51.100.1"}));
    Client client;
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(client.send(HelperCommand::CHECK_FIREWALL_STATE, wire(CmdCheckFirewallState{})).exitCode,
                  vpn::ExitCode::FirewallEnabled);
    }
    client.send(HelperCommand::SEND_CONNECT_STATUS, wire(connectStatus(false)));
    EXPECT_EQ(applied(), 0) << "not applied again";

    EXPECT_EQ(client.send(HelperCommand::SET_FIREWALL_ON_BOOT, wire(CmdSetFirewalOnBoot{false, "x"})).executed, 1);
    EXPECT_NE(::access("/etc/zorvikvpn/boot_pf.conf", F_OK), 0);
    EXPECT_EQ(fakeview::journal().back(), "launchctl enable system/com.apple.pfctl");
    endClient(client);
    EXPECT_EQ(applied(), 0);
}

// A connect status with split tunnelling off, exclusive and inclusive gives
// exactly these routes and exceptions, the table before the routes; the
// client's end (the clean-up) leaves the route table as it was and gives pf
// back as the daemon found it.
TEST_F(DaemonFirewall, ConnectStatusInEachModeAndTheCleanUp) {
    TestDnsServer dns;
    dns.answer("bypass.test", {"198.51.100.8"});
    fakeview::makeTunnel("utun6", "10.8.0.2", "10.8.0.1");
    // What openvpn leaves: the server's host route and two half defaults.
    ASSERT_EQ(system("route -q add -host 203.0.113.10 192.168.1.1 && route -q add -net 0/1 10.8.0.1 && "
                     "route -q add -net 128.0/1 10.8.0.1"),
              0);
    startDaemon();
    CmdSetFirewallRules rules;
    rules.rules = kClientRules;
    const Lines before = fakeview::routeTable();
    std::string pfFound;
    {
        Client client;
        ASSERT_EQ(client.send(HelperCommand::CLEAR_FIREWALL_RULES, wire(CmdClearFirewallRules{true})).executed, 1);
        pfFound = fakemac::pfText();
        endClient(client);
    }
    const Lines dnsRoutes{"route -q -n add -inet 10.255.255.0/24 -interface utun6",
                          "route -q -n add -inet 10.8.0.53/32 -interface utun6"};
    const std::string table = "pfctl -T load -f /etc/zorvikvpn/pf_st.conf";
    using M = vpn::SplitTunnelingMode;
    const struct {
        bool active;
        M mode;
        Lines connect;
        Lines exceptions;
        Lines gone;  // routes of the tunnel tool the mode takes away
    } modes[] = {
        {false, M::Inclusive, {dnsRoutes[0], dnsRoutes[1], table}, {}, {}},
        {true,
         M::Exclusive,
         {"route add -net 0.0.0.0 192.168.1.1 -ifscope en0", dnsRoutes[0], dnsRoutes[1], table, table, table,
          "route add -net 198.51.100.8 192.168.1.1", "route add -net 203.0.113.80 192.168.1.1"},
         {"198.51.100.8", "203.0.113.80"},
         {}},
        {true,
         M::Inclusive,
         {"route delete -net 203.0.113.10 192.168.1.1 255.255.255.255", "route delete -net 0.0.0.0 10.8.0.1 128.0.0.0",
          "route delete -net 128.0.0.0 10.8.0.1 128.0.0.0", "route add -net 0.0.0.0 10.8.0.1 -ifscope utun6",
          dnsRoutes[0], dnsRoutes[1], table, table, table, "route add -net 198.51.100.8 10.8.0.1",
          "route add -net 203.0.113.80 10.8.0.1"},
         {"0.0.0.0/1", "128.0.0.0/1"},
         {"203.0.113.10 192.168.1.1 en0", "0/1 10.8.0.1 utun6", "128.0/1 10.8.0.1 utun6"}},
    };
    for (const auto& m : modes) {
        Client client;
        ASSERT_EQ(client.send(HelperCommand::SET_FIREWALL_RULES, wire(rules)).executed, 1);
        EXPECT_EQ(client.send(HelperCommand::SPLIT_TUNNELING_SETTINGS, wire(settings(m.active, m.mode))).executed, 1);
        EXPECT_EQ(fakeview::routeTable(), before) << "settings alone route nothing while the tunnel is down";
        fakemac::clearJournal();
        const CmdAnswer answer = client.send(HelperCommand::SEND_CONNECT_STATUS, wire(connectStatus(true)));
        EXPECT_EQ(answer.executed, 1);
        EXPECT_TRUE(answer.succeeded);
        // Answers that come after the daemon's 3 seconds of waiting still apply.
        fakeview::eventually([&] { return fakeview::journal().size() >= m.connect.size(); });
        EXPECT_EQ(fakeview::journal(), m.connect) << static_cast<int>(m.mode) << m.active;
        EXPECT_EQ(fakeview::exceptionTable(), m.exceptions);

        endClient(client);
        Lines expected = before;
        for (const std::string& route : m.gone) expected.erase(std::find(expected.begin(), expected.end(), route));
        // The listed destinations' routes go on a thread of their own.
        fakeview::eventually([&] { return fakeview::routeTable() == expected; });
        EXPECT_EQ(fakeview::routeTable(), expected) << static_cast<int>(m.mode) << m.active;
        EXPECT_EQ(fakemac::pfText(), pfFound);
    }
    EXPECT_GE(countLogLines("log 1 file: /Applications/Some.app"), 3);
    EXPECT_GE(countLogLines("log 1 remoteIp: 203.0.113.10, connectedIp: 203.0.113.10"), 3);
}

// Whatever one user's client does to pf, its clean-up gives pf back as the
// daemon found it, on a Mac whose own ruleset is loaded with pf on and one
// with pf off: the same state, the system's rules, and nothing of the
// client's in pf or in the daemon's rule file.
TEST_F(DaemonFirewall, TheCleanUpGivesPfBackAsFound) {
    fakeview::makeTunnel("utun6", "10.8.0.2", "10.8.0.1");
    start();
    using Requests = std::vector<std::pair<HelperCommand, QString>>;
    CmdSetFirewallRules own;
    own.rules = kClientRules;
    CmdSetFirewallRules anchor;
    anchor.group = "zorvikvpn_vpn_traffic";
    anchor.rules = "pass out quick inet from any to 198.51.100.7\n";
    CmdSetFirewallRules brokenTable;  // refused: answered executed 0
    brokenTable.table = "zorvikvpn_ips";
    brokenTable.rules = "table <zorvikvpn_ips> persist { 198.51.100.9\n";
    CmdSplitTunnelingSettings split;
    split.isActive = true;
    split.isExclude = vpn::SplitTunnelingMode::Exclusive;
    split.ips = {"198.51.100.8"};
    const std::pair<HelperCommand, QString> clearOff{HelperCommand::CLEAR_FIREWALL_RULES,
                                                     wire(CmdClearFirewallRules{false})};
    const std::pair<HelperCommand, QString> clearKept{HelperCommand::CLEAR_FIREWALL_RULES,
                                                      wire(CmdClearFirewallRules{true})};
    const std::pair<HelperCommand, QString> splitOn{HelperCommand::SPLIT_TUNNELING_SETTINGS, wire(split)};
    const std::pair<HelperCommand, QString> connected{HelperCommand::SEND_CONNECT_STATUS, wire(connectStatus(true))};
    const std::pair<HelperCommand, QString> rules{HelperCommand::SET_FIREWALL_RULES, wire(own)};
    const struct {
        const char* name;
        Requests requests;
    } cases[] = {
        {"a clear that switches pf off", {clearOff}},
        {"a clear that keeps pf on", {clearKept}},
        {"the client's rules, an anchor and split tunnelling",
         {clearKept, rules, {HelperCommand::SET_FIREWALL_RULES, wire(anchor)}, splitOn, connected}},
        {"the client's rules cleared, pf kept on", {rules, clearKept}},
        {"split tunnelling without rules", {splitOn, connected}},
        {"a table refused", {{HelperCommand::SET_FIREWALL_RULES, wire(brokenTable)}}},
    };
    for (const bool enabled : {true, false}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(enabled ? "pf on: " : "pf off: ") + c.name);
            fakeview::systemPf(enabled);
            const std::string before = fakemac::pfText();
            Client client;
            for (const auto& [command, payload] : c.requests) client.send(command, payload);
            endClient(client);
            EXPECT_EQ(fakemac::pfText(), before);
            EXPECT_NE(::access("/etc/zorvikvpn/pf.conf", F_OK), 0) << "the rule file is gone";
        }
    }
}

// While a user's client holds pf, root and the system load anchors of their
// own (a Mac fills com.apple's as it runs: the application firewall,
// AirDrop); her end gives back only what the daemon loaded, and every other
// anchor keeps its rules: with the system's rules loaded and pf on or off
// before, and with nothing loaded (a Mac that started with the boot ruleset
// instead), where her ruleset's own load of com.apple makes the anchors the
// system fills.
TEST_F(DaemonFirewall, OthersAnchorsKeepTheirRulesThroughAUsersGiveBack) {
    makeUser(5101);
    start();
    CmdSetFirewallRules own;  // as the client writes it, com.apple's anchor point first
    own.rules =
        "set block-policy drop\n"
        "set skip on lo0\n"
        "scrub-anchor \"com.apple/*\"\n"
        "anchor \"com.apple/*\"\n"
        "load anchor \"com.apple\" from \"/etc/pf.anchors/com.apple\"\n"
        "block all\n"
        "table <zorvikvpn_ips> persist { 203.0.113.7 }\n"
        "pass out quick inet from any to <zorvikvpn_ips>\n"
        "anchor zorvikvpn_vpn_traffic all\n"
        "anchor zorvikvpn_lan_traffic all {\n"
        "pass out quick inet from any to 192.168.0.0/16\n"
        "}\n";
    CmdSetFirewallRules anchor;
    anchor.group = "zorvikvpn_vpn_traffic";
    anchor.rules = "pass out quick inet from any to 198.51.100.7\n";
    const std::pair<std::string, std::string> others[] = {
        {"latesys", "block in quick proto tcp from any to any port 8009\n"},
        {"com.apple/250.ApplicationFirewall", "block in quick proto tcp from any to any port 5900\n"},
        {"com.apple/200.AirDrop/Bonjour", "pass in on p2p0 inet6 proto udp from any to any port = 5353 keep state\n"},
    };
    const struct {
        const char* name;
        std::function<void()> found;
        bool enabled, systemRules;
    } cases[] = {
        {"the system's rules, pf on", [] { fakeview::systemPf(true); }, true, true},
        {"the system's rules, pf off", [] { fakeview::systemPf(false); }, false, true},
        {"nothing loaded, pf off",
         [] {
             ASSERT_EQ(std::system("pfctl -q -a com.apple -F all && pfctl -q -F all"), 0);
             ASSERT_EQ(fakemac::pfText(), "disabled\n");
         },
         false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.found();
        const std::string found = fakemac::pfText();
        Client alice(5101);
        ASSERT_EQ(alice.send(HelperCommand::SET_FIREWALL_RULES, wire(own)).executed, 1);
        ASSERT_EQ(alice.send(HelperCommand::SET_FIREWALL_RULES, wire(anchor)).executed, 1);
        ASSERT_FALSE(fakemac::pfRules("com.apple").empty());
        std::map<std::string, Lines> theirs;
        for (const auto& [name, rules] : others) {
            std::ofstream("/tmp/others.conf", std::ios::trunc) << rules;
            ASSERT_EQ(std::system(("pfctl -q -a " + name + " -f /tmp/others.conf").c_str()), 0) << name;
            theirs[name] = fakemac::pfRules(name);
            ASSERT_FALSE(theirs[name].empty()) << name;
        }
        endClient(alice);
        for (const auto& [name, rules] : theirs) EXPECT_EQ(fakemac::pfRules(name), rules) << name;
        EXPECT_TRUE(fakemac::pfRules("zorvikvpn_vpn_traffic").empty());
        EXPECT_TRUE(fakemac::pfRules("zorvikvpn_lan_traffic").empty());
        EXPECT_EQ(fakemac::pfEnabled(), c.enabled);
        // Without theirs, pf is as found; with nothing found, the give-back
        // still loads the system's rules.
        for (const auto& [name, rules] : others) ASSERT_EQ(std::system(("pfctl -q -a " + name + " -F all").c_str()), 0);
        if (c.systemRules) {
            EXPECT_EQ(fakemac::pfText(), found);
        }
    }
}

// An ordinary user's requests name only the client's own anchors and tables,
// and her rules fill no other anchor and have root read no file of hers or
// anyone's: each other request is refused with its reason and leaves pf as
// it was, and root's and the system's anchors keep their rules through her
// give-back. The client's own ruleset, anchors and table work as ever.
TEST_F(DaemonFirewall, AUsersRequestsReachOnlyTheClientsAnchorsAndTables) {
    makeUser(5101);
    start();
    fakeview::systemPf(true);
    const std::pair<std::string, std::string> others[] = {
        {"latesys", "block in quick proto tcp from any to any port 8009\n"},
        {"com.apple/250.ApplicationFirewall", "block in quick proto tcp from any to any port 22\n"},
    };
    std::map<std::string, Lines> theirs;
    for (const auto& [name, rules] : others) {
        std::ofstream("/tmp/others.conf", std::ios::trunc) << rules;
        ASSERT_EQ(std::system(("pfctl -q -a " + name + " -f /tmp/others.conf").c_str()), 0) << name;
        theirs[name] = fakemac::pfRules(name);
    }
    // The system's own, as its ruleset loads it.
    theirs["com.apple"] = fakemac::pfRules("com.apple");
    ASSERT_FALSE(theirs["com.apple"].empty());
    // A file only root may read, and one she wrote.
    std::ofstream("/tmp/root_only.txt", std::ios::trunc) << "198.51.100.66\n";
    ASSERT_EQ(::chmod("/tmp/root_only.txt", 0600), 0);
    std::ofstream("/tmp/hers.conf", std::ios::trunc) << "pass in quick all\n";

    std::ifstream golden(std::string(KESTRAVA_CLIENT_GOLDEN) + "/pf-tunnel-server-awdl-lan.conf");
    CmdSetFirewallRules own;
    own.rules.assign(std::istreambuf_iterator<char>(golden), {});
    ASSERT_NE(own.rules.find("anchor zorvikvpn_lan_traffic all {"), std::string::npos);
    Client alice(5101);
    ASSERT_EQ(alice.send(HelperCommand::SET_FIREWALL_RULES, wire(own)).executed, 1) << daemonLog().toStdString();
    // Root's table in the main ruleset she loaded.
    std::ofstream("/tmp/others.conf", std::ios::trunc) << "table <latesys_hosts> persist { 198.51.100.77 }\n";
    ASSERT_EQ(std::system("pfctl -q -T load -f /tmp/others.conf"), 0);

    auto set = [](const std::string& table, const std::string& anchor, const std::string& rules) {
        CmdSetFirewallRules r;
        r.table = table;
        r.group = anchor;
        r.rules = rules;
        return std::make_pair(HelperCommand::SET_FIREWALL_RULES, wire(r));
    };
    auto get = [](const std::string& table, const std::string& anchor) {
        return std::make_pair(HelperCommand::GET_FIREWALL_RULES,
                              wire(CmdGetFirewallRules{vpn::CmdIpVersion::IPv4, table, anchor}));
    };
    const std::string anchorRefused = kPfAnchorNotTheClients;
    const std::string tableRefused = kPfTableNotTheClients;
    const std::string rulesRefused = std::string(kPfRulesNotTheClients) + ": line ";
    const std::string pfctlRefused = std::string(kPfRulesRefusedByPfctl) + ": /etc/zorvikvpn/pf_next.conf:";
    const std::string pass = "pass in quick all\n";
    const struct {
        const char* name;
        std::pair<HelperCommand, QString> request;
        std::string error;  // the answer's error begins so; empty: carried out
    } cases[] = {
        {"her VPN anchor", set("", "zorvikvpn_vpn_traffic", "pass out quick inet from any to 198.51.100.7\n"), ""},
        {"her LAN anchor", set("", "zorvikvpn_lan_traffic", "pass out quick inet from any to 192.168.0.0/16\n"), ""},
        {"her static ports anchor",
         set("", "zorvikvpn_static_ports_traffic", "pass in quick proto tcp from any to any port = 8080\n"), ""},
        {"her table", set("zorvikvpn_ips", "", "table <zorvikvpn_ips> persist {198.51.100.9 }\n"), ""},
        {"her rules listed", get("", ""), ""},
        {"her anchor listed", get("", "zorvikvpn_lan_traffic"), ""},
        {"her table listed", get("zorvikvpn_ips", ""), ""},
        {"the application firewall's anchor replaced", set("", "com.apple/250.ApplicationFirewall", pass),
         anchorRefused},
        {"root's anchor replaced", set("", "latesys", pass), anchorRefused},
        {"the application firewall's rules listed", get("", "com.apple/250.ApplicationFirewall"), anchorRefused},
        {"root's rules listed", get("", "latesys"), anchorRefused},
        {"root's table loaded", set("latesys_hosts", "", "table <latesys_hosts> persist { 198.51.100.9 }\n"),
         tableRefused},
        {"root's table listed", get("latesys_hosts", ""), tableRefused},
        {"her table with root's in its text",
         set("zorvikvpn_ips", "", "table <latesys_hosts> persist { 198.51.100.9 }\n"), rulesRefused},
        {"a ruleset filling the application firewall's anchor",
         set("", "", own.rules + "anchor \"com.apple/250.ApplicationFirewall\" {\n" + pass + "}\n"), rulesRefused},
        {"a ruleset loading root's anchor from her file",
         set("", "", own.rules + "load anchor \"latesys\" from \"/tmp/hers.conf\"\n"), rulesRefused},
        {"her table filling root's anchor",
         set("zorvikvpn_ips", "", "anchor \"latesys\" {\ntable <zorvikvpn_ips> persist { 198.51.100.9 }\n}\n"),
         rulesRefused},
        {"her table read from root's file",
         set("zorvikvpn_ips", "", "table <zorvikvpn_ips> persist file \"/tmp/root_only.txt\"\n"), rulesRefused},
        // A quote inside a word is part of it for pfctl: no keyword, no name.
        {"a quote inside a word before root's anchor", set("", "", own.rules + "anchor\"latesys\" {\n" + pass + "}\n"),
         rulesRefused},
        {"a quote inside a word before the system's anchor",
         set("", "", own.rules + "anchor\"com.apple\" {\n" + pass + "}\n"), rulesRefused},
        {"a quote inside a word before root's file",
         set("zorvikvpn_ips", "", "table <zorvikvpn_ips> persist file\"/tmp/root_only.txt\"\n"), rulesRefused},
        {"the application firewall's anchor in single quotes",
         set("", "", own.rules + "anchor 'com.apple/250.ApplicationFirewall' {\n" + pass + "}\n"), rulesRefused},
        // Translations would bring what is meant for the machine, or another
        // user, to a port she listens on.
        {"a ruleset redirecting the machine's ssh",
         set("", "", own.rules + "rdr pass on en0 proto tcp from any to any port 22 -> 127.0.0.1 port 2222\n"),
         rulesRefused},
        {"a ruleset translating addresses", set("", "", own.rules + "nat on en0 from any to any -> 192.0.2.1\n"),
         rulesRefused},
        {"a ruleset mapping an address", set("", "", own.rules + "binat on en0 from 10.8.0.5 -> 192.0.2.5\n"),
         rulesRefused},
        {"her anchor redirecting", set("", "zorvikvpn_vpn_traffic", "rdr on lo0 proto tcp to port 80 -> 127.0.0.1\n"),
         rulesRefused},
        {"a ruleset evaluating root's translations", set("", "", own.rules + "rdr-anchor \"latesys\"\n"), rulesRefused},
        // pfctl's own refusal, read before anything is flushed: ports without tcp or udp.
        {"a ruleset pfctl refuses", set("", "", own.rules + "pass out quick inet from any to any port = 53\n"),
         pfctlRefused},
        {"an anchor pfctl refuses", set("", "zorvikvpn_vpn_traffic", "pass out quick to any port = 53\n"),
         pfctlRefused},
        {"a table not closed", set("zorvikvpn_ips", "", "table <zorvikvpn_ips> persist { 198.51.100.1\n"),
         rulesRefused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string before = fakemac::pfText();
        const CmdAnswer answer = alice.send(c.request.first, c.request.second);
        if (c.error.empty()) {
            EXPECT_EQ(answer.executed, 1);
            EXPECT_EQ(answer.error, "");
            continue;
        }
        EXPECT_EQ(answer.executed, 0);
        EXPECT_EQ(answer.error.rfind(c.error, 0), 0u) << answer.error;
        EXPECT_EQ(answer.output, "");
        EXPECT_EQ(fakemac::pfText(), before) << "nothing of a refused request reaches pf";
    }
    EXPECT_EQ(fakemac::pfRules("zorvikvpn_vpn_traffic"), Lines{"pass out quick inet from any to 198.51.100.7"});
    EXPECT_EQ(fakemac::pfTable("zorvikvpn_ips"), Lines{"198.51.100.9"});
    EXPECT_EQ(fakemac::pfTable("latesys_hosts"), Lines{"198.51.100.77"});
    endClient(alice);
    for (const auto& [name, rules] : theirs) EXPECT_EQ(fakemac::pfRules(name), rules) << name;
    EXPECT_TRUE(fakemac::pfRules("zorvikvpn_vpn_traffic").empty());
    EXPECT_TRUE(fakemac::pfEnabled());
    ::unlink("/tmp/root_only.txt");
    ::unlink("/tmp/hers.conf");
}

// Her rules are taken only in the grammar the client's own are written in:
// a quoted interface name that would carry a file's include or a comment
// into what reads it, and words that translate, send elsewhere, mark or
// shape every user's packets (her anchors are evaluated for all of them),
// are refused from every user, an administrator too, in her anchors and in
// her whole ruleset, with the line and the word, before pfctl reads
// anything. No answer holds a file's content; pf stays as she left it, and
// is given back whole at her end.
TEST_F(DaemonFirewall, RulesOutsideTheClientsGrammarAreRefusedFromEveryUser) {
    makeUser(5101);
    makeUser(5102);
    ASSERT_EQ(QProcess::execute("usermod", {"-aG", "admin", "kvuser5102"}), 0);
    start();
    fakeview::systemPf(true);
    const std::string found = fakemac::pfText();
    const char* const secret = "KVSECRET_ROOT_7731";
    std::ofstream("/tmp/kvsecret", std::ios::trunc) << secret << "\n";
    ASSERT_EQ(::chmod("/tmp/kvsecret", 0600), 0);
    std::ifstream golden(std::string(KESTRAVA_CLIENT_GOLDEN) + "/pf-tunnel-server-awdl-lan.conf");
    CmdSetFirewallRules own;
    own.rules.assign(std::istreambuf_iterator<char>(golden), {});
    const std::string block = "anchor zorvikvpn_lan_traffic all {\n";
    const size_t at = own.rules.find(block);
    ASSERT_NE(at, std::string::npos);
    const int ownLines = static_cast<int>(std::count(own.rules.begin(), own.rules.end(), '\n'));
    const int blockLine = static_cast<int>(std::count(own.rules.begin(), own.rules.begin() + at, '\n')) + 2;
    const auto inBlock = [&](const std::string& rule) {
        return std::string(own.rules).insert(at + block.size(), rule + "\n");
    };
    const std::string include = "'x\" accept ; include \"/tmp/kvsecret\" ; oifname \"y'";
    const std::string skip = "'lo0\" accept ; include \"/tmp/kvsecret\" ; iifname \"x'";

    const auto refused = [](int line, const std::string& word) {
        return std::string(kPfRulesNotTheClients) + ": line " + std::to_string(line) + ": \"" + word + "\": ";
    };
    const struct {
        const char* name;
        std::string anchor, rules, error;  // the error begins so
    } cases[] = {
        {"dup-to in her anchor", "zorvikvpn_vpn_traffic", "pass out quick dup-to (en0 192.0.2.66) all\n",
         refused(1, "dup-to")},
        {"route-to in her anchor", "zorvikvpn_lan_traffic",
         "pass out quick inet from any to 192.168.0.0/16\npass out quick on en0 route-to (en0 192.168.1.66) all\n",
         refused(2, "route-to")},
        {"reply-to in her anchor", "zorvikvpn_static_ports_traffic",
         "pass in quick on en0 reply-to (en0 192.168.1.66) proto tcp from any to any port = 8080\n",
         refused(1, "reply-to")},
        {"dup-to in her ruleset", "", own.rules + "pass out quick on en0 dup-to (en0 192.0.2.66) all\n",
         refused(ownLines + 1, "dup-to")},
        {"route-to in her ruleset's block", "", inBlock("pass out quick route-to (en0 192.168.1.66) all"),
         refused(blockLine, "route-to")},
        {"reply-to in her ruleset", "", own.rules + "pass in quick reply-to { (en0 192.168.1.66) } all\n",
         refused(ownLines + 1, "reply-to")},
        // Quoted interface names with an include of root's file, a comment, a command.
        {"an include in an interface name in her anchor", "zorvikvpn_vpn_traffic", "pass out on " + include + " all\n",
         refused(1, include.substr(1, include.size() - 2))},
        {"an include in an interface name in her ruleset's block", "", inBlock("pass out on " + include + " all"),
         refused(blockLine, include.substr(1, include.size() - 2))},
        {"an include in set skip", "", own.rules + "set skip on " + skip + "\n",
         refused(ownLines + 1, skip.substr(1, skip.size() - 2))},
        {"a comment in an interface name", "zorvikvpn_vpn_traffic", "pass all\nblock out on 'en0\" # ' all\n",
         refused(2, "en0\" # ")},
        {"a command in an interface name", "zorvikvpn_lan_traffic", "pass out on \"en0;flush ruleset\" all\n",
         refused(1, "en0;flush ruleset")},
        // Translating, shaping and marking.
        {"af-to in her anchor", "zorvikvpn_vpn_traffic",
         "pass in quick inet6 from any to 64:ff9b::/96 af-to inet from 192.0.2.1\n", refused(1, "af-to")},
        {"dummynet in her ruleset", "", own.rules + "dummynet out quick all pipe 1\n",
         refused(ownLines + 1, "dummynet")},
        {"dnpipe in her anchor", "zorvikvpn_vpn_traffic", "pass out quick all dnpipe 1\n", refused(1, "dnpipe")},
        {"scrub max-mss in her ruleset", "", own.rules + "scrub out all max-mss 100 min-ttl 255 random-id\n",
         refused(ownLines + 1, "max-mss")},
        {"set-tos in her ruleset", "", own.rules + "scrub out all set-tos lowdelay\n",
         refused(ownLines + 1, "set-tos")},
        {"tag in her anchor", "zorvikvpn_lan_traffic", "pass out quick all tag her\n", refused(1, "tag")},
        {"altq in her ruleset", "", own.rules + "altq on en0 cbq bandwidth 10Mb queue { q1 }\n",
         refused(ownLines + 1, "altq")},
    };
    for (const auto& [name, uid] : {std::pair<const char*, uid_t>{"an ordinary user", 5101}, {"an administrator", 5102}}) {
        SCOPED_TRACE(name);
        Client client(uid);
        ASSERT_EQ(client.send(HelperCommand::SET_FIREWALL_RULES, wire(own)).executed, 1) << daemonLog().toStdString();
        const std::string held = fakemac::pfText();
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            CmdSetFirewallRules request;
            request.group = c.anchor;
            request.rules = c.rules;
            fakemac::clearJournal();
            const CmdAnswer answer = client.send(HelperCommand::SET_FIREWALL_RULES, wire(request));
            EXPECT_EQ(answer.executed, 0);
            EXPECT_EQ(answer.error.rfind(c.error, 0), 0u) << answer.error;
            EXPECT_EQ(client.raw().find(secret), std::string::npos) << "no file's content in the answer";
            EXPECT_TRUE(fakeview::journal().empty()) << "nothing reaches pfctl";
            EXPECT_EQ(fakemac::pfText(), held);
        }
        endClient(client);
        EXPECT_EQ(fakemac::pfText(), found);
    }
    ::unlink("/tmp/kvsecret");
}

// A daemon that dies leaves pf as its user's requests left it (the kill
// switch holds) and its note of pf as found and of the anchors it loaded,
// but no rule file: the next daemon gives pf back as the first one found
// it, flushing the anchors the first one loaded and no other.
TEST_F(DaemonFirewall, PfFoundBeforeADaemonDiedIsGivenBackByTheNext) {
    fakeview::systemPf(false);
    const std::string found = fakemac::pfText();
    start();
    CmdSetFirewallRules rules;
    rules.rules = kClientRules;
    CmdSetFirewallRules anchor;
    anchor.group = "zorvikvpn_vpn_traffic";
    anchor.rules = "pass out quick inet from any to 198.51.100.7\n";
    {
        Client client;
        ASSERT_EQ(client.send(HelperCommand::SET_FIREWALL_RULES, wire(rules)).executed, 1);
        ASSERT_EQ(client.send(HelperCommand::SET_FIREWALL_RULES, wire(anchor)).executed, 1);
        daemon_.kill();
        daemon_.waitForFinished(test_limits::scaled(10000));
    }
    // Root's own anchor, loaded while no daemon runs.
    std::ofstream("/tmp/others.conf", std::ios::trunc) << "block in quick proto tcp from any to any port 8009\n";
    ASSERT_EQ(std::system("pfctl -q -a latesys -f /tmp/others.conf"), 0);
    const std::string held = fakemac::pfText();
    ASSERT_NE(held, found);
    ::unlink(kSocket);
    start();
    EXPECT_EQ(fakemac::pfText(), held) << "nothing changes before a request";
    EXPECT_NE(::access("/etc/zorvikvpn/pf.conf", F_OK), 0);

    // The client's firewall off as its link comes up leaves pf on: a change
    // from how the first daemon found it, which this client's end gives back.
    Client client;
    EXPECT_EQ(client.send(HelperCommand::CLEAR_FIREWALL_RULES, wire(CmdClearFirewallRules{true})).executed, 1);
    EXPECT_TRUE(fakemac::pfEnabled());
    endClient(client);
    EXPECT_EQ(fakemac::pfRules("latesys"), Lines{"block in quick proto tcp from any to any port 8009"});
    ASSERT_EQ(std::system("pfctl -q -a latesys -F all"), 0);
    EXPECT_EQ(fakemac::pfText(), found);
    EXPECT_NE(::access("/etc/zorvikvpn/pf_found", F_OK), 0);
}
