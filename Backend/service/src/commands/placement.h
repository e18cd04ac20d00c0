#pragma once

#include <sys/types.h>

#include <optional>

#include "common/ipc/cmd_answer.h"
#include "common/ipc/helper_command.h"
#include "common/ipc/request_loader.h"

// What each command the daemon handles does for a user while another user's
// work holds the machine (ownership::heldByOther: a running tunnel, changes
// it left standing, pf rules). The machine has one routing table, one DNS
// setup, one pf and one link layer, and they serve that user; so every
// command is placed here, and the dispatcher answers by its placement before
// the handler runs.
namespace commands {

enum class Placement {
    // Served as with one user: it reaches only the sender's own work (a
    // command id of another user is treated as one that does not exist, a
    // folder named is the sender's own).
    Own,
    // Served as with one user: on this platform it changes and shows nothing.
    Inert,
    // Served, but shows nothing of the other user's: a reading of pf answers
    // as pf off with no rules (the sender has nothing on).
    Unseen,
    // Answered exit code 1 and "another user's connection is active";
    // nothing changes.
    Refused,
    // Switching on is refused; switching off is answered as done (executed
    // 1, succeeded) and changes nothing: the resets a client sends as its
    // link comes up work for it.
    OnRefusedOffKept,
};

// Nothing for a command the daemon does not handle (answered as unknown).
std::optional<Placement> placementOf(ServiceCommunication::HelperCommand command);

// The answer the dispatcher gives in place of the handler's while another
// user's tunnel work runs; nothing when the handler runs. A handled command
// without a placement is refused.
std::optional<ServiceCommunication::CmdAnswer> answerBeforeHandler(ServiceCommunication::HelperCommand command,
                                                                   const ServiceCommunication::RequestRecord& record,
                                                                   uid_t sender);

}  // namespace commands
