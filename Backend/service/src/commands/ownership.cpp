#include "ownership.h"

#include <mutex>

#include "common/utils/execute_cmd.h"
#include "logger/logger.h"
#include "process_command.h"
#include "protocols/wireguard/wireguard_connection.h"
#include "runner_table.h"

namespace ownership {

namespace {
std::mutex g_mutex;
std::optional<uid_t> g_wireguard;  // under g_mutex
std::optional<uid_t> g_split;      // under g_mutex
}  // namespace

void install() {
    ExecuteCmd::instance().setOwnerSource([] { return ProcessCommand::currentSender().uid; });
}

bool heldByOther(uid_t uid) {
    for (const IExecuteCmd::CmdInfo& info : ExecuteCmd::instance().getAllCmd())
        if (!info.isFinished && info.owner != uid) return true;
    const WireguardConnection* wireguard = WireguardConnection::existingInstance();
    std::lock_guard<std::mutex> lock(g_mutex);
    return wireguard && wireguard->isUp() && g_wireguard && *g_wireguard != uid;
}

ServiceCommunication::CmdAnswer otherUserActive() {
    ServiceCommunication::CmdAnswer answer{};
    answer.exitCode = vpn::ExitCode::Failed;
    answer.error = kOtherUserActive;
    return answer;
}

bool isOthersId(uint32_t cmdId, uid_t uid) {
    const std::optional<uid_t> owner = ExecuteCmd::instance().ownerOf(cmdId);
    return owner && *owner != uid;
}

void wireguardStartedBy(uid_t uid) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_wireguard = uid;
}

std::optional<uid_t> wireguardOwner() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_wireguard;
}

void splitStateSetBy(uid_t uid) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_split = uid;
}

std::optional<uid_t> splitStateOwner() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_split;
}

void dropHeldOutSplitState() {
    const std::optional<uid_t> owner = splitStateOwner();
    if (!owner || !heldByOther(*owner)) return;
    LOG->info("Split tunnelling state of user {} switched off: another user's tunnel runs", *owner);
    commands::reportTunnelDown();
    std::lock_guard<std::mutex> lock(g_mutex);
    g_split.reset();
}

void forget(uid_t uid) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_wireguard == uid) g_wireguard.reset();
    if (g_split == uid) g_split.reset();
}

void forgetAll() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_wireguard.reset();
    g_split.reset();
}

}  // namespace ownership
