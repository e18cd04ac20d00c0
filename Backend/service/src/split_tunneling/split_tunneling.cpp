#include "split_tunneling.h"

#include "commands/handler_lock.h"
#include "firewall/firewall_controller_service.h"
#include "logger/logger.h"

using protocol::VpnProtocolType;

SplitTunneling& SplitTunneling::instance() {
    static SplitTunneling splitTunneling;
    return splitTunneling;
}

// The pf service is created first so that it outlives this object: the
// resolver's thread, which this object stops at exit, calls into it.
SplitTunneling::SplitTunneling() {
    FirewallControllerService::instance();
}

bool SplitTunneling::setConnectParams(const ServiceCommunication::CmdSendConnectStatus& status, RouteRuns runs) {
    bool result = false;
    Listed listed = Listed::Done;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        connectStatus_ = status;
        LOG->debug("isConnected: {}, protocol: {}", connectStatus_.isConnected,
                   static_cast<int32_t>(connectStatus_.protocol));
        result = routesManager_.updateState(connectStatus_, isActive_, mode_);
        listed = updateState();
    }
    routeListed(listed, runs);
    return result;
}

void SplitTunneling::setSplitTunnelingParams(bool isActive, vpn::SplitTunnelingMode mode,
                                             const std::vector<std::string>& /*files*/,
                                             const std::vector<std::string>& ips, const std::vector<std::string>& hosts,
                                             RouteRuns runs) {
    Listed listed = Listed::Done;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        LOG->debug("isSplitTunnelingActive: {}, isExclude: {}", isActive, static_cast<int32_t>(mode));
        isActive_ = isActive;
        mode_ = mode;
        ipHostnamesManager_.setSettings(ips, hosts);
        routesManager_.updateState(connectStatus_, isActive_, mode_);
        listed = updateState();
    }
    routeListed(listed, runs);
}

SplitTunneling::Listed SplitTunneling::updateState() {
    FirewallControllerService::instance().setSplitTunnelingEnabled(connectStatus_.isConnected, isActive_, mode_);
    if (!connectStatus_.isConnected || !isActive_)
        return ipHostnamesManager_.switchOff() ? Listed::ToDelete : Listed::Done;
    const auto& def = connectStatus_.defaultAdapter;
    const auto& tunnel = connectStatus_.vpnAdapter;
    if (mode_ == vpn::SplitTunnelingMode::Exclusive) {
        ipHostnamesManager_.start({}, def.gatewayIp);
        return Listed::Started;
    }
    switch (connectStatus_.protocol) {
        case VpnProtocolType::OpenVpnTcp:
        case VpnProtocolType::OpenVpnUdp:
        case VpnProtocolType::XRay:
            ipHostnamesManager_.start({}, tunnel.gatewayIp);
            break;
        case VpnProtocolType::IKEv2:
            ipHostnamesManager_.start(tunnel.adapterIp, tunnel.gatewayIp);
            break;
        default:
            ipHostnamesManager_.start({}, tunnel.adapterIp);
            break;
    }
    return Listed::Started;
}

// A route run per listed destination, thousands for a long list: never
// under the handler lock, so other users' requests are served meanwhile.
// What changes in between (a clean-up, newer settings) takes effect at the
// next route.
void SplitTunneling::routeListed(Listed listed, RouteRuns runs) {
    if (listed == Listed::Done) return;
    if (runs == RouteRuns::Aside) {
        if (listed == Listed::Started)
            ipHostnamesManager_.finishAside();
        else
            ipHostnamesManager_.runRoutesAside();
        return;
    }
    handler_lock::withoutLock([this, listed] {
        if (listed == Listed::Started)
            ipHostnamesManager_.finish();
        else
            ipHostnamesManager_.runRoutes();
        return true;
    });
}
