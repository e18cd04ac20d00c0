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

// A user runs one connection at a time. A runner calls this once a start's
// checks have passed, before it changes anything: uid's running connection
// (what runs of theirs, or what an ended tool of theirs changed and still
// stands) ends as its stop would, its tools reaped and its DNS and routes
// given back, so the new start records the services' own settings and runs
// alone; a refused start leaves it up. Runners of the kept protocols stay.
// The waits for the tools' end let go of the handler lock; false when the
// start may not go on after them (a clean-up of the user's ran, or another
// user's start went through), so the caller drops it.
bool endOwnConnection(uid_t uid, std::initializer_list<protocol::VpnProtocolType> kept = {});

// Takes down the tunnels whose tools the process runner does not track.
void stopUntrackedTunnels();

// Tells split tunnelling the tunnel is down and switches it off.
void reportTunnelDown();

}  // namespace commands
