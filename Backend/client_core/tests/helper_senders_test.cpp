// Every command sender over a transport that records what it would send.
#include <QCoreApplication>

#include <functional>
#include <string>
#include <vector>

#include "common/global/application_paths.h"
#include "common/ipc/archive_text.h"
#include "common/ipc/command_records.h"
#include "helper/helper_mac.h"
#include "log_capture_fixture.h"

namespace SC = ServiceCommunication;
using C = SC::HelperCommand;
using Proto = protocol::VpnProtocolType;
using State = vpn::HelperState;
using Error = IHelper::ExecuteError;

namespace {

constexpr const char* kAppDir = "/Applications/Kestrava.app/Contents/MacOS";
constexpr const char* kResources = "/Applications/Kestrava.app/Contents/Resources";

class RecordingHelper : public Helper_mac {
public:
    struct Request {
        C command;
        std::string payload;
    };

    bool runCommand(C command, const std::string& payload, SC::CmdAnswer& answer) override {
        // Senders hold the link mutex for the whole exchange.
        const bool lockFree = mutex_.tryLock();
        if (lockFree) mutex_.unlock();
        EXPECT_FALSE(lockFree) << "runCommand without the link mutex";
        requests.push_back({command, payload});
        if (!exchangeSucceeds) return false;
        answer = reply;
        return true;
    }
    void doDisconnectAndReconnect() override { ++reconnects; }
    void setState(State state) { currentState_ = static_cast<int32_t>(state); }

