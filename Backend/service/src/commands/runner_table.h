#pragma once

#include "common/global/shared_types.h"

class IConnection;

namespace commands {

// The runner of a protocol's tools; null for protocols the daemon runs no tool for.
IConnection* runnerFor(protocol::VpnProtocolType protocol);

// Tells the runner of a tracked command's protocol to stop what it started.
void stopToolsOf(protocol::VpnProtocolType protocol);

// Takes down the tunnels whose tools the process runner does not track.
void stopUntrackedTunnels();

// Tells split tunnelling the tunnel is down and switches it off.
void reportTunnelDown();

}  // namespace commands
