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
// per-protocol routes, the firewall's split-tunnel state and the routes to
// the listed destinations in line. Its mutex is held across each whole
// operation and is always taken before any lock of the parts it calls.
class SplitTunneling {
public:
    static SplitTunneling& instance();

    // True in every case.
    bool setConnectParams(const ServiceCommunication::CmdSendConnectStatus& status);
    void setSplitTunnelingParams(bool isActive, vpn::SplitTunnelingMode mode, const std::vector<std::string>& files,
                                 const std::vector<std::string>& ips, const std::vector<std::string>& hosts);

    SplitTunneling(const SplitTunneling&) = delete;
    SplitTunneling& operator=(const SplitTunneling&) = delete;

private:
    SplitTunneling();
    void updateState();

    std::mutex mutex_;
    ServiceCommunication::CmdSendConnectStatus connectStatus_;
    bool isActive_ = false;
    vpn::SplitTunnelingMode mode_ = vpn::SplitTunnelingMode::Inclusive;
    RoutesManager routesManager_;
    IpHostnamesManager ipHostnamesManager_;
};
