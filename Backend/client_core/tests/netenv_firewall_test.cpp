// The pf ruleset text, the pf read and the state the firewall client takes
// over, the split-tunnel manager's commands over a scripted link, and the
// reading of openvpn's output.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "common/ipc/archive_text.h"
#include "common/ipc/command_records.h"
#include "common/ipc/network_records.h"
#include "firewall/firewall_controller_client.h"
#include "firewall/firewall_state_helper.h"
#include "firewall/pf_request_check.h"
#include "helper/helper_mac.h"
#include "pf_grammar_cases.h"
#include "protocols/ovpn/openvpn_connection.h"
#include "service_manager/service_manager.h"
#include "split_tunneling/i_split_tunnel_manager.h"
#include "split_tunneling/split_tunnel_manager_macos.h"
#include "test_limits.h"

namespace SC = ServiceCommunication;
using C = SC::HelperCommand;

namespace {

template <class Record>
Record decode(const std::string& payload) {
    Record record;
    std::istringstream stream(payload);
    boost::archive::text_iarchive archive(stream, SC::kArchiveFlags);
    archive >> record;
    return record;
}

// A link whose daemon is a small pf: what was set is what is read back.
class ScriptedLink : public Helper_mac {
public:
    bool runCommand(C command, const std::string& payload, SC::CmdAnswer& answer) override {
        log.push_back(command);
        answer = SC::CmdAnswer{};
        if (failing.count(command)) return false;
        answer.executed = 1;
        switch (command) {
            case C::CHECK_FIREWALL_STATE:
                answer.exitCode = pfEnabled ? vpn::ExitCode::FirewallEnabled : vpn::ExitCode::FirewallDisabled;
                break;
            case C::GET_FIREWALL_RULES: {
                const auto r = decode<SC::CmdGetFirewallRules>(payload);
                answer.output = r.table.empty() ? listing : table;
                break;
            }
            case C::SET_FIREWALL_RULES: {
                const auto r = decode<SC::CmdSetFirewallRules>(payload);
                sets.push_back(r);
                break;
            }
            case C::SEND_CONNECT_STATUS:
                reports.push_back(decode<SC::CmdSendConnectStatus>(payload));
                answer.succeeded = true;
                break;
            case C::SPLIT_TUNNELING_SETTINGS:
                settings.push_back(decode<SC::CmdSplitTunnelingSettings>(payload));
                break;
            case C::GET_CMD_STATUS:
                answer.log = openvpnLog;
                break;
            default:
                break;
        }
        return true;
    }
    void doDisconnectAndReconnect() override {}
    void setConnected(bool up) {
        connectedEmitted_ = up;
        currentState_ = static_cast<int32_t>(vpn::HelperState::Connected);
    }