    std::vector<Request> requests;
    int reconnects = 0;
    bool exchangeSucceeds = true;
    SC::CmdAnswer reply;
};

NetworkUtils::AdapterGatewayInfo adapter(const QString& name, const QString& ip, const QString& gateway,
                                         const QStringList& dns, uint64_t index, const QString& remote = {}) {
    NetworkUtils::AdapterGatewayInfo info;
    info.adapterName = name;
    info.adapterIp = ip;
    info.gateway = gateway;
    info.dnsServers = dns;
    info.ifIndex = index;
    info.remoteIp = remote;
    return info;
}

SC::AdapterGatewayInfo adapterRecord(const std::string& name, const std::string& ip, const std::string& gateway,
                                     std::vector<std::string> dns, uint64_t index) {
    SC::AdapterGatewayInfo record;
    record.adapterName = name;
    record.adapterIp = ip;
    record.gatewayIp = gateway;
    record.dnsServers = std::move(dns);
    record.ifIndex = index;
    return record;
}

const NetworkUtils::AdapterGatewayInfo kEn0 = adapter("en0", "192.168.1.10", "192.168.1.1", {"192.168.1.1", "9.9.9.9"},
                                                      4);
const NetworkUtils::AdapterGatewayInfo kUtun = adapter("utun3", "10.8.0.6", "10.8.0.5", {"10.8.0.1"}, 17);
const NetworkUtils::AdapterGatewayInfo kUtunWithServer = adapter("utun3", "10.8.0.6", "10.8.0.5", {"10.8.0.1"}, 17,
                                                                 "198.51.100.9");

struct SenderCase {
    const char* name;
    bool needsConnected;
    bool reconnectsOnFailure;
    std::function<void(RecordingHelper&)> call;
    C command;
    std::string payload;
};

template <class Record>
std::string text(const Record& record) {
    return SC::toArchiveText(record);
}

std::vector<SenderCase> senderCases() {
    std::vector<SenderCase> cases;
    {
        SC::CmdGetStatus r;
        r.cmdId = 7;
        r.protocol = Proto::OpenVpnUdp;
        cases.push_back({"getUnblockingCmdStatus", true, true,
                         [](RecordingHelper& h) {
                             SC::CmdAnswer a;
                             h.getUnblockingCmdStatus(7, Proto::OpenVpnUdp, a);
                         },
                         C::GET_CMD_STATUS, text(r)});
    }
    {
        SC::CmdClearCmds r;
        r.cmdId = 9;
        r.protocol = Proto::XRay;
        cases.push_back({"clearUnblockingCmd", true, true,
                         [](RecordingHelper& h) { h.clearUnblockingCmd(9, Proto::XRay); }, C::CLEAR_CMDS, text(r)});
        cases.push_back({"suspendUnblockingCmd", true, true,
                         [](RecordingHelper& h) { h.suspendUnblockingCmd(9, Proto::XRay); }, C::CLEAR_CMDS, text(r)});
    }
    {
        SC::CmdSplitTunnelingSettings r;
        r.isActive = true;
        r.isExclude = vpn::SplitTunnelingMode::Exclusive;
        r.files = {"/Applications/Zürich.app"};
        r.ips = {"10.0.0.0/8", "192.0.2.1"};
        r.hosts = {"example.com"};
        cases.push_back({"setSplitTunnelingSettings exclude", true, true,
                         [](RecordingHelper& h) {
                             h.setSplitTunnelingSettings(true, true, false, {"/Applications/Zürich.app"},
                                                         {"10.0.0.0/8", "192.0.2.1"}, {"example.com"});
                         },
                         C::SPLIT_TUNNELING_SETTINGS, text(r)});
        SC::CmdSplitTunnelingSettings off;
        off.isExclude = vpn::SplitTunnelingMode::Inclusive;
        off.isAllowLanTraffic = true;
        cases.push_back({"setSplitTunnelingSettings include", true, true,
                         [](RecordingHelper& h) { h.setSplitTunnelingSettings(false, false, true, {}, {}, {}); },
                         C::SPLIT_TUNNELING_SETTINGS, text(off)});
    }
    {
        SC::CmdSendConnectStatus down;
        down.flag2 = true;
        cases.push_back({"sendConnectStatus down: only the flags", true, true,
                         [](RecordingHelper& h) {
                             h.sendConnectStatus(false, true, false, kEn0, kUtun, "198.51.100.9", Proto::OpenVpnUdp);
                         },
                         C::SEND_CONNECT_STATUS, text(down)});
        SC::CmdSendConnectStatus up;
        up.isConnected = true;
        up.flag3 = true;
        up.protocol = Proto::OpenVpnTcp;
        up.defaultAdapter = adapterRecord("en0", "192.168.1.10", "192.168.1.1", {"192.168.1.1", "9.9.9.9"}, 4);
        up.vpnAdapter = adapterRecord("utun3", "10.8.0.6", "10.8.0.5", {"10.8.0.1"}, 17);
        up.remoteIp = "203.0.113.7";
        up.connectedIp = "203.0.113.7";
        cases.push_back({"sendConnectStatus up, no connected server: the remote address twice", true, true,
                         [](RecordingHelper& h) {
                             h.sendConnectStatus(true, false, true, kEn0, kUtun, "203.0.113.7", Proto::OpenVpnTcp);
                         },
                         C::SEND_CONNECT_STATUS, text(up)});
        up.connectedIp = "198.51.100.9";
        cases.push_back({"sendConnectStatus up with the connected server", true, true,
                         [](RecordingHelper& h) {
                             h.sendConnectStatus(true, false, true, kEn0, kUtunWithServer, "203.0.113.7",
                                                 Proto::OpenVpnTcp);
                         },
                         C::SEND_CONNECT_STATUS, text(up)});
    }
    {
        SC::CmdChangeMTU r;
        r.mtu = 1400;
        r.adapterName = "utun3";
        cases.push_back({"changeMtu", false, false, [](RecordingHelper& h) { h.changeMtu("utun3", 1400); },
                         C::CHANGE_MTU, text(r)});
        SC::CmdDeleteRoute d;
        d.text1 = "10.1.0.0";
        d.value2 = -3;
        d.text3 = "utun3";
        cases.push_back({"deleteRoute", false, false,
                         [](RecordingHelper& h) { h.deleteRoute("10.1.0.0", -3, "utun3"); }, C::DELETE_ROUTE, text(d)});
    }
    {
        SC::CmdSetApplicationPath r;
        r.appName = "Kestrava";
        r.pathApp = "/Applications/Kestrava.app";
        cases.push_back({"restarApplication", false, false,
                         [](RecordingHelper& h) { h.restarApplication("Kestrava", "/Applications/Kestrava.app"); },
                         C::RESET_APPLICATION, text(r)});
        r.appName.clear();
        cases.push_back({"applicationPath: no name", false, true,
                         [](RecordingHelper& h) { h.applicationPath("/Applications/Kestrava.app"); },
                         C::SET_APPLICATION_PATH, text(r)});
    }
    {
        SC::CmdStartOpenVPN r;
        r.resourcesDir = kResources;
        r.executableName = "openvpn";
        r.configText = "client\nremote 203.0.113.7 1194 tcp\n";
        r.extraArgs = "--verb 3";
        r.authUserPassPath = "/tmp/auth.txt";
        r.isTcp = true;
        cases.push_back({"executeOpenVPN over TCP", true, true,
                         [](RecordingHelper& h) {
                             uint32_t id = 0;
                             h.executeOpenVPN("client\nremote 203.0.113.7 1194 tcp\n", "/tmp/auth.txt", "--verb 3",
                                              Proto::OpenVpnTcp, id);
                         },
                         C::START_OPENVPN, text(r)});
        r.isTcp = false;
        r.configText = "client\n";
        cases.push_back({"executeOpenVPN over UDP", true, true,
                         [](RecordingHelper& h) {
                             uint32_t id = 0;
                             h.executeOpenVPN("client\n", "/tmp/auth.txt", "--verb 3", Proto::OpenVpnUdp, id);
                         },
                         C::START_OPENVPN, text(r)});
        r.configText = "client\n";
        cases.push_back({"executeOpenVPN, XOR over TCP is not TCP", true, true,
                         [](RecordingHelper& h) {
                             uint32_t id = 0;
                             h.executeOpenVPN("client\n", "/tmp/auth.txt", "--verb 3", Proto::XorOpenVpnTcp, id);
                         },
                         C::START_OPENVPN, text(r)});
    }
    {
        SC::CmdStartXray r;
        r.resourcesDir = kResources;
        r.executableName = "xray";
        r.configText = "{\"inbounds\": []}";
        r.remoteIp = "203.0.113.8";
        cases.push_back({"executeXray", true, true,
                         [](RecordingHelper& h) {
                             uint32_t id = 0;
                             h.executeXray("{\"inbounds\": []}", "203.0.113.8", id);
                         },
                         C::START_XRAY, text(r)});
    }
    {
        SC::CmdStartWintunTunnel r;
        r.resourcesDir = kResources;
        r.executableName = "tun2sock";
        cases.push_back({"executeXrayWintunTunnel", true, true,
                         [](RecordingHelper& h) {
                             uint32_t id = 55;
                             h.executeXrayWintunTunnel(id);
                         },
                         C::START_XRAY_WINTUN_TUNNEL, text(r)});
        r.cmdId = 5;
        r.value6 = 4000000000ul;
        cases.push_back({"updateDnsXrayWintunTunnel", true, true,
                         [](RecordingHelper& h) { h.updateDnsXrayWintunTunnel(5, 4000000000ul); },
                         C::UPDATE_XRAY_WINTUN_TUNNEL, text(r)});
        r.value6 = 0;
        cases.push_back({"runXrayWintunTunnelRoutes", true, true,
                         [](RecordingHelper& h) { h.runXrayWintunTunnelRoutes(5); }, C::START_XRAY_WINTUN_TUNNEL_ROUTES,
                         text(r)});
    }
    {
        SC::CmdTaskKill r;
        r.cmdId = 4;
        r.protocol = Proto::OpenVpnUdp;
        r.text1 = "one";
        r.text2 = "two";
        cases.push_back({"executeTaskKill", false, false,
                         [](RecordingHelper& h) {
                             SC::CmdAnswer a;
                             h.executeTaskKill(Proto::OpenVpnUdp, 4, "one", "two", a);
                         },
                         C::TASK_KILL, text(r)});
    }
    // The link's own senders.
    {
        SC::CmdSetMacAddress r;
        r.interfaceName = "en0";
        r.macAddress = "3c:22:fb:5a:10:02";
        cases.push_back({"setMacAddress", false, false,
                         [](RecordingHelper& h) { h.setMacAddress("en0", "3c:22:fb:5a:10:02"); }, C::SET_MAC_ADDRESS,
                         text(r)});
        SC::CmdSetMacSpoofingOnBoot s;
        s.enabled = true;
        s.interfaceName = "en0";
        s.macAddress = "3c:22:fb:5a:10:02";
        cases.push_back({"enableMacSpoofingOnBoot", false, false,
                         [](RecordingHelper& h) { h.enableMacSpoofingOnBoot(true, "en0", "3c:22:fb:5a:10:02"); },
                         C::SET_MAC_SPOOFING_ON_BOOT, text(s)});
        SC::CmdApplyCustomDNS d;
        d.text1 = "State:/Network/Service/X/DNS";
        d.text2 = "1.1.1.1";
        cases.push_back(
            {"setDnsOfDynamicStoreEntry", true, false,
             [](RecordingHelper& h) { h.setDnsOfDynamicStoreEntry("State:/Network/Service/X/DNS", "1.1.1.1"); },
             C::APPLY_CUSTOM_DNS, text(d)});
        SC::CmdSetIPv6Enabled v6;
        v6.enabled = true;
        cases.push_back({"setIpv6Enabled", false, false, [](RecordingHelper& h) { h.setIpv6Enabled(true); },
                         C::SET_IPV6_ENABLED, text(v6)});
        SC::CmdSetDNSScriptEnabled script;
        cases.push_back({"setDnsScriptEnabled", false, false, [](RecordingHelper& h) { h.setDnsScriptEnabled(false); },
                         C::SET_DNS_SCRIPT_ENABLED, text(script)});
        SC::CmdCheckFirewallState check;
        check.tag = "zorvikvpn";
        cases.push_back({"checkFirewallState", false, false,
                         [](RecordingHelper& h) { h.checkFirewallState("zorvikvpn"); }, C::CHECK_FIREWALL_STATE,
                         text(check)});
        SC::CmdClearFirewallRules clear;
        clear.isKeepPfEnabled = true;
        cases.push_back({"clearFirewallRules", false, false, [](RecordingHelper& h) { h.clearFirewallRules(true); },
                         C::CLEAR_FIREWALL_RULES, text(clear)});
        SC::CmdSetFirewallRules set;
        set.ipVersion = vpn::CmdIpVersion::IPv4;
        set.table = "zorvikvpn_ips";
        set.group = "zorvikvpn";
        set.rules = "pass out all\n";
        cases.push_back({"setFirewallRules", false, false,
                         [](RecordingHelper& h) {
                             h.setFirewallRules(vpn::CmdIpVersion::IPv4, "zorvikvpn_ips", "zorvikvpn",
                                                "pass out all\n");
                         },
                         C::SET_FIREWALL_RULES, text(set)});
        SC::CmdGetFirewallRules get;
        get.ipVersion = vpn::CmdIpVersion::IPv4;
        get.group = "zorvikvpn";
        cases.push_back({"getFirewallRules", false, false,
                         [](RecordingHelper& h) {
                             QString rules = "before";
                             h.getFirewallRules(vpn::CmdIpVersion::IPv4, "", "zorvikvpn", rules);
                         },
                         C::GET_FIREWALL_RULES, text(get)});
        SC::CmdSetFirewalOnBoot boot;
        boot.enabled = true;
        cases.push_back({"setFirewallOnBoot, no address: empty text", false, false,
                         [](RecordingHelper& h) { h.setFirewallOnBoot(true, {}); }, C::SET_FIREWALL_ON_BOOT,
                         text(boot)});
        boot.enabled = false;
        boot.ipTable = "192.0.2.1 ";
        cases.push_back({"setFirewallOnBoot, one address and a space", false, false,
                         [](RecordingHelper& h) { h.setFirewallOnBoot(false, {"192.0.2.1"}); }, C::SET_FIREWALL_ON_BOOT,
                         text(boot)});
        cases.push_back({"ifConfig: no record", true, true,
                         [](RecordingHelper& h) {
                             SC::CmdAnswer a;
                             h.ifConfig(a);
                         },
                         C::MAC_UP_CONFIG, std::string()});
    }
    return cases;
}

class HelperSendersTest : public LogCaptureTest {
protected:
    static void SetUpTestSuite() { global::ApplicationPaths::setPath(kAppDir); }
    void SetUp() override {
        LogCaptureTest::SetUp();
        helper_.setState(State::Connected);
        helper_.reply.executed = 1;
        helper_.reply.succeeded = true;
        helper_.reply.cmdId = 42;
    }

