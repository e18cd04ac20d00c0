// Commands that start, query and stop the VPN tool processes. The handlers
// only choose the runner and pass its answer on; the work is the runners'.
// Each runner's work is one user's at a time: the dispatcher refuses what
// would reach another user's (placement.h).
#include <algorithm>
#include <vector>

#include "common/utils/enum_name.h"
#include "logger/logger.h"
#include "ownership.h"
#include "process_command.h"
#include "protocols/i_connection.h"
#include "protocols/xray/wintun_tunnel.h"
#include "protocols/xray/xray_service_connection.h"
#include "runner_table.h"

namespace SC = ServiceCommunication;
using Answer = ProcessCommand::Answer;
using Record = ProcessCommand::Record;
using P = protocol::VpnProtocolType;

namespace {

std::string protocolName(P protocol) {
    return std::string(enum_name::name(protocol));
}

uid_t senderUid() {
    return ProcessCommand::currentSender().uid;
}

// A runner ends the sender's running connection once the start's checks
// have passed, before it changes anything (runner_table.h).
Answer start(P protocol, const Record& record) {
    IConnection* runner = commands::runnerFor(protocol);
    return runner ? runner->connecting(record) : Answer{};
}

Answer startOpenVPN(const Record& record) {
    LOG->debug("Start running OpenVPN...");
    return start(P::OpenVpnUdp, record);
}
Answer startXray(const Record& record) {
    LOG->debug("Start connecting to XRay...");
    return start(P::XRay, record);
}
Answer startShadowSocks(const Record& record) {
    LOG->debug("Start connecting to ShadowSocks...");
    return start(P::Shadowsocks, record);
}
Answer startWireGuard(const Record& record) {
    LOG->debug("Start connecting to WireGuard...");
    return start(P::Wireguard, record);
}
Answer stopWireGuard(const Record&) {
    LOG->debug("Start disconnecting from WireGuard...");
    IConnection* runner = commands::runnerFor(P::Wireguard);
    return runner ? runner->disconnecting(SC::CmdTaskKill{}) : Answer{};
}

// The bridge carries the sender's xray or sslocal; its device, DNS and routes
// serve the sender's running bridge. Without them what these change would
// stand with nothing of the sender's to give it back.
Answer startXrayWintunTunnel(const Record& record) {
    LOG->debug("Start running XRay Wintun Tunnel...");
    if (!ownership::ownToolRuns(senderUid(), {P::XRay, P::Shadowsocks})) return ownership::ownTunnelNotRunning();
    return protocol::XrayConnection::getInstance().startWintunTunnel(std::get<SC::CmdStartWintunTunnel>(record));
}
bool ownBridgeRuns() {
    return ownership::ownCommandRuns(senderUid(), WintunTunnel::getInstance().currentCommands());
}
Answer updateXrayWintunTunnel(const Record& record) {
    LOG->debug("Get status XRay Wintun Tunnel...");
    if (!ownBridgeRuns()) return ownership::ownTunnelNotRunning();
    return protocol::XrayConnection::getInstance().updateDnsWintunTunnel(std::get<SC::CmdStartWintunTunnel>(record));
}
Answer startWinTun(const Record& record) {
    LOG->debug("Start running Wintun Tunnel...");
    return WintunTunnel::getInstance().connecting(record);
}
Answer startAddRoutesWintun(const Record&) {
    LOG->debug("Start adding routes to Wintun Tunnel...");
    WintunTunnel::getInstance();
    return Answer{};
}
Answer macUpConfig(const Record&) {
    if (!ownBridgeRuns()) return ownership::ownTunnelNotRunning();
    return WintunTunnel::getInstance().upConfig();
}

// Handlers that log one line and, where told, report an assertion failure.
#define KESTRAVA_ZERO(name, text, assertion)            \
    Answer name(const Record&) {                        \
        LOG->debug(text);                               \
        if (*assertion) LOG->assert_(false, assertion); \
        return Answer{};                                \
    }
KESTRAVA_ZERO(stopOpenVPN, "Start stopping OpenVPN...", "")
KESTRAVA_ZERO(stopXray, "Start disconnecting from XRay...", "")
KESTRAVA_ZERO(stopXrayWintunTunnel, "Start closing XRay Wintun Tunnel...", "")
KESTRAVA_ZERO(stopShadowSocks, "Start disconnecting from ShadowSocks...", "")
KESTRAVA_ZERO(startShadowSocksWinTun, "Start running ShadowSocks Wintun Tunnel...", "")
KESTRAVA_ZERO(stopShadowSocksWinTun, "Start closing ShadowSocks Wintun Tunnel...", "")
KESTRAVA_ZERO(startShadowSocksWinTunProc, "Start running ShadowSocks Wintun Tunnel Process",
              "startShadowSocksWinTunProc")
KESTRAVA_ZERO(stopWinTun, "Start closing Wintun Tunnel...", "stopWinTun")
#undef KESTRAVA_ZERO

// The runner-backed stop of a protocol (the typed stop variants); false when
// the protocol has no runner row.
bool stopTyped(P protocol, const SC::CmdTaskKill& request, Answer& answer) {
    const char* info = nullptr;
    const char* debug = nullptr;
    switch (protocol) {
        case P::OpenVpnTcp:
        case P::OpenVpnUdp:
            info = "Killing OpenVPN processes", debug = "Start stopping OpenVPN with cmd...";
            break;
        case P::Wireguard:
            info = "Killing WireGuard processes", debug = "Start stopping WireGuard with cmd...";
            break;
        case P::Shadowsocks:
            info = "Killing Shadowsocks processes", debug = "Start stopping ShadowSocks with cmd...";
            break;
        case P::XRay:
            info = "Killing XRay processes", debug = "Start stopping XRay with cmd...";
            break;
        default:
            return false;
    }
    LOG->info("{}", info);
    LOG->debug("{}", debug);
    IConnection* runner = commands::runnerFor(protocol);
    answer = runner ? runner->disconnecting(request) : Answer{};
    return true;
}

// Whether a stop of the protocol's runner would end or forget a command of
// another user (one that has ended: while it runs, the stop is refused
// before). Its output and status stay for its owner.
bool stopReachesOthers(P protocol) {
    const IConnection* runner = commands::runnerFor(protocol);
    if (!runner) return false;
    for (uint32_t id : runner->currentCommands())
        if (ownership::isOthersId(id, senderUid())) return true;
    return false;
}

// Whether a stop naming cmdId reaches the runner's connection: an id of the
// commands it would end, or none (0: the clean-up of an attempt whose start
// was never answered with an id). Any other id (one the runner's later start
// replaced, an unknown one, another user's) names nothing to stop here, so a
// late stop of a replaced attempt leaves the connection that followed it up.
// A runner without tracked commands (WireGuard) is stopped by any id.
bool namesRunnersConnection(P protocol, uint32_t cmdId) {
    const IConnection* runner = commands::runnerFor(protocol);
    if (!runner || cmdId == 0) return true;
    const std::vector<uint32_t> ids = runner->currentCommands();
    return ids.empty() || std::find(ids.begin(), ids.end(), cmdId) != ids.end();
}

Answer getCmdStatus(const Record& record) {
    LOG->debug("Start getting cmd status...");
    const auto& request = std::get<SC::CmdGetStatus>(record);
    LOG->debug("protocol: {}", protocolName(request.protocol));
    // Only the sender's own work is looked at: another user's command id is
    // answered as one that does not exist, and another user's WireGuard
    // tunnel as none that is up. Neither shows anything of it.
    switch (request.protocol) {
        case P::OpenVpnTcp:
        case P::OpenVpnUdp:
        case P::Wireguard:
        case P::Shadowsocks:
        case P::XRay: {
            if (request.protocol == P::Wireguard ? ownership::wireguardOwner().value_or(senderUid()) != senderUid()
                                                 : ownership::isOthersId(request.cmdId, senderUid()))
                return Answer{};
            IConnection* runner = commands::runnerFor(request.protocol);
            return runner ? runner->cmdStatus(request) : Answer{};
        }
        case P::IKEv2:
            LOG->assert_(false, "asdasd");
            return Answer{};
        default:
            LOG->assert_(false,
                         LogHelper::LogProxy::safe_format("Unknown protokol: {}", protocolName(request.protocol)));
            return Answer{};
    }
}

Answer taskKill(const Record& record) {
    LOG->debug("Start killing process...");
    const auto& request = std::get<SC::CmdTaskKill>(record);
    // Each runner stops the command it started, when the id names it: any
    // other id, another user's among them, is answered as one with nothing
    // to stop. A runner whose command is another user's is left alone,
    // answered the same.
    Answer answer{};
    if (stopReachesOthers(request.protocol)) return answer;
    if (!namesRunnersConnection(request.protocol, request.cmdId)) {
        LOG->info("Stop of command {}: no running connection of the sender's has that id", request.cmdId);
        return answer;
    }
    if (stopTyped(request.protocol, request, answer)) return answer;
    if (request.protocol == P::IKEv2)
        LOG->assert_(false, "VpnProtocolType::IKEv2");
    else
        LOG->assert_(false, LogHelper::LogProxy::safe_format("Did not kill processes for type: {}",
                                                             static_cast<int32_t>(request.protocol)));
    return Answer{};
}

Answer clearCmds(const Record& record) {
    LOG->debug("Start clearing commands...");
    const auto& request = std::get<SC::CmdClearCmds>(record);
    LOG->debug("cmdId: {}", request.cmdId);
    LOG->debug("protocol: {}", static_cast<int32_t>(request.protocol));
    Answer answer{};
    if (stopReachesOthers(request.protocol) || !namesRunnersConnection(request.protocol, request.cmdId)) {
        answer.executed = 1;
        return answer;
    }
    if (!stopTyped(request.protocol, SC::CmdTaskKill{}, answer) && request.protocol != P::IKEv2)
        LOG->assert_(false, LogHelper::LogProxy::safe_format("Did not kill processes for type: {}",
                                                             static_cast<int32_t>(request.protocol)));
    answer.executed = 1;
    return answer;
}

}  // namespace

