#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "common/global/shared_types.h"
#include "common/ipc/network_records.h"
#include "ip_hostnames/ip_hostnames_manager.h"
#include "routes_manager/routes_manager.h"

// The daemon's one owner of split-tunnel state. After every change of the
// connect status or of the settings it brings, in this order, the
// per-protocol routes, the firewall's split-tunnel state and exception
// table, and the routes to the listed destinations in line. Its mutex is
// held across each operation but the last step's route runs, and is always
// taken before any lock of the parts it calls. The route runs go without
// it, and without the handler lock of a request being served.
class SplitTunneling {
public:
    static SplitTunneling& instance();

    // Where the route runs to the listed destinations go: here, with the
    // handler lock of the request being served let go meanwhile (as for any
    // caller that holds none), or on a thread of their own while the caller
    // goes on (a clean-up, which holds the lock throughout on the service's
    // thread).
    enum class RouteRuns { WithoutHandlerLock, Aside };

    // True in every case.
    bool setConnectParams(const ServiceCommunication::CmdSendConnectStatus& status,
                          RouteRuns runs = RouteRuns::WithoutHandlerLock);
    void setSplitTunnelingParams(bool isActive, vpn::SplitTunnelingMode mode, const std::vector<std::string>& files,
                                 const std::vector<std::string>& ips, const std::vector<std::string>& hosts,
                                 RouteRuns runs = RouteRuns::WithoutHandlerLock);

    SplitTunneling(const SplitTunneling&) = delete;
    SplitTunneling& operator=(const SplitTunneling&) = delete;

private:
    SplitTunneling();
    // What is left of the listed destinations' routes once the state is set.
    enum class Listed { Done, Started, ToDelete };
    Listed updateState();
    void routeListed(Listed listed, RouteRuns runs);

    std::mutex mutex_;
    ServiceCommunication::CmdSendConnectStatus connectStatus_;
    bool isActive_ = false;
    vpn::SplitTunnelingMode mode_ = vpn::SplitTunnelingMode::Inclusive;
    RoutesManager routesManager_;
    IpHostnamesManager ipHostnamesManager_;
};