    int countLines(const std::string& text) const {
        int n = 0;
        for (const auto& line : lines()) n += line.text == text ? 1 : 0;
        return n;
    }

    RecordingHelper helper_;
};

TEST_F(HelperSendersTest, EachSenderSendsItsCommandWithTheRecordFilledByFieldName) {
    for (const SenderCase& c : senderCases()) {
        SCOPED_TRACE(c.name);
        helper_.requests.clear();
        c.call(helper_);
        ASSERT_EQ(helper_.requests.size(), 1u);
        EXPECT_EQ(helper_.requests[0].command, c.command);
        EXPECT_EQ(helper_.requests[0].payload, c.payload);
    }
    EXPECT_EQ(helper_.reconnects, 0);
}

TEST_F(HelperSendersTest, AFailedExchangeAsksForAReconnectOnlyWhereTheSenderDoes) {
    helper_.exchangeSucceeds = false;
    for (const SenderCase& c : senderCases()) {
        SCOPED_TRACE(c.name);
        helper_.reconnects = 0;
        c.call(helper_);
        EXPECT_EQ(helper_.reconnects, c.reconnectsOnFailure ? 1 : 0);
    }
}

TEST_F(HelperSendersTest, WithoutALinkSendersThatNeedItSendNothingAndChangeNothing) {
    for (const State state : {State::Init, State::FailedConnect, State::UserCanceled}) {
        helper_.setState(state);
        for (const SenderCase& c : senderCases()) {
            SCOPED_TRACE(std::string(c.name) + " in state " + std::to_string(static_cast<int>(state)));
            helper_.requests.clear();
            helper_.reconnects = 0;
            c.call(helper_);
            EXPECT_EQ(helper_.requests.size(), c.needsConnected ? 0u : 1u);
            EXPECT_EQ(helper_.reconnects, 0);
        }
        // Out-parameters stay as the caller left them.
        SC::CmdAnswer answer;
        answer.log = "untouched";
        EXPECT_FALSE(helper_.getUnblockingCmdStatus(1, Proto::OpenVpnUdp, answer));
        EXPECT_EQ(answer.log, "untouched");
        uint32_t cmdId = 77;
        EXPECT_EQ(helper_.executeOpenVPN("client\n", "", "", Proto::OpenVpnUdp, cmdId), Error::Failed);
        EXPECT_EQ(helper_.executeXray("{}", "", cmdId), Error::Failed);
        EXPECT_EQ(helper_.executeXrayWintunTunnel(cmdId), Error::Failed);
        EXPECT_EQ(cmdId, 77u);
        SC::CmdAnswer ifAnswer;
        ifAnswer.log = "untouched";
        EXPECT_FALSE(helper_.ifConfig(ifAnswer));
        EXPECT_EQ(ifAnswer.log, "untouched");
        EXPECT_FALSE(helper_.setDnsOfDynamicStoreEntry("a", "b"));
    }
    EXPECT_EQ(helper_.currentState(), State::UserCanceled);
}

TEST_F(HelperSendersTest, StartCommandsTakeTheDaemonsCommandIdOrFailWithOneReconnect) {
    const std::vector<std::pair<const char*, std::function<Error(RecordingHelper&, uint32_t&)>>> starts = {
        {"openvpn",
         [](RecordingHelper& h, uint32_t& id) { return h.executeOpenVPN("client\n", "", "", Proto::OpenVpnUdp, id); }},
        {"xray", [](RecordingHelper& h, uint32_t& id) { return h.executeXray("{}", "203.0.113.8", id); }},
        {"tun2sock", [](RecordingHelper& h, uint32_t& id) { return h.executeXrayWintunTunnel(id); }},
    };
    for (const auto& [name, start] : starts) {
        SCOPED_TRACE(name);
        uint32_t cmdId = 3;
        helper_.reply.executed = 1;
        helper_.reconnects = 0;
        EXPECT_EQ(start(helper_, cmdId), Error::Success);
        EXPECT_EQ(cmdId, 42u);
        EXPECT_EQ(helper_.reconnects, 0);

        // Answered, but not executed: a failure like a lost exchange.
        cmdId = 3;
        helper_.reply.executed = 0;
        EXPECT_EQ(start(helper_, cmdId), Error::Failed);
        EXPECT_EQ(cmdId, 3u);
        EXPECT_EQ(helper_.reconnects, 1);
    }
    helper_.reply.executed = 1;
    EXPECT_EQ(helper_.updateDnsXrayWintunTunnel(5, 1), Error::Success);
    helper_.reply.executed = 0;
    helper_.reconnects = 0;
    EXPECT_EQ(helper_.updateDnsXrayWintunTunnel(5, 1), Error::Failed);
    // The daemon has no handler for the routes command and answers "not executed".
    EXPECT_EQ(helper_.runXrayWintunTunnelRoutes(5), Error::Failed);
    EXPECT_EQ(helper_.reconnects, 2);
}

TEST_F(HelperSendersTest, SendersWithoutADaemonCommandAnswerWithoutSending) {
    helper_.setState(State::Connected);
    uint32_t cmdId = 12;
    EXPECT_EQ(helper_.executeShadowSocks("{}", "203.0.113.9", cmdId), Error::Success);
    EXPECT_EQ(helper_.executeCmdStartWireGuard("[Interface]", "203.0.113.9", cmdId), Error::Success);
    EXPECT_EQ(helper_.executeWireGuardWintunTunnel(cmdId), Error::Success);
    EXPECT_EQ(helper_.executeShadowSocksWintunTunnel(cmdId), Error::Failed);
    EXPECT_EQ(cmdId, 12u);
    EXPECT_TRUE(helper_.requests.empty());
    EXPECT_EQ(helper_.reconnects, 0);
}

TEST_F(HelperSendersTest, ResultsReadFromTheAnswer) {
    SC::CmdAnswer killAnswer;
    helper_.reply.executed = 2;
    EXPECT_FALSE(helper_.executeTaskKill(Proto::OpenVpnUdp, 4, "", "", killAnswer));
    EXPECT_EQ(killAnswer.executed, 2);
    helper_.reply.executed = 1;
    EXPECT_TRUE(helper_.executeTaskKill(Proto::OpenVpnUdp, 4, "", "", killAnswer));

    helper_.reply.succeeded = false;
    EXPECT_FALSE(helper_.sendConnectStatus(false, false, false, {}, {}, "", Proto::Undefined));
    EXPECT_EQ(helper_.reconnects, 0);

    helper_.reply.executed = 0;
    EXPECT_FALSE(helper_.setDnsOfDynamicStoreEntry("a", "b"));

    helper_.reply.executed = 1;
    helper_.reply.output = "anchor \"zorvikvpn\" all\nblock drop in quick on utun3 \xc3\xa4\n";
    QString rules = "before";
    EXPECT_TRUE(helper_.getFirewallRules(vpn::CmdIpVersion::IPv4, "", "zorvikvpn", rules));
    EXPECT_EQ(rules, QString::fromUtf8("anchor \"zorvikvpn\" all\nblock drop in quick on utun3 ä\n"));
    helper_.exchangeSucceeds = false;
    rules = "before";
    EXPECT_FALSE(helper_.getFirewallRules(vpn::CmdIpVersion::IPv4, "", "zorvikvpn", rules));
    EXPECT_EQ(rules, "before");
    SC::CmdAnswer status;
    status.log = "kept";
    EXPECT_FALSE(helper_.getUnblockingCmdStatus(1, Proto::OpenVpnUdp, status));
    EXPECT_EQ(status.log, "kept");
}

// The client acts on a firewall command only when the daemon carried it out.
TEST_F(HelperSendersTest, FirewallSendersSucceedOnlyWhenTheDaemonCarriedTheCommandOut) {
    const struct {
        const char* name;
        std::function<bool(RecordingHelper&)> send;
    } senders[] = {
        {"checkFirewallState", [](RecordingHelper& h) { return h.checkFirewallState(""); }},
        {"clearFirewallRules", [](RecordingHelper& h) { return h.clearFirewallRules(true); }},
        {"setFirewallRules",
         [](RecordingHelper& h) { return h.setFirewallRules(vpn::CmdIpVersion::IPv4, "", "", "block all\n"); }},
        {"getFirewallRules",
         [](RecordingHelper& h) {
             QString rules = "before";
             const bool ok = h.getFirewallRules(vpn::CmdIpVersion::IPv4, "zorvikvpn_ips", "", rules);
             EXPECT_EQ(rules, ok ? "listed" : "before");
             return ok;
         }},
        {"setFirewallOnBoot", [](RecordingHelper& h) { return h.setFirewallOnBoot(true, {"192.0.2.1"}); }},
    };
    helper_.reply.output = "listed";
    helper_.reply.error = "pfctl: DIOCADDRULE: Operation not permitted";
    for (const auto& sender : senders) {
        SCOPED_TRACE(sender.name);
        helper_.reply.executed = 1;
        EXPECT_TRUE(sender.send(helper_));
        helper_.reply.executed = 0;
        lines().clear();
        EXPECT_FALSE(sender.send(helper_));
        bool logged = false;
        for (const auto& line : lines())
            logged = logged || line.text.find("Operation not permitted") != std::string::npos;
        EXPECT_TRUE(logged) << "the daemon's reason is logged";
    }
    EXPECT_EQ(helper_.reconnects, 0);
}

// Only an administrator may change the boot firewall, and an ordinary
// user's client asks for it too (off, as its link comes up): that refusal
// is answered false and logged without an error; any other still is one.
TEST_F(HelperSendersTest, TheBootFirewallLeftToAnAdministratorIsNoError) {
    const struct {
        std::string error;
        bool errorLogged;
    } cases[] = {
        {SC::kBootFirewallAdministratorsOnly, false},
        {"another user's connection is active", true},
        {"", true},
    };
    helper_.reply.executed = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        helper_.reply.error = c.error;
        lines().clear();
        EXPECT_FALSE(helper_.setFirewallOnBoot(false, {}));
        bool error = false;
        bool reasonLogged = false;
        for (const auto& line : lines()) {
            error = error || line.level >= 4;  // spdlog's err and above
            reasonLogged = reasonLogged || (!c.error.empty() && line.text.find(c.error) != std::string::npos);
        }
        EXPECT_EQ(error, c.errorLogged);
        EXPECT_EQ(reasonLogged, !c.error.empty());
    }
    EXPECT_EQ(helper_.requests.size(), std::size(cases));
    EXPECT_EQ(helper_.reconnects, 0);
}

