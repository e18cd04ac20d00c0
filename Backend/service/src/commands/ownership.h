#pragma once

#include <sys/types.h>

#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/global/shared_types.h"
#include "common/ipc/cmd_answer.h"

// Whose tunnel work is whose. A tracked tool belongs to the user whose
// request started it (the process runner keeps it with the command); the
// WireGuard tunnel to the user whose request brought it up; what a runner's
// start changed (DNS, routes) to the user of its command, until its stop
// gives it back; pf to the user whose request changed it, until it is as
// the daemon found it again; a changed link-layer address to the user whose
// request changed it. The machine has one routing table, one DNS setup, one
// pf and one link layer, so while one user's work holds them no other user's
// request starts, stops or changes tunnel work, pf or link addresses
// (placement.h).
// Split tunnelling's state is the user's whose request last set it; a report
// alone holds nobody out.
namespace ownership {

inline constexpr const char* kOtherUserActive = "another user's connection is active";
inline constexpr const char* kOwnTunnelNotRunning = "no connection of this user is running";

// Every tool started from now on belongs to the sender of the request that started it.
void install();

// True when work of a user other than uid holds the machine: a tool process
// of theirs runs, their WireGuard tunnel is up, changes a runner made for
// them still stand with their tool ended or being ended, pf stands as their
// request left it or a link address of theirs stands.
bool heldByOther(uid_t uid);

// While a user's tool is being ended without the handler lock (it has left
// the process runner's table, its changes not yet given back), that user's
// work still holds the machine.
class Ending {
public:
    explicit Ending(std::optional<uid_t> owner);
    ~Ending();
    Ending(const Ending&) = delete;
    Ending& operator=(const Ending&) = delete;

private:
    std::optional<uid_t> owner_;
};

// The answer to a request that would reach another user's tunnel work.
ServiceCommunication::CmdAnswer otherUserActive();

// True when a tool process of uid's of one of the protocols runs.
bool ownToolRuns(uid_t uid, std::initializer_list<protocol::VpnProtocolType> protocols);
// True when one of the process runner's commands ids is uid's and runs.
bool ownCommandRuns(uid_t uid, const std::vector<uint32_t>& ids);
// The answer to a request that works on the sender's own tunnel when none
// of the sender's runs: what it would change would be nobody's to undo.
ServiceCommunication::CmdAnswer ownTunnelNotRunning();

// pf changed on uid's request is that user's while it differs from how the
// daemon found it: until the user's own request leaves it so or the user's
// clean-up gives it back; a clean-up of everyone leaves it.
void pfChangedBy(uid_t uid);
std::optional<uid_t> pfOwner();
void pfGivenBack();

// A link-layer address changed on uid's request; `before` is the
// interface's address before the first change, which that user's clean-up
// gives back (a clean-up of everyone leaves it).
void linkAddressChangedBy(uid_t uid, const std::string& interface, const std::string& before);
// Each interface uid changed with its address before; forgotten here.
std::map<std::string, std::string> takeLinkAddressesOf(uid_t uid);

// True when cmdId names a tracked command of a user other than uid. Such an
// id is answered as one that does not exist.
bool isOthersId(uint32_t cmdId, uid_t uid);

// WireGuard: brought up on uid's request; whose it is, while it is up.
void wireguardStartedBy(uid_t uid);
std::optional<uid_t> wireguardOwner();

// uid's request set split tunnelling's connected state or settings.
void splitStateSetBy(uid_t uid);
// The user whose request last set split tunnelling's state, while it is kept.
std::optional<uid_t> splitStateOwner();
// Once another user's tunnel work runs, split tunnelling's state set by a
// user it holds out (a report with no tunnel behind it) is switched off.
void dropHeldOutSplitState();

// uid's work is gone (its clean-up); everyone's (a clean-up for all).
void forget(uid_t uid);
void forgetAll();

}  // namespace ownership
