#pragma once

#include "common/global/shared_types.h"
#include "common/ipc/network_records.h"
#include "routes_manager/routes.h"

// The per-protocol route changes split tunnelling makes on top of the
// tunnel tools' own routes: the tunnel's default routes, the routes to the
// tunnel's DNS servers, and one interface-scoped default route. No lock of
// its own: the split-tunnel coordinator calls it under its mutex.
class RoutesManager {
public:
    using Status = ServiceCommunication::CmdSendConnectStatus;

    // Moves the routes from the previous state to this one; always true.
    bool updateState(const Status& status, bool isActive, vpn::SplitTunnelingMode mode);
    void clearAllRoutes();

    const Routes& dnsRoutes() const { return dnsRoutes_; }
    const Routes& fullTunnelRoutes() const { return fullTunnelRoutes_; }
    const Routes& inclusiveRoutes() const { return inclusiveRoutes_; }
    const BoundRoute& boundRoute() const { return boundRoute_; }

private:
    void deleteOpenVpnDefaultRoutes(const Status& status);
    void deleteWireGuardDefaultRoutes(const Status& status);
    void addIkev2RoutesForInclusiveMode(const Status& status);
    void addXrayRoutesForInclusiveMode(const Status& status);
    void addDnsRoutes(const Status& status);
    void inclusiveActions(const Status& status);
    void restoringActions(const Status& status);

    Status lastStatus_;
    bool lastActive_ = false;
    vpn::SplitTunnelingMode lastMode_ = vpn::SplitTunnelingMode::Inclusive;
    BoundRoute boundRoute_;
    Routes dnsRoutes_;
    Routes fullTunnelRoutes_;
    Routes inclusiveRoutes_;
};
