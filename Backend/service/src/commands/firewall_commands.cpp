// pf and split-tunnel commands, and the older firewall and split-tunnel
// driver commands that only log here.
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "firewall/firewall_controller_service.h"
#include "firewall/firewall_on_boot.h"
#include "firewall/pf_request_check.h"
#include "handler_lock.h"
#include "log_only.h"
#include "logger/logger.h"
#include "ownership.h"
#include "platform/darwin/administrators.h"
#include "process_command.h"
#include "runner_table.h"
#include "split_tunneling/split_tunneling.h"

namespace SC = ServiceCommunication;
using Answer = ProcessCommand::Answer;
using Record = ProcessCommand::Record;

namespace {

// While another user's tunnel runs, pf serves it: a reading shows the
// sender nothing of it, as pf off with no rules (the sender has nothing on).
// The dispatcher answers the other pf and split-tunnel commands (placement.h).
bool othersPfHidden() {
    return ownership::heldByOther(ProcessCommand::currentSender().uid);
}

// pf changed on the sender's request stays the sender's while it differs
// from how the daemon found it: the sender's clean-up gives it back.
void pfChangedBySender(bool changed) {
    if (changed)
        ownership::pfChangedBy(ProcessCommand::currentSender().uid);
    else
        ownership::pfGivenBack();
}
void pfChangedBySender() {
    pfChangedBySender(FirewallControllerService::instance().changedSinceFound());
}

// pfctl reads, loads, lists and flushes in time that grows with the rules
// (seconds for a few MB). That work of the user who holds pf runs without
// the handler lock: pf is hers while it runs, so every other user's request
// is placed as while her tunnel runs (refused, or shown nothing) and none
// waits on pfctl. Her requests come one at a time (her lane); her
// clean-up's give-back runs on the clean-up's lane and may overlap one if
// she connects again. Both are read and written under the handler lock.
std::map<uid_t, int> g_pfWorks;
// Users whose clean-up came while pf work of theirs ran: pf goes back as
// found once it ends.
std::set<uid_t> g_giveBackAfterWork;

// Runs pf work of the user's as pf's holder, without the handler lock, and
// then gives pf back if her clean-up came meanwhile; true when it did.
bool pfWorkAsHolder(uid_t user, const std::function<void()>& work) {
    ownership::pfChangedBy(user);
    ++g_pfWorks[user];
    // What changed meanwhile (another user's start) was refused as pf is
    // hers; her clean-up is carried out below.
    handler_lock::withoutLock([&] {
        work();
        return true;
    });
    bool gaveBack = false;
    while (g_giveBackAfterWork.erase(user)) {
        LOG->info("Giving pf back after user {}", user);
        handler_lock::withoutLock([] { return FirewallControllerService::instance().giveBack(); });
        gaveBack = true;
    }
    if (--g_pfWorks[user] == 0) g_pfWorks.erase(user);
    if (gaveBack && !g_pfWorks.count(user)) ownership::pfGivenBack();
    return gaveBack;
}
bool pfWorkAsHolder(const std::function<void()>& work) {
    return pfWorkAsHolder(ProcessCommand::currentSender().uid, work);
}

bool senderHoldsPf() {
    return ownership::pfOwner() == ProcessCommand::currentSender().uid;
}

// A request's pf names and rules, each by its own check: the first refusal,
// logged with what was named, or nothing when all may be used.
std::optional<std::string> pfRefusal(const std::string& table, const std::string& anchor,
                                     const std::string* rules = nullptr) {
    std::optional<std::string> refused = pf_request::tableRefusal(table);
    if (!refused) refused = pf_request::anchorRefusal(anchor);
    if (!refused && rules) refused = pf_request::rulesRefusal(*rules, pfnames::targetOf(table, anchor));
    if (refused)
        LOG->warn("pf request of user {} refused (table {}, anchor {}): {}", ProcessCommand::currentSender().uid, table,
                  anchor, *refused);
    return refused;
}

Answer refusedAnswer(const std::string& reason) {
    Answer answer{};
    answer.error = reason;
    return answer;
}

// pf commands: a pfctl step that fails makes the answer's executed 0.

Answer clearFirewallRules_(const SC::CmdClearFirewallRules& cmd) {
    LOG->debug("isKeepPfEnabled: {}", cmd.isKeepPfEnabled);
    Answer answer{};
    auto& pf = FirewallControllerService::instance();
    // Flushing what the sender loaded is long work; with nothing of anyone's
    // loaded (a client's link coming up) it is short and holds nobody out.
    if (!senderHoldsPf()) {
        answer.executed = pf.disable(cmd.isKeepPfEnabled) ? 1 : 0;
        pfChangedBySender();
        return answer;
    }
    bool changed = true;
    if (pfWorkAsHolder([&] {
            answer.executed = pf.disable(cmd.isKeepPfEnabled) ? 1 : 0;
            changed = pf.changedSinceFound();
        }))
        return answer;
    pfChangedBySender(changed);
    return answer;
}

Answer checkFirewallState_(const SC::CmdCheckFirewallState&) {
    Answer answer{};
    if (othersPfHidden()) {
        answer.exitCode = vpn::ExitCode::FirewallDisabled;
        answer.executed = 1;
        return answer;
    }
    bool queryOk = false;
    bool enabled = false;
    const auto query = [&] { enabled = FirewallControllerService::instance().enabled(&queryOk); };
    if (senderHoldsPf())
        pfWorkAsHolder(query);
    else
        query();
    answer.exitCode = enabled ? vpn::ExitCode::FirewallEnabled : vpn::ExitCode::FirewallDisabled;
    answer.executed = queryOk ? 1 : 0;
    return answer;
}

Answer setFirewallRules_(const SC::CmdSetFirewallRules& cmd) {
    LOG->debug("cmd.group: {}", cmd.group);
    LOG->debug("cmd.rules: {}", cmd.rules);
    LOG->debug("cmd.table: {}", cmd.table);
    LOG->debug("cmd. ipVersion: {}", static_cast<int32_t>(cmd.ipVersion));
    // Nothing of a refused request reaches pf, nor is pf noted as changed. A
    // long text takes a while to read: other requests go on meanwhile.
    const auto checked = handler_lock::withoutLock([&] { return pfRefusal(cmd.table, cmd.group, &cmd.rules); });
    if (!checked) return refusedAnswer("pf rules dropped: the client went away");
    if (const auto& refused = *checked) return refusedAnswer(*refused);
    Answer answer{};
    std::string refusedByPfctl;
    std::string notLoaded;
    using Fallback = FirewallControllerService::Fallback;
    Fallback fallback = Fallback::None;
    auto& pf = FirewallControllerService::instance();
    // Whoever held pf before holds it again if pfctl refuses the rules.
    const std::optional<uid_t> heldBefore = ownership::pfOwner();
    bool changed = true;
    if (pfWorkAsHolder([&] {
            answer.executed = pf.enable(cmd.rules, cmd.table, cmd.group, &refusedByPfctl, &notLoaded, &fallback) ? 1
                                                                                                                 : 0;
            changed = pf.changedSinceFound();
        }))
        return refusedAnswer("pf rules given back: the client went away");
    if (!refusedByPfctl.empty()) {
        if (heldBefore)
            ownership::pfChangedBy(*heldBefore);
        else
            ownership::pfGivenBack();
        answer.error = std::string(SC::kPfRulesRefusedByPfctl) + ": " + refusedByPfctl;
        return answer;
    }
    if (!notLoaded.empty()) {
        // A whole ruleset's failed load leaves one of these in pf.
        const char* held = fallback == Fallback::Earlier   ? SC::kPfEarlierRulesHeld
                           : fallback == Fallback::System  ? SC::kPfSystemRulesHeld
                           : fallback == Fallback::Nothing ? SC::kPfNoRulesHeld
                                                           : nullptr;
        answer.error = std::string(SC::kPfRulesNotLoaded) + (held ? std::string(" (") + held + ")" : "") + ": " +
                       notLoaded;
    }
    pfChangedBySender(changed);
    return answer;
}

Answer getFirewallRules_(const SC::CmdGetFirewallRules& cmd) {
    LOG->debug("cmd.group: {}", cmd.group);
    LOG->debug("cmd.table: {}", cmd.table);
    LOG->debug("cmd.ipVersion: {}", static_cast<int32_t>(cmd.ipVersion));
    if (const auto refused = pfRefusal(cmd.table, cmd.group)) return refusedAnswer(*refused);
    Answer answer{};
    if (othersPfHidden()) {
        answer.executed = 1;
        return answer;
    }
    FirewallControllerService& pf = FirewallControllerService::instance();
    const auto list = [&] { answer.executed = pf.getRules(cmd.table, cmd.group, answer.output, answer.error) ? 1 : 0; };
    if (senderHoldsPf())
        pfWorkAsHolder(list);
    else
        list();
    return answer;
}

Answer setFirewallOnBoot_(const SC::CmdSetFirewalOnBoot& cmd) {
    LOG->debug("Set firewall on boot: {}, ip table: {}", cmd.enabled, cmd.ipTable);
    // It blocks every user from the next start on and no clean-up undoes it:
    // only an administrator may change it.
    const uid_t sender = ProcessCommand::currentSender().uid;
    if (!darwin::isAdministrator(sender)) {
        LOG->warn("Boot firewall left as it is: user {} is no administrator", sender);
        Answer answer{};
        answer.exitCode = vpn::ExitCode::Failed;
        answer.error = SC::kBootFirewallAdministratorsOnly;
        return answer;
    }
    FirewallOnBootManager& manager = FirewallOnBootManager::instance();
    manager.setIpTable(cmd.ipTable);
    Answer answer{};
    answer.executed = manager.setEnabled(cmd.enabled, false) ? 1 : 0;
    return answer;
}

Answer clearFirewallRules(const Record& record) {
    LOG->debug("Start clear Firewall rules...");
    return clearFirewallRules_(std::get<SC::CmdClearFirewallRules>(record));
}
Answer checkFirewallState(const Record& record) {
    LOG->debug("Start check Firewall state...");
    return checkFirewallState_(std::get<SC::CmdCheckFirewallState>(record));
}
Answer setFirewallRules(const Record& record) {
    LOG->debug("Start set Firewall rules...");
    return setFirewallRules_(std::get<SC::CmdSetFirewallRules>(record));
}
Answer getFirewallRules(const Record& record) {
    LOG->debug("Start get Firewall rules...");
    return getFirewallRules_(std::get<SC::CmdGetFirewallRules>(record));
}
Answer setFirewallOnBoot(const Record& record) {
    LOG->debug("Start set Firewall on boot...");
    return setFirewallOnBoot_(std::get<SC::CmdSetFirewalOnBoot>(record));
}

void logConnectStatus(const SC::CmdSendConnectStatus& cmd) {
    LOG->debug("isConnected: {}, protocol: {}", cmd.isConnected, static_cast<int32_t>(cmd.protocol));
    LOG->debug("defaultAdapter: {} {} {}", cmd.defaultAdapter.adapterName, cmd.defaultAdapter.adapterIp,
               cmd.defaultAdapter.gatewayIp);
    LOG->debug("vpnAdapter: {} {} {}", cmd.vpnAdapter.adapterName, cmd.vpnAdapter.adapterIp, cmd.vpnAdapter.gatewayIp);
    LOG->debug("remoteIp: {}, connectedIp: {}", cmd.remoteIp, cmd.connectedIp);
}

Answer sendConnectStatus(const Record& record) {
    LOG->debug("Start sending connection status to Split Tunneling...");
    const auto& cmd = std::get<SC::CmdSendConnectStatus>(record);
    logConnectStatus(cmd);
    // Noted first: the routes to the listed destinations are run without the
    // handler lock, and a start of another user that goes through meanwhile
    // switches this state off.
    ownership::splitStateSetBy(ProcessCommand::currentSender().uid);
    Answer answer{};
    answer.succeeded = SplitTunneling::instance().setConnectParams(cmd);
    answer.executed = 1;
    return answer;
}

Answer splitTunnelingSettings(const Record& record) {
    LOG->debug("Start getting Split Tunneling settings...");
    const auto& cmd = std::get<SC::CmdSplitTunnelingSettings>(record);
    LOG->debug("cmd.isActive: {}", cmd.isActive);
    LOG->debug("cmd.isExclude: {}", static_cast<int32_t>(cmd.isExclude));
    LOG->debug("cmd.isAllowLanTraffic: {}", cmd.isAllowLanTraffic);
    for (const std::string& file : cmd.files) LOG->debug("file: {}", file);
    for (const std::string& ip : cmd.ips) LOG->debug("ip: {}", ip);
    for (const std::string& host : cmd.hosts) LOG->debug("host: {}", host);
    ownership::splitStateSetBy(ProcessCommand::currentSender().uid);  // first, as for the connect status
    SplitTunneling::instance().setSplitTunnelingParams(cmd.isActive, cmd.isExclude, cmd.files, cmd.ips, cmd.hosts);
    Answer answer{};
    answer.executed = 1;
    return answer;
}

Answer firewallOn(const Record&) {  // the record was read and is dropped
    LOG->debug("Start turning firewall on...");
    return Answer{};
}

KESTRAVA_LOG_ONLY(firewallStatus, "Start getting firewall status...")
KESTRAVA_LOG_ONLY(firewallOff, "Start turning firewall off...")
KESTRAVA_LOG_ONLY(firewallIpv6Disable, "Start setting IPv6 to disabled...")
KESTRAVA_LOG_ONLY(firewallIpv6Enable, "Start setting IPv6 to enabled...")
KESTRAVA_LOG_ONLY(installDriverSplitTunnel_Test, "Start installing Split Tunneling driver test...")
KESTRAVA_LOG_ONLY(uninstallDriverSplitTunnel_Test, "Start uninstalling Split Tunneling driver test...")
KESTRAVA_LOG_ONLY(isDriverInstalledSplitTunnel, "Start checking Split Tunneling driver installed...")
KESTRAVA_LOG_ONLY(installDriverSplitTunnel, "Start installing Split Tunneling driver...")
KESTRAVA_LOG_ONLY(uninstallDriverSplitTunnel, "Start uninstalling Split Tunneling driver...")
KESTRAVA_LOG_ONLY(isServiceRunningSplitTunnel, "Start checking Split Tunneling service running...")
KESTRAVA_LOG_ONLY(startServiceSplitTunnel, "Start starting Split Tunneling service...")
KESTRAVA_LOG_ONLY(stopServiceSplitTunnel, "Start stopping Split Tunneling service...")
KESTRAVA_LOG_ONLY(setupFilter, "Start setting up Split Tunneling filter...")
KESTRAVA_LOG_ONLY(resetFilter, "Start resetting Split Tunneling filter...")

}  // namespace