TEST_F(HelperSendersTest, FirewallStateIsOnUnlessTheExchangeFailsOrTheDaemonSaysDisabled) {
    const struct {
        bool exchange;
        vpn::ExitCode exitCode;
        bool on;
    } cases[] = {
        {false, vpn::ExitCode::FirewallEnabled, false},
        {true, vpn::ExitCode::Undefined, true},
        {true, vpn::ExitCode::FirewallEnabled, true},
        {true, vpn::ExitCode::FirewallDisabled, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.exitCode));
        helper_.exchangeSucceeds = c.exchange;
        helper_.reply.exitCode = c.exitCode;
        EXPECT_EQ(helper_.checkFirewallState("zorvikvpn"), c.on);
    }
    EXPECT_EQ(helper_.reconnects, 0);
}

TEST_F(HelperSendersTest, ProfilesAndCredentialsNeverReachTheLog) {
    const std::string marker = "MARKER-5f0c2a";
    const QString profile = QString::fromStdString("client\n<auth-user-pass>\nuser\n" + marker +
                                                   "\n</auth-user-pass>\n");
    uint32_t cmdId = 0;
    helper_.executeOpenVPN(profile, QString::fromStdString("/tmp/" + marker), "", Proto::OpenVpnUdp, cmdId);
    helper_.reply.executed = 0;
    helper_.executeOpenVPN(profile, QString::fromStdString("/tmp/" + marker), "", Proto::OpenVpnUdp, cmdId);
    helper_.executeXray(QString::fromStdString("{\"password\": \"" + marker + "\"}"), "203.0.113.8", cmdId);
    ASSERT_EQ(helper_.requests.size(), 3u);
    EXPECT_NE(helper_.requests[0].payload.find(marker), std::string::npos);
    ASSERT_FALSE(lines().empty());
    for (const auto& line : lines()) EXPECT_EQ(line.text.find(marker), std::string::npos) << line.text;
}

