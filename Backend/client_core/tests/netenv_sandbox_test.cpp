// The network environment end to end in the sandbox: a signed driver, run as
// an unprivileged user, holds the split-tunnel manager and the firewall
// client of a real vpn::ServiceManager against the real daemon, which runs a
// real openvpn against a real server in "internet".
#include <QRegularExpression>

#include <memory>
#include <set>

#include "dns_server.h"
#include "engine_driver_process.h"
#include "state/journal.h"
#include "state/pf.h"
#include "tunnel_fixture.h"

namespace {

using engine_test::Driver;
using engine_test::kUid;
using engine_test::kUser;

class NetEnv : public TunnelFixture {
protected:
    void SetUp() override {
        ASSERT_EQ(::access("/var/db/fakemac/.sandbox", F_OK), 0) << "runs only inside the sandbox";
        run("useradd", {"-M", "-u", QString::number(kUid), "-U", kUser});
    }
    void TearDown() override {
        driver_.stop();
        TunnelFixture::TearDown();
    }
    static void writeFile(const QString& path, const QString& text) {
        ASSERT_TRUE(tunnel_rig::writeText(path, text));
        ASSERT_EQ(::chmod(path.toUtf8().constData(), 0644), 0);
    }
    // The calls of the simulated Mac's tools since the journal was cleared, in order, as text.
    static QStringList calls(const std::set<std::string>& tools) {
        QStringList out;
        for (const auto& call : fakemac::journal()) {
            if (!tools.count(call.tool)) continue;
            QStringList words{QString::fromStdString(call.tool)};
            for (const auto& a : call.args) words << QString::fromStdString(a);
            out << words.join(' ');
        }
        return out;
    }
    static QStringList routesVia(const QString& address) {
        QStringList out;
        for (const fakemac::Route& r : fakemac::routes())
            if (QString::fromStdString(fakemac::routeDisplayName(r)).section('/', 0, 0) == address)
                out << QString::fromStdString(r.gateway + " " + r.netif);
        return out;
    }
    QString askOk(const QString& command, const QString& prefix) {
        const QString line = driver_.ask(command, prefix);
        EXPECT_TRUE(line.startsWith(prefix)) << command.toStdString() << "\n" << driver_.transcript().toStdString();
        return line;
    }

