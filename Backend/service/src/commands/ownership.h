#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>

#include "common/ipc/cmd_answer.h"

// Whose tunnel work is whose. A tracked tool belongs to the user whose
// request started it (the process runner keeps it with the command); the
// WireGuard tunnel and the connected state reported for split tunnelling to
// the user whose request brought them up. The machine has one routing table
// and one DNS setup, so while one user's tunnel work runs no other user's
// request starts, stops or changes tunnel work.
namespace ownership {

inline constexpr const char* kOtherUserActive = "another user's connection is active";

// Every tool started from now on belongs to the sender of the request that started it.
void install();

// True when tunnel work of a user other than uid runs: a tool process of
// theirs, their WireGuard tunnel, or the connected state they reported.
bool heldByOther(uid_t uid);

// The answer to a request that would reach another user's tunnel work.
ServiceCommunication::CmdAnswer otherUserActive();

// The answer to a request naming a command id of another user (nothing of
// it shown); nothing when the id is uid's own or not tracked.
std::optional<ServiceCommunication::CmdAnswer> refusalForId(uint32_t cmdId, uid_t uid);

// WireGuard: brought up on uid's request; whose it is, while it is up.
void wireguardStartedBy(uid_t uid);
std::optional<uid_t> wireguardOwner();

// The connected state uid reported to split tunnelling (true) or its end.
void reportedConnected(uid_t uid, bool connected);

// uid's work is gone (its clean-up); everyone's (a clean-up for all).
void forget(uid_t uid);
void forgetAll();

}  // namespace ownership
