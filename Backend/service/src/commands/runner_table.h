#pragma once

#include <sys/types.h>

#include <initializer_list>

#include "common/global/shared_types.h"

class IConnection;

namespace commands {

// The runner of a protocol's tools; null for protocols the daemon runs no tool for.
IConnection* runnerFor(protocol::VpnProtocolType protocol);

// Tells the runner of a tracked command's protocol to stop what it started.
void stopToolsOf(protocol::VpnProtocolType protocol);

// Ends uid's connection, as its stop would (its tools, and the DNS and
// routes their stops give back): what runs of theirs, or what an ended tool
// of theirs changed and still stands. Runners of the kept protocols stay.
void endOwnConnection(uid_t uid, std::initializer_list<protocol::VpnProtocolType> kept = {});

// Takes down the tunnels whose tools the process runner does not track.
void stopUntrackedTunnels();

// Tells split tunnelling the tunnel is down and switches it off.
void reportTunnelDown();

}  // namespace commands