TEST_F(HelperSendersTest, TheDaemonChecksAllRunAndTheirVerdictIsLogged) {
    // No daemon is installed where these tests run. Daemons of sandboxed tests
    // running beside this one show in the host's process list, so the process
    // check may answer either way; it must still run.
    EXPECT_FALSE(helper_.checkHelper());
    for (const char* line : {"Starting checking service...", "isDemonPlistExist: false", "isCheckVersionHelper: false",
                             "isCheckHash: false", "Service not working!"}) {
        EXPECT_EQ(countLines(line), 1) << line;
    }
    EXPECT_EQ(countLines("isDemonLoad: false") + countLines("isDemonLoad: true"), 1);
    EXPECT_EQ(helper_.getHelperVersion(), "0.0.0");
    EXPECT_EQ(helper_.currentState(), State::Connected);
}

TEST_F(HelperSendersTest, LinkStateBeforeAnyRun) {
    Helper_mac link;
    EXPECT_EQ(link.currentState(), State::Init);
    EXPECT_FALSE(link.isHelperConnectedEmitted());
    EXPECT_EQ(countLines("Service not connect! Need reconnect."), 1);
    // No run has made a command connection yet: nothing to write on.
    SC::CmdAnswer answer;
    EXPECT_FALSE(link.changeMtu("utun3", 1400));
    EXPECT_FALSE(link.runCommand_test(C::GET_CMD_STATUS, "", answer));
    // A failed check starts nothing.
    EXPECT_FALSE(link.startHelper());
    EXPECT_FALSE(link.isRunning());
    link.stopHelper();
    EXPECT_EQ(link.currentState(), State::UserCanceled);
}

}  // namespace
