#pragma once

#include <string>
#include <vector>

#include "routes.h"

// The simulated Mac as `fakemac init` leaves it: what a Mac of today shows
// with no VPN of ours running.
namespace fakemac {

// The system tunnels macOS keeps up (utun0 to utun3): real tun devices of the
// sandbox, each with an IPv6 link-local address and a link-local default.
extern const char* const kSystemTunnels[4];

// The tunnel of "another VPN" (see seedOtherVpn).
extern const char* const kOtherVpnTunnel;

// Makes the system tunnels (once) and answers the routing table of a fresh
// Mac: en0's default with its gateway's link-layer row, the local rows of
// every interface, and the IPv6 defaults of the system tunnels.
std::vector<Route> seedRoutes();

// "Another VPN is up": its own utun with an address, an interface default
// ("link#N") ahead of en0's, which becomes a scoped one, and host rows
// through the tunnel, as such a VPN leaves a Mac's table. Nothing of the
// sandbox's real routing changes.
void seedOtherVpn();

// Whether `fakemac init` adds another VPN (FAKEMAC_OTHER_VPN=1).
bool otherVpnWanted();

}  // namespace fakemac