    std::vector<C> log;
    std::vector<SC::CmdSetFirewallRules> sets;
    std::vector<SC::CmdSendConnectStatus> reports;
    std::vector<SC::CmdSplitTunnelingSettings> settings;
    std::set<C> failing;
    bool pfEnabled = true;
    std::string listing;
    std::string table;
    std::string openvpnLog;
};

QString golden(const char* name) {
    QFile file(QString(KESTRAVA_GOLDEN) + "/" + name);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return QString::fromUtf8(file.readAll());
}

QStringList fakeAddresses(const QString& name) {
    if (name == "utun3") return {"10.8.0.2"};
    return {};
}

class PfText : public ::testing::Test {
protected:
    PfText() : client(&link) {
        client.setP2pInterfaces_test({});
        client.setLocalAddresses_test(fakeAddresses);
    }
    ScriptedLink link;
    FirewallControllerClient client;
};

TEST_F(PfText, GoldenRulesets) {
    EXPECT_EQ(client.generatePfConf("", {}, false, false, ""), golden("pf-empty.conf"));

    client.setP2pInterfaces_test({"awdl0", "llw0", "p2p0"});
    const QString full = client.generatePfConf("198.51.100.7", {"127.0.0.1"}, true, false, "utun3", {"10.8.0.1"});
    EXPECT_EQ(full, golden("pf-tunnel-server-awdl-lan.conf"));

    // Items that are no address or plain name are left out, nothing else.
    client.setP2pInterfaces_test({"awdl0", "llw0", "p2p0", "en0\npass all"});
    EXPECT_EQ(client.generatePfConf("198.51.100.7\nblock all", {"127.0.0.1", "10.0.0.1 }\npass all"}, true, false,
                                    "utun3", {"10.8.0.1", "10.0.0.0/8 to any\npass all"}),
              QString(full).replace("pass out quick inet from any to 198.51.100.7 group 0 flags any\n"
                                    "pass out quick inet from any to 198.51.100.7 group zorvikvpn flags any\n"
                                    "pass in quick inet from 198.51.100.7 to any flags any\n",
                                    ""));
    EXPECT_EQ(client.generatePfConf("", {}, false, false, "utun3 "), client.generatePfConf("", {}, false, false, ""));
}

// Every text the client sends the daemon, in each variant it can write,
// passes the daemon's pf check whole; a word of pf's it never writes, added
// to any of its lines, is refused with that line and that word.
TEST_F(PfText, EveryTextTheClientSendsIsInTheDaemonsGrammar) {
    using pf_request::Target;
    pf_grammar_cases::Checker cases;
    std::set<std::pair<std::string, std::string>> kinds;  // table and anchor of each text
    const auto check = [&](const SC::CmdSetFirewallRules& sent) {
        kinds.insert({sent.table, sent.group});
        const Target target = !sent.table.empty()   ? Target::Tables
                              : !sent.group.empty() ? Target::Anchor
                                                    : Target::Ruleset;
        EXPECT_EQ(cases.check(sent.rules, target), std::vector<std::string>{}) << sent.rules;
    };
    const QStringList p2p[] = {{}, {"awdl0", "llw0", "p2p0", "en0\npass all", "utun3 "}};
    const QString servers[] = {"", "198.51.100.7", "010.001.000.001", "vpn.example.net", "2001:db8::7"};
    const QSet<QString> tables[] = {{}, {"127.0.0.1", "203.0.113.9", "2001:db8::1", "10.0.0.1 }\npass all"}};
    const QString devices[] = {"", "utun3", "utun3 ", "ipsec0"};
    const QStringList resolvers[] = {{}, {"10.8.0.1", "2001:db8::53", "10.0.0.0/8 to any\npass all"}};
    for (const QStringList& names : p2p) {
        client.setP2pInterfaces_test(names);
        for (const QString& server : servers) {
            for (const QSet<QString>& ips : tables) {
                for (const bool lan : {false, true}) {
                    for (const bool vpnLan : {false, true}) {
                        for (const QString& device : devices) {
                            for (const QStringList& dns : resolvers) {
                                // The whole ruleset as the kill switch turns on.
                                link.sets.clear();
                                client.setInterfaceToSkip_posix(device, dns);
                                ASSERT_TRUE(client.firewallOn(server, ips, lan, vpnLan));
                                // And each part on its own, as it changes while on.
                                client.setInterfaceToSkip_posix("", {});
                                client.setInterfaceToSkip_posix(device, dns);
                                ASSERT_TRUE(client.firewallOn(server == "" ? "203.0.113.5" : "", {}, !lan, !vpnLan));
                                for (const SC::CmdSetFirewallRules& sent : link.sets) check(sent);
                                ASSERT_TRUE(client.firewallOff());
                            }
                        }
                    }
                }
            }
        }
    }
    // The whole ruleset, and the table and the anchors as they change.
    EXPECT_EQ(kinds,
              (std::set<std::pair<std::string, std::string>>{
                  {"", ""}, {"zorvikvpn_ips", ""}, {"", "zorvikvpn_vpn_traffic"}, {"", "zorvikvpn_lan_traffic"}}));
}

TEST_F(PfText, Anchors) {
    using A = FirewallControllerClient::PfAnchor;
    EXPECT_EQ((A{"zorvikvpn_vpn_traffic", client.vpnTrafficRules("", "", false)}.block()),
              "anchor zorvikvpn_vpn_traffic all");
    EXPECT_EQ((A{"zorvikvpn_vpn_traffic", client.vpnTrafficRules("198.51.100.7", "utun3", true)}.rulesText()),
              "pass out quick on utun3 inet from any to any\n"
              "pass in quick on utun3 inet from any to any\n"
              "pass out quick inet from any to 198.51.100.7 group 0 flags any\n"
              "pass out quick inet from any to 198.51.100.7 group zorvikvpn flags any\n"
              "pass in quick inet from 198.51.100.7 to any flags any\n");
    EXPECT_EQ((A{"zorvikvpn_vpn_traffic", client.vpnTrafficRules("vpn.example.net", "utun3", true)}.rulesText()),
              "pass out quick on utun3 inet from any to any\npass in quick on utun3 inet from any to any\n");
    EXPECT_EQ((A{"zorvikvpn_lan_traffic", client.lanTrafficRules(false)}.rulesText()),
              "pass out quick inet from any to 127.0.0.0/8\npass in quick inet from 127.0.0.0/8 to any\n");
    EXPECT_EQ(client.lanTrafficRules(true).size(), 24);
    EXPECT_EQ(client.generateTable({}), "table <zorvikvpn_ips> persist {}\n");
    EXPECT_EQ(client.generateTable({"10.0.0.1"}), "table <zorvikvpn_ips> persist {10.0.0.1 }\n");
}

TEST_F(PfText, ReadState) {
    struct Case {
        const char* what;
        bool pf;
        std::string listing;
        std::string table;
        bool anchors;
        QSet<QString> ips;
        size_t listings;  // what was asked for: the rules, and the table only beside the three anchors
    };
    const std::string all =
        "anchor \"zorvikvpn_vpn_traffic\" all\nanchor \"zorvikvpn_lan_traffic\" all\n"
        "anchor \"zorvikvpn_static_ports_traffic\" all\n";
    const std::vector<Case> cases = {
        {"all three, padded table",
         true,
         "block drop all\n" + all,
         "   127.0.0.1\n\n   10.0.0.1  \n",
         true,
         {"127.0.0.1", "10.0.0.1"},
         2},
        {"two of three",
         true,
         "anchor \"zorvikvpn_vpn_traffic\" all\nanchor \"zorvikvpn_lan_traffic\" all\n",
         "   127.0.0.1\n",
         false,
         {},
         1},
        {"unquoted names are not pf's listing",
         true,
         "anchor zorvikvpn_vpn_traffic all\nanchor zorvikvpn_lan_traffic all\nanchor zorvikvpn_static_ports_traffic all\n",
         "",
         false,
         {},
         1},
        {"pf off", false, all, "   127.0.0.1\n", false, {}, 0},
    };
    for (const Case& c : cases) {
        link.pfEnabled = c.pf;
        link.listing = c.listing;
        link.table = c.table;
        link.log.clear();
        FirewallControllerClient::FirewallState state;
        client.getFirewallStateFromPfctl(state);
        EXPECT_EQ(state.isPfEnabled, c.pf) << c.what;
        EXPECT_EQ(state.isAnchorsPresent, c.anchors) << c.what;
        EXPECT_EQ(state.ips, c.ips) << c.what;
        EXPECT_EQ(static_cast<size_t>(std::count(link.log.begin(), link.log.end(), C::GET_FIREWALL_RULES)), c.listings)
            << c.what;
    }
    // Two of three anchors: a new client does not believe its rules loaded.
    link.pfEnabled = true;
    link.listing = cases[1].listing;
    EXPECT_FALSE(FirewallControllerClient(&link).isFirewallEnabled_test());
    link.listing = cases[0].listing;
    link.table = cases[0].table;
    FirewallControllerClient loaded(&link);
    EXPECT_TRUE(loaded.isFirewallEnabled_test());
    EXPECT_EQ(loaded.whitelistIps_test(), cases[0].ips);
}

TEST_F(PfText, StateFollowsOnlyWhatTheDaemonTook) {
    link.pfEnabled = true;
    link.failing = {C::SET_FIREWALL_RULES};
    EXPECT_FALSE(client.firewallOn("198.51.100.7", {"127.0.0.1"}, false, false));
    EXPECT_FALSE(client.isFirewallEnabled_test());

    link.failing.clear();
    EXPECT_TRUE(client.firewallOn("198.51.100.7", {"127.0.0.1"}, false, false));
    EXPECT_TRUE(client.isFirewallEnabled_test());
    ASSERT_EQ(link.sets.size(), 1u);
    EXPECT_EQ(link.sets[0].table, "");
    EXPECT_EQ(link.sets[0].group, "");

    // Updates: the table and the LAN anchor; a refused table keeps the old set.
    link.sets.clear();
    link.failing = {C::SET_FIREWALL_RULES};
    EXPECT_FALSE(client.firewallOn("198.51.100.7", {"127.0.0.1", "10.0.0.1"}, false, false));
    EXPECT_EQ(client.whitelistIps_test(), QSet<QString>({"127.0.0.1"}));
    link.failing.clear();
    EXPECT_TRUE(client.firewallOn("198.51.100.7", {"127.0.0.1", "10.0.0.1"}, true, false));
    ASSERT_EQ(link.sets.size(), 2u);
    EXPECT_EQ(link.sets[0].table, "zorvikvpn_ips");
    EXPECT_EQ(link.sets[1].group, "zorvikvpn_lan_traffic");

    // The tunnel's device and resolver reach the VPN anchor; no device, no resolver.
    link.sets.clear();
    client.setInterfaceToSkip_posix("utun3", {"10.8.0.1"});
    client.setInterfaceToSkip_posix("", {"10.8.0.1"});
    ASSERT_EQ(link.sets.size(), 2u);
    EXPECT_EQ(link.sets[0].group, "zorvikvpn_vpn_traffic");
    EXPECT_NE(link.sets[0].rules.find("pass out quick on utun3 inet from any to 10.8.0.1/32\n"), std::string::npos);
    EXPECT_EQ(link.sets[1].rules.find("10.8.0.1"), std::string::npos);

    link.failing = {C::CLEAR_FIREWALL_RULES};
    EXPECT_FALSE(client.firewallOff());
    EXPECT_TRUE(client.isFirewallEnabled_test());
    link.failing.clear();
    EXPECT_TRUE(client.firewallOff());
    EXPECT_FALSE(client.isFirewallEnabled_test());
    EXPECT_TRUE(client.whitelistIps_test().isEmpty());
}

// Real openvpn 2.6 output, run as the package runs it (with a Mac's device
// line); as on a Mac, the push reply comes before the device line.
QString realLog() {
    QFile file(QString(KESTRAVA_GOLDEN) + "/openvpn-2.6-connected.log");
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return QString::fromUtf8(file.readAll());
}

const QString kPushed = "dhcp-option DNS 10.8.0.1,dhcp-option DNS 10.8.0.3,";

// The real log with the push reply's options after the DNS ones replaced.
QString macLog(const QString& pushOptions, bool withPeer = true) {
    QString log = realLog();
    const int at = log.indexOf("'PUSH_REPLY,") + 12;
    const int end = log.indexOf("'", at);
    log.replace(at, end - at, pushOptions);
    if (!withPeer) log.remove(QRegularExpression("[^\n]*Peer Connection Initiated[^\n]*\n"));
    return log;
}

TEST(ParseOpenVPNLog, Table) {
    ScriptedLink link;
    vpn::FirewallStateHelper helper(&link);
    const QString base =
        "route-gateway 10.8.0.1,topology subnet,ping 10,ping-restart 60,ifconfig 10.8.0.2 "
        "255.255.255.0,peer-id 0,cipher AES-256-GCM,protocol-flags cc-exit tls-ekm dyn-tls-crypt,"
        "tun-mtu 1500";
    struct Case {
        const char* what;
        QString log;
        bool ok;
        QString name, remote, ip, gateway;
        QStringList dns;
    };
    const std::vector<Case> cases = {
        {"as openvpn printed it",
         realLog(),
         true,
         "utun0",
         "203.0.113.5",
         "10.8.0.2",
         "10.8.0.1",
         {"10.8.0.1", "10.8.0.3"}},
        {"no DNS", macLog(base), true, "utun0", "203.0.113.5", "10.8.0.2", "10.8.0.1", {}},
        {"no peer line", macLog(kPushed + base, false), false, "utun0", "", "", "", {}},
        {"no push reply",
         realLog().remove(QRegularExpression("[^\n]*PUSH_REPLY[^\n]*\n")),
         false,
         "utun0",
         "203.0.113.5",
         "",
         "",
         {}},
        {"device and peer lines inside the push reply",
         macLog(base + ",echo Opened utun device utun9,echo Peer Connection Initiated with [AF_INET]203.0.113.9")
             .remove(QRegularExpression("[^\n]*Opened utun device utun0\n")),
         false,
         "",
         "",
         "",
         "",
         {}},
        {"a pushed device line does not win",
         macLog(base + ",echo Opened utun device utun9"),
         true,
         "utun0",
         "203.0.113.5",
         "10.8.0.2",
         "10.8.0.1",
         {}},
        {"out-of-range gateway",
         macLog(QString(base).replace("route-gateway 10.8.0.1", "route-gateway 10.8.0.999")),
         false,
         "utun0",
         "203.0.113.5",
         "10.8.0.2",
         "",
         {}},
        {"out-of-range DNS",
         macLog("dhcp-option DNS 10.8.0.300," + base),
         false,
         "utun0",
         "203.0.113.5",
         "10.8.0.2",
         "10.8.0.1",
         {}},
    };
    for (const Case& c : cases) {
        NetworkUtils::AdapterGatewayInfo info;
        EXPECT_EQ(helper.parseOpenVPNLog(c.log, info), c.ok) << c.what;
        EXPECT_EQ(info.adapterName, c.name) << c.what;
        EXPECT_EQ(info.remoteIp, c.remote) << c.what;
        EXPECT_EQ(info.adapterIp, c.ip) << c.what;
        EXPECT_EQ(info.gateway, c.gateway) << c.what;
        EXPECT_EQ(info.dnsServers, c.dns) << c.what;
        EXPECT_EQ(info.ifIndex, 0u) << c.what;
    }
}

// The manager over a scripted link: what reaches the daemon and when.
TEST(SplitTunnelManager, CommandsOverTheLink) {
    ScriptedLink link;
    link.pfEnabled = false;
    auto* manager = new vpn::SplitTunnelManagerMacOS(&link);
    using S = vpn::ISplitTunnelManager::Status;

    EXPECT_EQ(manager->start(), S::HelperFailed);
    EXPECT_FALSE(manager->setSettings(vpn::SplitTunnelingMode::Inclusive, protocol::VpnProtocolType::OpenVpnUdp,
                                      {"a.example"}, ""));
    EXPECT_TRUE(manager->hosts_.isEmpty());
    link.setConnected(true);
    EXPECT_EQ(manager->start(), S::Failed);

    link.log.clear();
    manager->init();
    // Down report, split tunnelling off, pf back to the system's rules, boot
    // rules off, the first proxy update's pf read, then the reset proper.
    // With pf off, no pf read asks for rules or the table.
    const std::vector<C> reset = {C::SEND_CONNECT_STATUS,    C::SPLIT_TUNNELING_SETTINGS, C::CHECK_FIREWALL_STATE,
                                  C::CLEAR_FIREWALL_RULES,   C::SET_FIREWALL_ON_BOOT,     C::CHECK_FIREWALL_STATE,
                                  C::SEND_CONNECT_STATUS,    C::SET_DNS_SCRIPT_ENABLED,   C::SPLIT_TUNNELING_SETTINGS,
                                  C::CHECK_FIREWALL_STATE};
    // The firewall client reads pf once when it is made, before the reset.
    ASSERT_GE(link.log.size(), reset.size());
    EXPECT_EQ(std::vector<C>(link.log.end() - reset.size(), link.log.end()), reset);
    EXPECT_TRUE(manager->isEnabled());

    link.settings.clear();
    EXPECT_TRUE(manager->setSettings(vpn::SplitTunnelingMode::Inclusive, protocol::VpnProtocolType::OpenVpnUdp,
                                     {"a.example"}, ""));
    ASSERT_EQ(link.settings.size(), 1u);
    EXPECT_TRUE(link.settings[0].isActive);
    EXPECT_EQ(link.settings[0].hosts, (std::vector<std::string>{"a.example", ""}));

    VpnServerInformation server;
    server.serverIp = "198.51.100.7";
    link.reports.clear();
    manager->connect(server);
    ASSERT_EQ(link.reports.size(), 1u);
    EXPECT_FALSE(link.reports[0].isConnected);

    link.openvpnLog =
        macLog("dhcp-option DNS 10.8.0.1,route-gateway 10.8.0.1,ifconfig 10.8.0.2 255.255.255.0").toStdString();
    manager->setLastCmdId(7);
    link.reports.clear();
    EXPECT_EQ(manager->start(), S::Active);
    ASSERT_EQ(link.reports.size(), 1u);
    EXPECT_TRUE(link.reports[0].isConnected);
    EXPECT_EQ(link.reports[0].vpnAdapter.adapterName, "utun0");
    EXPECT_EQ(link.reports[0].vpnAdapter.dnsServers, (std::vector<std::string>{"10.8.0.1"}));
    EXPECT_EQ(link.reports[0].remoteIp, "198.51.100.7");
    EXPECT_EQ(link.reports[0].connectedIp, "203.0.113.5");  // the peer openvpn reported

    // XRay: the bridge's address as gateway in the include mode, the fixed DNS.
    manager->setSettings(vpn::SplitTunnelingMode::Inclusive, protocol::VpnProtocolType::XRay, {"a.example"}, "");
    link.reports.clear();
    EXPECT_EQ(manager->start(), S::Active);
    ASSERT_EQ(link.reports.size(), 1u);
    EXPECT_EQ(link.reports[0].vpnAdapter.dnsServers, (std::vector<std::string>{"10.255.255.1"}));
    EXPECT_EQ(link.reports[0].vpnAdapter.gatewayIp, link.reports[0].vpnAdapter.adapterIp);
    EXPECT_EQ(link.reports[0].protocol, protocol::VpnProtocolType::XRay);
    manager->setSettings(vpn::SplitTunnelingMode::Inclusive, protocol::VpnProtocolType::OpenVpnUdp, {"a.example"}, "");

    // An unparsable log: no report, the error signal.
    int errors = 0;
    QObject::connect(manager, &vpn::ISplitTunnelManager::splitTunnelError, [&](auto, vpn::ErrorEnums e) {
        ++errors;
        EXPECT_EQ(e.code(), static_cast<int32_t>(vpn::protocols::OpenVPNError::OPENVPN_NOT_VALID_ADAPTER));
    });
    link.openvpnLog = "nothing";
    link.reports.clear();
    EXPECT_EQ(manager->start(), S::Active);
    EXPECT_TRUE(link.reports.empty());
    EXPECT_EQ(errors, 1);

    EXPECT_TRUE(manager->stop());
    EXPECT_TRUE(manager->disable());
    EXPECT_FALSE(manager->isEnabled());
    EXPECT_FALSE(manager->disable());

    manager->reset();
    EXPECT_FALSE(manager->isEnabled());

    link.reports.clear();
    link.settings.clear();
    delete manager;
    ASSERT_EQ(link.reports.size(), 1u);
    EXPECT_FALSE(link.reports[0].isConnected);
    ASSERT_EQ(link.settings.size(), 1u);
    EXPECT_FALSE(link.settings[0].isActive);
}

// The scripted daemon answers from other threads; the reset's first command
// is held until the test lets it go.
class HeldLink : public ScriptedLink {
public:
    bool runCommand(C command, const std::string& payload, SC::CmdAnswer& answer) override {
        std::unique_lock<std::mutex> lock(mutex_);
        if (command == C::SEND_CONNECT_STATUS) {
            held_ = true;
            released_.wait(lock, [this] { return open_; });
        }
        offGui_ = offGui_ && QThread::currentThread() != qApp->thread();
        return ScriptedLink::runCommand(command, payload, answer);
    }
    bool held() {
        std::lock_guard<std::mutex> lock(mutex_);
        return held_;
    }
    void release() {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        released_.notify_all();
    }
    std::vector<C> commands() {
        std::lock_guard<std::mutex> lock(mutex_);
        return log;
    }
    bool offGui() {
        std::lock_guard<std::mutex> lock(mutex_);
        return offGui_;
    }

private:
    std::mutex mutex_;
    std::condition_variable released_;
    bool held_ = false;
    bool open_ = false;
    bool offGui_ = true;
};

bool spinUntil(const std::function<bool()>& done) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > test_limits::scaled(20000)) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