    Driver driver_{KESTRAVA_NETENV_DRIVER};
};

// An administrator's client (the boot firewall is theirs to turn off).
TEST_F(NetEnv, ResetAtLinkUpAndTheClientRuleset) {
    run("usermod", {"-aG", "admin", kUser});
    startDaemon();
    fakemac::clearJournal();
    ASSERT_TRUE(driver_.start({}));
    askOk("", "initHelperFinished Connected");

    // pf back to the Mac's own rules, then the boot ruleset gone.
    const QStringList pf = calls({"pfctl", "launchctl"});
    const int flush = pf.indexOf("pfctl -v -F all -f /etc/pf.conf");
    EXPECT_GE(flush, 0) << pf.join('\n').toStdString();
    EXPECT_GT(pf.indexOf("launchctl enable system/com.apple.pfctl"), flush) << pf.join('\n').toStdString();

    EXPECT_EQ(askOk("fw-on 203.0.113.5 127.0.0.1,10.0.0.1 0", "firewallOn"), "firewallOn true");
    EXPECT_EQ(askOk("fw-read", "fw-read"), "fw-read pf=1 anchors=1 loaded=1 ips=10.0.0.1,127.0.0.1");
    EXPECT_EQ(askOk("fw-anchor zorvikvpn_lan_traffic", "fw-anchor"), "fw-anchor 2");
    EXPECT_EQ(askOk("fw-anchor zorvikvpn_vpn_traffic", "fw-anchor"), "fw-anchor 3");

    EXPECT_EQ(askOk("fw-on 203.0.113.5 127.0.0.1,10.0.0.2 1", "firewallOn"), "firewallOn true");
    EXPECT_EQ(askOk("fw-read", "fw-read"), "fw-read pf=1 anchors=1 loaded=1 ips=10.0.0.2,127.0.0.1");
    EXPECT_EQ(askOk("fw-anchor zorvikvpn_lan_traffic", "fw-anchor"), "fw-anchor 24");

    EXPECT_EQ(askOk("fw-off", "firewallOff"), "firewallOff true");
    EXPECT_EQ(askOk("fw-read", "fw-read"), "fw-read pf=1 anchors=0 loaded=0 ips=");
}

// pfctl failing: the daemon answers "not carried out", and the client keeps
// the state it had, says false, and loads what it has to on the next try.
TEST_F(NetEnv, PfctlFailingChangesNothingTheClientClaims) {
    startDaemon();
    ASSERT_TRUE(driver_.start({}));
    askOk("", "initHelperFinished Connected");
    const fakemac::Fault pfctlFails{"pfctl", {"..."}, 1, "", "pfctl: DIOCADDRULE: Operation not permitted\n", -1};

    fakemac::addFault(pfctlFails);
    EXPECT_EQ(askOk("fw-on 203.0.113.5 10.0.0.1 0", "firewallOn"), "firewallOn false");
    EXPECT_EQ(askOk("fw-state", "fw-state"), "fw-state on=0 ips=");
    fakemac::clearFaults();
    EXPECT_TRUE(fakemac::pfRules().empty());
    EXPECT_EQ(askOk("fw-on 203.0.113.5 10.0.0.1 0", "firewallOn"), "firewallOn true");
    EXPECT_EQ(askOk("fw-state", "fw-state"), "fw-state on=1 ips=10.0.0.1");
    EXPECT_EQ(fakemac::pfTable("zorvikvpn_ips"), std::vector<std::string>{"10.0.0.1"});

    fakemac::addFault(pfctlFails);
    EXPECT_EQ(askOk("fw-off", "firewallOff"), "firewallOff false");
    EXPECT_EQ(askOk("fw-state", "fw-state"), "fw-state on=1 ips=10.0.0.1");
    fakemac::clearFaults();
    EXPECT_FALSE(fakemac::pfRules().empty()) << "the rules are still loaded";
    EXPECT_EQ(fakemac::pfTable("zorvikvpn_ips"), std::vector<std::string>{"10.0.0.1"});
    EXPECT_EQ(askOk("fw-off", "firewallOff"), "firewallOff true");
    EXPECT_EQ(askOk("fw-state", "fw-state"), "fw-state on=0 ips=");
    EXPECT_EQ(askOk("fw-read", "fw-read"), "fw-read pf=1 anchors=0 loaded=0 ips=");
}

// The boot rules whitelist only items that are each one address.
TEST_F(NetEnv, BootRulesLeaveOutItemsThatAreNotOneAddress) {
    run("usermod", {"-aG", "admin", kUser});
    startDaemon();
    ASSERT_TRUE(driver_.start({}));
    askOk("", "initHelperFinished Connected");
    const struct {
        const char* items;  // percent-encoded, comma-separated
        const char* table;  // the boot ruleset's table line
    } rows[] = {
        {"192.0.2.7", "table <zorvikvpn_ips> persist {192.0.2.7 }"},
        {"1.2.3.4%0Apass%20all,-f,10.0.0.2%20-f,192.0.2.7", "table <zorvikvpn_ips> persist {192.0.2.7 }"},
        {"198.51.100.0/24,host.example,%20192.0.2.8,192.0.2.9%0A", "table <zorvikvpn_ips> persist {}"},
        {"", "table <zorvikvpn_ips> persist {}"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.items);
        EXPECT_EQ(askOk(QString("fw-boot 1 ") + row.items, "fw-boot"), "fw-boot true");
        QStringList tables;
        for (const QString& line : tunnel_rig::readText("/etc/zorvikvpn/boot_pf.conf").split('\n'))
            if (line.startsWith("table ")) tables << line;
        EXPECT_EQ(tables, QStringList{row.table});
    }
}

// The boot firewall is an administrator's: an ordinary user's client asks
// for it off as its link comes up and as it ends, and leaves it as it is;
// it comes up as ever, and asked for the boot firewall on or off it
// answers false and nothing changes. Whether the user is an administrator
// is the group database's word (the driver's own groups are cleared): made
// one, the same user turns it on, and its next link-up off.
TEST_F(NetEnv, AnOrdinaryUsersClientLeavesTheBootFirewallAlone) {
    const QString bootFile = "/etc/zorvikvpn/boot_pf.conf";
    const auto pfJobDisabled = [] {
        for (const fakemac::Row& row : fakemac::readTable("launchd"))
            if (row == fakemac::Row{"disabled", "system/com.apple.pfctl"}) return true;
        return false;
    };
    startDaemon();
    run("usermod", {"-aG", "admin", kUser});
    ASSERT_TRUE(driver_.start({}));
    askOk("", "initHelperFinished Connected");
    EXPECT_EQ(askOk("fw-boot 1 203.0.113.9", "fw-boot"), "fw-boot true");
    const QString rules = tunnel_rig::readText(bootFile);
    ASSERT_TRUE(rules.contains("{203.0.113.9 }")) << rules.toStdString();
    ASSERT_TRUE(pfJobDisabled());

    run("gpasswd", {"-d", kUser, "admin"});
    fakemac::clearJournal();
    driver_.stop();
    ASSERT_TRUE(driver_.start({}));
    askOk("", "initHelperFinished Connected");
    const QStringList pf = calls({"pfctl", "launchctl"});
    EXPECT_GE(pf.indexOf("pfctl -v -F all -f /etc/pf.conf"), 0) << pf.join('\n').toStdString();
    EXPECT_EQ(calls({"launchctl"}), QStringList{});
    EXPECT_EQ(askOk("fw-boot 0", "fw-boot"), "fw-boot false");
    EXPECT_EQ(askOk("fw-boot 1 198.51.100.1", "fw-boot"), "fw-boot false");
    // The rest of its reset and its own ruleset work as ever.
    EXPECT_EQ(askOk("fw-on 203.0.113.5 10.0.0.1 0", "firewallOn"), "firewallOn true");
    EXPECT_EQ(askOk("fw-off", "firewallOff"), "firewallOff true");
    driver_.stop();
    EXPECT_EQ(calls({"launchctl"}), QStringList{});
    EXPECT_EQ(tunnel_rig::readText(bootFile), rules);
    EXPECT_TRUE(pfJobDisabled());

    run("usermod", {"-aG", "admin", kUser});
    ASSERT_TRUE(driver_.start({}));
    askOk("", "initHelperFinished Connected");
    EXPECT_FALSE(QFile::exists(bootFile));
    EXPECT_FALSE(pfJobDisabled());
}

// A facade made after another's clean-up works through its own link; the
// firewall client, which outlives both, never uses the first one's.
TEST_F(NetEnv, ASecondFacadeAfterCleanUp) {
    startDaemon();
    ASSERT_TRUE(driver_.start({}));
    askOk("", "initHelperFinished Connected");
    EXPECT_EQ(askOk("st-start", "start"), "start 1");
    EXPECT_EQ(askOk("st-stop", "stop"), "stop true");
    askOk("delete", "deleted");
    askOk("new", "new");
    askOk("", "initHelperFinished Connected");
    EXPECT_EQ(askOk("st-start", "start"), "start 1");
    EXPECT_EQ(askOk("fw-on 203.0.113.5 10.0.0.1 0", "firewallOn"), "firewallOn true");
    EXPECT_EQ(askOk("fw-off", "firewallOff"), "firewallOff true");
    EXPECT_EQ(askOk("st-stop", "stop"), "stop true");
    askOk("delete", "deleted");
}

TEST_F(NetEnv, IncludeModeFollowsTheOpenVpnTunnel) {
    TestDnsServer dns;
    dns.answer("a.split.example", {"198.51.100.21"});
    dns.answer("b.split.example", {"198.51.100.22"});
    startServer();
    startDaemon();
    const std::string before = macState();
    // The engine adds the DNS script's lines itself.
    writeFile("/tmp/udp.ovpn", tunnel_rig::clientProfile(kPki).remove("script-security 2\nup %1\ndown %2\n"));
    ASSERT_TRUE(driver_.start({"--udp", "/tmp/udp.ovpn"}));
    askOk("", "initHelperFinished Connected");

    EXPECT_EQ(askOk("st-settings include a.split.example,b.split.example", "setSettings"), "setSettings true");
    EXPECT_EQ(askOk("connect", "connectVPN"), "connectVPN true");
    askOk("", "connectionConnected");
    EXPECT_EQ(askOk("st-start", "start"), "start 1");

    // The daemon routes the listed names into the tunnel, through its peer.
    EXPECT_TRUE(waitUntil([] { return routesVia("198.51.100.21").size() == 1; })) << macState();
    EXPECT_TRUE(routesVia("198.51.100.21").value(0).startsWith("10.8.0.1 ")) << macState();
    EXPECT_EQ(routesVia("198.51.100.22").size(), 1) << macState();
    EXPECT_TRUE(QRegularExpression("^10\\.8\\.0\\.1 utun\\d+$").match(routesVia("198.51.100.22").value(0)).hasMatch())
        << macState();

    // The connected report: the tunnel's device, its address and gateway, the peer.
    EXPECT_TRUE(
        QRegularExpression("vpnAdapter: utun\\d+ 10\\.8\\.0\\.2 10\\.8\\.0\\.1\n").match(daemonLog()).hasMatch())
        << daemonLog().toStdString();
    EXPECT_TRUE(daemonLog().contains("connectedIp: 203.0.113.5")) << daemonLog().toStdString();

    EXPECT_EQ(askOk("st-stop", "stop"), "stop true");
    askOk("disconnect", "disconnected");
    askOk("delete", "deleted");
    EXPECT_TRUE(waitUntil([&] { return macState() == before; })) << macState();
    EXPECT_TRUE(routesVia("198.51.100.21").isEmpty());
}

TEST_F(NetEnv, XrayReportCarriesTheBridge) {
    TestDnsServer dns;
    dns.answer("c.split.example", {"198.51.100.23"});
    startEcho();
    startDaemon();
    const std::string before = macState();
    ASSERT_TRUE(driver_.start({}));
    askOk("", "initHelperFinished Connected");
    EXPECT_EQ(askOk("xray-up", "xray-up"), "xray-up ok") << daemonLog().toStdString();
    EXPECT_EQ(askOk("st-settings include c.split.example XRay", "setSettings"), "setSettings true");
    EXPECT_EQ(askOk("st-start", "start"), "start 1");

    EXPECT_TRUE(waitUntil([] { return routesVia("198.51.100.23") == QStringList{"10.255.0.1 utun123"}; }))
        << macState();
    EXPECT_TRUE(daemonLog().contains("vpnAdapter: utun123 10.255.0.1 10.255.0.1")) << daemonLog().toStdString();

    EXPECT_EQ(askOk("st-stop", "stop"), "stop true");
    EXPECT_EQ(askOk("xray-down", "xray-down"), "xray-down 1");
    askOk("delete", "deleted");
    EXPECT_TRUE(waitUntil([] { return toolProcesses().isEmpty(); })) << toolProcesses().join(' ').toStdString();
    EXPECT_TRUE(waitUntil([&] { return macState() == before; })) << macState();
}

}  // namespace