Answer ProcessCommand::sendConnectStatus_(bool isConnected, protocol::VpnProtocolType protocol,
                                          const SC::AdapterGatewayInfo& defaultAdapter,
                                          const SC::AdapterGatewayInfo& vpnAdapter, const std::string& connectedIp,
                                          const std::string& remoteIp) {
    SC::CmdSendConnectStatus cmd;
    cmd.isConnected = isConnected;
    cmd.protocol = protocol;
    cmd.defaultAdapter = defaultAdapter;
    cmd.vpnAdapter = vpnAdapter;
    cmd.connectedIp = connectedIp;
    cmd.remoteIp = remoteIp;
    logConnectStatus(cmd);
    SplitTunneling::instance().setConnectParams(cmd, SplitTunneling::RouteRuns::Aside);
    return Answer{};
}

Answer ProcessCommand::splitTunnelingSettings_(bool isActive, vpn::SplitTunnelingMode mode, bool /*allowLanTraffic*/,
                                               const std::vector<std::string>& files,
                                               const std::vector<std::string>& ips,
                                               const std::vector<std::string>& hosts) {
    SplitTunneling::instance().setSplitTunnelingParams(isActive, mode, files, ips, hosts,
                                                       SplitTunneling::RouteRuns::Aside);
    return Answer{};
}