TEST(ServiceManagerLinkUp, PathThenResetOffTheGuiThreadWhileConnectsWait) {
    auto link = std::make_shared<HeldLink>();
    link->pfEnabled = false;
    vpn::ServiceManager::setHelperFactory_test([link](QObject*) { return link; });
    auto manager = std::make_unique<vpn::ServiceManager>();
    vpn::ServiceManager::setHelperFactory_test({});
    std::vector<vpn::HelperState> finished;
    int serviceErrors = 0;
    QObject::connect(manager.get(), &vpn::ServiceManager::initHelperFinished,
                     [&](vpn::HelperState state) { finished.push_back(state); });
    QObject::connect(manager.get(), &vpn::ServiceManager::servicesError, [&](auto) { ++serviceErrors; });

    link->setConnected(true);
    emit link->initializeHelper(vpn::HelperState::Connected);
    ASSERT_TRUE(spinUntil([&] { return link->held(); }));
    // Held in the daemon: the GUI thread's timers still fire, a connect is
    // refused without a service error, the manager's state answers at once.
    bool ticked = false;
    QTimer::singleShot(10, [&] { ticked = true; });
    EXPECT_TRUE(spinUntil([&] { return ticked; }));
    EXPECT_TRUE(manager->isLinkSettling());
    EXPECT_TRUE(finished.empty());
    EXPECT_FALSE(manager->connectVPN({}, {protocol::VpnProtocolType::OpenVpnUdp}));
    EXPECT_EQ(serviceErrors, 0);
    ASSERT_NE(manager->splitTunnelManager(), nullptr);
    EXPECT_FALSE(manager->splitTunnelManager()->isEnabled());

    link->release();
    ASSERT_TRUE(spinUntil([&] { return !finished.empty(); }));
    EXPECT_EQ(finished, std::vector<vpn::HelperState>{vpn::HelperState::Connected});
    EXPECT_FALSE(manager->isLinkSettling());
    EXPECT_TRUE(manager->splitTunnelManager()->isEnabled());
    EXPECT_TRUE(link->offGui());
    // The path first; the reset ends with its own pf read.
    const std::vector<C> sent = link->commands();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.front(), C::SET_APPLICATION_PATH);
    const std::vector<C> resetEnd = {C::SEND_CONNECT_STATUS, C::SET_DNS_SCRIPT_ENABLED, C::SPLIT_TUNNELING_SETTINGS,
                                     C::CHECK_FIREWALL_STATE};
    ASSERT_GE(sent.size(), resetEnd.size() + 1);
    EXPECT_EQ(std::vector<C>(sent.end() - resetEnd.size(), sent.end()), resetEnd);
    manager.reset();
}

class QtApp : public ::testing::Environment {
public:
    void SetUp() override {
        static int argc = 1;
        static char name[] = "netenv";
        static char* argv[] = {name, nullptr};
        app_ = new QCoreApplication(argc, argv);
        qRegisterMetaType<vpn::ErrorEnums>("vpn::ErrorEnums");
    }
    void TearDown() override { delete app_; }

private:
    QCoreApplication* app_ = nullptr;
};
const auto* env = ::testing::AddGlobalTestEnvironment(new QtApp);

}  // namespace
