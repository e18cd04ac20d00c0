#include "ownership.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <utility>

#include "common/utils/execute_cmd.h"
#include "logger/logger.h"
#include "process_command.h"
#include "protocols/i_connection.h"
#include "protocols/wireguard/wireguard_connection.h"
#include "runner_table.h"

namespace ownership {

namespace {
std::mutex g_mutex;
std::optional<uid_t> g_wireguard;  // under g_mutex
std::optional<uid_t> g_split;      // under g_mutex
std::optional<uid_t> g_pf;         // under g_mutex
// Whose changed link addresses stand, and each interface's address before.
std::optional<uid_t> g_link;                 // under g_mutex
std::map<std::string, std::string> g_links;  // under g_mutex
std::multiset<uid_t> g_ending;               // under g_mutex

ServiceCommunication::CmdAnswer refused(const char* why) {
    ServiceCommunication::CmdAnswer answer{};
    answer.exitCode = vpn::ExitCode::Failed;
    answer.error = why;
    return answer;
}

// Whether a running command of uid's is one pick takes.
template <class Pick>
bool ownRunning(uid_t uid, Pick pick) {
    for (const IExecuteCmd::CmdInfo& info : ExecuteCmd::instance().getAllCmd())
        if (!info.isFinished && info.owner == uid && pick(info)) return true;
    return false;
}

// A runner whose changes stand belongs to the user of its commands.
bool changesOfOther(protocol::VpnProtocolType protocol, uid_t uid) {
    const IConnection* runner = commands::runnerFor(protocol);
    if (!runner || !runner->hasChangesToUndo()) return false;
    for (uint32_t id : runner->currentCommands()) {
        const std::optional<uid_t> owner = ExecuteCmd::instance().ownerOf(id);
        if (owner && *owner != uid) return true;
    }
    return false;
}
}  // namespace

void install() {
    ExecuteCmd::instance().setOwnerSource([] { return ProcessCommand::currentSender().uid; });
}

bool heldByOther(uid_t uid) {
    for (const IExecuteCmd::CmdInfo& info : ExecuteCmd::instance().getAllCmd())
        if (!info.isFinished && info.owner != uid) return true;
    using P = protocol::VpnProtocolType;
    for (P protocol : {P::OpenVpnUdp, P::XRay, P::Shadowsocks})
        if (changesOfOther(protocol, uid)) return true;
    const WireguardConnection* wireguard = WireguardConnection::existingInstance();
    std::lock_guard<std::mutex> lock(g_mutex);
    for (uid_t owner : g_ending)
        if (owner != uid) return true;
    if (g_pf && *g_pf != uid) return true;
    if (g_link && *g_link != uid) return true;
    return wireguard && wireguard->isUp() && g_wireguard && *g_wireguard != uid;
}

Ending::Ending(std::optional<uid_t> owner) : owner_(owner) {
    if (!owner_) return;
    std::lock_guard<std::mutex> lock(g_mutex);
    g_ending.insert(*owner_);
}

Ending::~Ending() {
    if (!owner_) return;
    std::lock_guard<std::mutex> lock(g_mutex);
    g_ending.erase(g_ending.find(*owner_));
}

ServiceCommunication::CmdAnswer otherUserActive() {
    return refused(kOtherUserActive);
}

bool ownToolRuns(uid_t uid, std::initializer_list<protocol::VpnProtocolType> protocols) {
    return ownRunning(uid, [&](const IExecuteCmd::CmdInfo& info) {
        return std::find(protocols.begin(), protocols.end(), info.protocol) != protocols.end();
    });
}

bool ownCommandRuns(uid_t uid, const std::vector<uint32_t>& ids) {
    return ownRunning(uid, [&](const IExecuteCmd::CmdInfo& info) {
        return std::find(ids.begin(), ids.end(), info.id) != ids.end();
    });
}

ServiceCommunication::CmdAnswer ownTunnelNotRunning() {
    return refused(kOwnTunnelNotRunning);
}

void pfChangedBy(uid_t uid) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_pf = uid;
}

std::optional<uid_t> pfOwner() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_pf;
}

void pfGivenBack() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_pf.reset();
}

void linkAddressChangedBy(uid_t uid, const std::string& interface, const std::string& before) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_link != uid) g_links.clear();
    g_link = uid;
    g_links.emplace(interface, before);  // the first change's before stays
}

std::map<std::string, std::string> takeLinkAddressesOf(uid_t uid) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_link != uid) return {};
    g_link.reset();
    return std::exchange(g_links, {});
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
