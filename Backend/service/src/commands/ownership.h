#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>

#include "common/ipc/cmd_answer.h"

// Whose tunnel work is whose. A tracked tool belongs to the user whose
// request started it (the process runner keeps it with the command); the
// WireGuard tunnel to the user whose request brought it up. The machine has
// one routing table and one DNS setup, so while one user's tunnel work runs
// no other user's request starts, stops or changes tunnel work (placement.h).
// Split tunnelling's state is the user's whose request last set it; a report
// alone holds nobody out.
namespace ownership {

inline constexpr const char* kOtherUserActive = "another user's connection is active";

// Every tool started from now on belongs to the sender of the request that started it.
void install();

// True when tunnel work of a user other than uid runs: a tool process of
// theirs or their WireGuard tunnel.
bool heldByOther(uid_t uid);

// The answer to a request that would reach another user's tunnel work.
ServiceCommunication::CmdAnswer otherUserActive();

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