void commands::reportTunnelDownOf(uid_t user) {
    // pf of hers goes back next, the exception table with it: no pfctl run
    // for the table now (with her long ruleset loaded it takes seconds).
    std::optional<FirewallControllerService::ExceptionLoadsHeld> held;
    if (ownership::pfOwner() == user) held.emplace();
    reportTunnelDown();
}

void commands::givePfBackOf(uid_t user) {
    if (ownership::pfOwner() != user) return;
    g_giveBackAfterWork.insert(user);
    // While pfctl runs for her, that work gives pf back as it ends; else the
    // give-back is pf work of hers now, as long as flushing what she loaded.
    if (!g_pfWorks.count(user)) pfWorkAsHolder(user, [] {});
}

void commands::addFirewallCommands(ProcessCommand::CommandMap& map) {
    using C = SC::HelperCommand;
    map[C::CLEAR_FIREWALL_RULES] = clearFirewallRules;
    map[C::CHECK_FIREWALL_STATE] = checkFirewallState;
    map[C::SET_FIREWALL_RULES] = setFirewallRules;
    map[C::GET_FIREWALL_RULES] = getFirewallRules;
    map[C::SET_FIREWALL_ON_BOOT] = setFirewallOnBoot;
    map[C::SEND_CONNECT_STATUS] = sendConnectStatus;
    map[C::SPLIT_TUNNELING_SETTINGS] = splitTunnelingSettings;

    map[C::FIREWALL_STATUS] = firewallStatus;
    map[C::FIREWALL_ON] = firewallOn;
    map[C::FIREWALL_OFF] = firewallOff;
    map[C::FIREWALL_IPV6_DISABLE] = firewallIpv6Disable;
    map[C::FIREWALL_IPV6_ENABLE] = firewallIpv6Enable;
    map[C::SPLIT_TUNNELING_DRIVER_INSTALL_TEST] = installDriverSplitTunnel_Test;
    map[C::SPLIT_TUNNELING_DRIVER_UNINSTALL_TEST] = uninstallDriverSplitTunnel_Test;
    map[C::SPLIT_TUNNELING_IS_DRIVER_INSTALL] = isDriverInstalledSplitTunnel;
    map[C::SPLIT_TUNNELING_DRIVER_INSTALL] = installDriverSplitTunnel;
    map[C::SPLIT_TUNNELING_DRIVER_UNINSTALL] = uninstallDriverSplitTunnel;
    map[C::SPLIT_TUNNELING_IS_DRIVER_RUNNING] = isServiceRunningSplitTunnel;
    map[C::SPLIT_TUNNELING_DRIVER_START] = startServiceSplitTunnel;
    map[C::SPLIT_TUNNELING_DRIVER_STOP] = stopServiceSplitTunnel;
    map[C::SPLIT_TUNNELING_DRIVER_FILTER] = setupFilter;
    map[C::SPLIT_TUNNELING_DRIVER_RESET] = resetFilter;
}
