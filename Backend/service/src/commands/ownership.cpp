#include "ownership.h"

#include <mutex>

#include "common/utils/execute_cmd.h"
#include "process_command.h"
#include "protocols/wireguard/wireguard_connection.h"

namespace ownership {

namespace {
std::mutex g_mutex;
std::optional<uid_t> g_wireguard;  // under g_mutex
std::optional<uid_t> g_connected;  // under g_mutex
}  // namespace

void install() {
    ExecuteCmd::instance().setOwnerSource([] { return ProcessCommand::currentSender().uid; });
}

bool heldByOther(uid_t uid) {
    for (const IExecuteCmd::CmdInfo& info : ExecuteCmd::instance().getAllCmd())
        if (!info.isFinished && info.owner != uid) return true;
    const WireguardConnection* wireguard = WireguardConnection::existingInstance();
    std::lock_guard<std::mutex> lock(g_mutex);
    if (wireguard && wireguard->isUp() && g_wireguard && *g_wireguard != uid) return true;
    return g_connected && *g_connected != uid;
}

ServiceCommunication::CmdAnswer otherUserActive() {
    ServiceCommunication::CmdAnswer answer{};
    answer.exitCode = vpn::ExitCode::Failed;
    answer.error = kOtherUserActive;
    return answer;
}

std::optional<ServiceCommunication::CmdAnswer> refusalForId(uint32_t cmdId, uid_t uid) {
    const std::optional<uid_t> owner = ExecuteCmd::instance().ownerOf(cmdId);
    if (!owner || *owner == uid) return std::nullopt;
    ServiceCommunication::CmdAnswer answer{};
    answer.exitCode = vpn::ExitCode::Failed;
    answer.error = "command " + std::to_string(cmdId) + " is another user's";
    return answer;
}

void wireguardStartedBy(uid_t uid) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_wireguard = uid;
}

std::optional<uid_t> wireguardOwner() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_wireguard;
}

void reportedConnected(uid_t uid, bool connected) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (connected)
        g_connected = uid;
    else if (g_connected == uid)
        g_connected.reset();
}

void forget(uid_t uid) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_wireguard == uid) g_wireguard.reset();
    if (g_connected == uid) g_connected.reset();
}

void forgetAll() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_wireguard.reset();
    g_connected.reset();
}

}  // namespace ownership
