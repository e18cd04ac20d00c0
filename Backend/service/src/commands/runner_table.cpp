#include "runner_table.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include <boost/signals2/connection.hpp>

#include "common/utils/enum_name.h"
#include "common/utils/execute_cmd.h"
#include "handler_lock.h"
#include "logger/logger.h"
#include "ownership.h"
#include "process_command.h"
#include "protocols/i_connection.h"
#include "protocols/ovpn/ovpn_connection.h"
#include "protocols/shadowsocks/shadowsocks_service_connection.h"
#include "protocols/wireguard/wireguard_connection.h"
#include "protocols/xray/xray_service_connection.h"

namespace commands {

IConnection* runnerFor(protocol::VpnProtocolType protocol) {
    using P = protocol::VpnProtocolType;
    switch (protocol) {
        case P::OpenVpnTcp:
        case P::OpenVpnUdp:
            return &protocol::OvpnConnection::getInstance();
        case P::Wireguard:
            return &WireguardConnection::getInstance();
        case P::Shadowsocks:
            return &protocol::ShadowsocksConnection::getInstance();
        case P::XRay:
            return &protocol::XrayConnection::getInstance();
        default:
            return nullptr;
    }
}

void stopUntrackedTunnels() {
    // wireguard-go is none of the process runner's commands: a tunnel that is
    // up is taken down here. No runner is made for it.
    WireguardConnection* wireguard = WireguardConnection::existingInstance();
    if (!wireguard || !wireguard->isUp()) return;
    LOG->info("Killing WireGuard processes");
    wireguard->disconnecting(ServiceCommunication::CmdTaskKill{});
}

void stopToolsOf(protocol::VpnProtocolType protocol) {
    using P = protocol::VpnProtocolType;
    switch (protocol) {
        case P::OpenVpnTcp:
        case P::OpenVpnUdp:
            LOG->info("Killing OpenVPN processes");
            break;
        case P::Wireguard:
            LOG->info("Killing WireGuard processes");
            break;
        case P::Shadowsocks:
            LOG->info("Killing Shadowsocks processes");
            break;
        case P::XRay:
            LOG->info("Killing XRay processes");
            break;
        default:
            LOG->assert_(false, LogHelper::LogProxy::safe_format("Did not kill processes for type {}",
                                                                 static_cast<int32_t>(protocol)));
            return;
    }
    if (IConnection* runner = runnerFor(protocol)) runner->disconnecting(ServiceCommunication::CmdTaskKill{});
}

namespace {

// How long a new start waits for the tools of the connection it ends: past
// the stop's SIGKILL, and as long as the OpenVPN runner's own stop waits.
constexpr std::chrono::seconds kEndWait{10};

// Stops the runner of protocol and waits until every process of its running
// commands has ended and been reaped: the new start finds the old one's
// ports and devices free. Some runners' stops only signal their tools.
// False when a clean-up of the user's ran meanwhile, or the start may no
// longer go on.
bool stopAndWaitForEnd(protocol::VpnProtocolType protocol, const IConnection& runner) {
    struct Reaped {
        std::mutex mutex;
        std::condition_variable changed;
        std::set<uint32_t> ids;
    };
    const auto reaped = std::make_shared<Reaped>();
    ExecuteCmd& commands = ExecuteCmd::instance();
    // Listening before the table is read: a command reaped in between still counts.
    const boost::signals2::scoped_connection listening = commands.processReaped.connect([reaped](uint32_t id) {
        std::lock_guard<std::mutex> lock(reaped->mutex);
        reaped->ids.insert(id);
        reaped->changed.notify_all();
    });
    const std::vector<uint32_t> ids = runner.currentCommands();
    std::set<uint32_t> running;
    for (const IExecuteCmd::CmdInfo& info : commands.getAllCmd())
        if (!info.isFinished && std::find(ids.begin(), ids.end(), info.id) != ids.end()) running.insert(info.id);
    stopToolsOf(protocol);
    // The wait lets go of the handler lock; the user's start is still under way meanwhile.
    const ownership::Ending ending(ProcessCommand::currentSender().uid);
    const std::optional<bool> ended = handler_lock::withoutLock([&] {
        std::unique_lock<std::mutex> lock(reaped->mutex);
        return reaped->changed.wait_for(lock, kEndWait, [&] {
            return std::includes(reaped->ids.begin(), reaped->ids.end(), running.begin(), running.end());
        });
    });
    if (!ended) return false;
    if (!*ended) LOG->error("The tools of the ended connection have not ended: the new start goes on");
    return true;
}

}  // namespace

bool endOwnConnection(uid_t uid, std::initializer_list<protocol::VpnProtocolType> kept) {
    using P = protocol::VpnProtocolType;
    const auto keeps = [&](P protocol) { return std::find(kept.begin(), kept.end(), protocol) != kept.end(); };
    // Changes that stand are the sender's or nobody's: the dispatcher let
    // this request through, so no other user's work holds the machine.
    for (P protocol : {P::OpenVpnUdp, P::XRay, P::Shadowsocks}) {
        const IConnection* runner = runnerFor(protocol);
        if (keeps(protocol) || !runner) continue;
        if (!runner->hasChangesToUndo() && !ownership::ownCommandRuns(uid, runner->currentCommands())) continue;
        LOG->info("A new start of user {} ends that user's running {} connection first", uid,
                  std::string(enum_name::name(protocol)));
        if (!stopAndWaitForEnd(protocol, *runner)) return false;
    }
    const WireguardConnection* wireguard = WireguardConnection::existingInstance();
    if (keeps(P::Wireguard) || !wireguard || !wireguard->isUp() || ownership::wireguardOwner().value_or(uid) != uid)
        return true;
    LOG->info("A new start of user {} takes that user's WireGuard tunnel down first", uid);
    stopUntrackedTunnels();
    return true;
}

void reportTunnelDown() {
    ProcessCommand::sendConnectStatus_(false, protocol::VpnProtocolType::Undefined, {}, {}, {}, {});
    ProcessCommand::splitTunnelingSettings_(false, vpn::SplitTunnelingMode::Inclusive, false, {}, {}, {});
}

}  // namespace commands