void commands::addTunnelCommands(ProcessCommand::CommandMap& map) {
    using C = SC::HelperCommand;
    map[C::START_OPENVPN] = startOpenVPN;
    map[C::STOP_OPENVPN] = stopOpenVPN;
    map[C::START_XRAY] = startXray;
    map[C::STOP_XRAY] = stopXray;
    map[C::START_XRAY_WINTUN_TUNNEL] = startXrayWintunTunnel;
    map[C::UPDATE_XRAY_WINTUN_TUNNEL] = updateXrayWintunTunnel;
    map[C::STOP_XRAY_WINTUN_TUNNEL] = stopXrayWintunTunnel;
    map[C::START_SHADOWSOCKS] = startShadowSocks;
    map[C::START_SHADOWSOCKS_WIREGUARD] = startShadowSocks;
    map[C::STOP_SHADOWSOCKS] = stopShadowSocks;
    map[C::STOP_SHADOWSOCKS_WIREGUARD] = stopShadowSocks;
    map[C::START_SHADOWSOCKS_WINTUN_TUNNEL] = startShadowSocksWinTun;
    map[C::STOP_SHADOWSOCKS_WINTUN_TUNNEL] = stopShadowSocksWinTun;
    map[C::START_SHADOWSOCKS_WINTUN_PROC] = startShadowSocksWinTunProc;
    map[C::START_WIREGUARD] = startWireGuard;
    map[C::STOP_WIREGUARD] = stopWireGuard;
    map[C::START_WINTUN_TUNNEL] = startWinTun;
    map[C::STOP_WINTUN_TUNNEL] = stopWinTun;
    map[C::START_ADD_ROUTES_WINTUN_TUNNEL] = startAddRoutesWintun;
    map[C::MAC_UP_CONFIG] = macUpConfig;
    map[C::GET_CMD_STATUS] = getCmdStatus;
    map[C::TASK_KILL] = taskKill;
    map[C::CLEAR_CMDS] = clearCmds;
}
