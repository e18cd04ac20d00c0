#include "split_tunneling.h"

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

bool SplitTunneling::setConnectParams(const ServiceCommunication::CmdSendConnectStatus& status) {
    std::lock_guard<std::mutex> lock(mutex_);
    connectStatus_ = status;
    LOG->debug("isConnected: {}, protocol: {}", connectStatus_.isConnected,
               static_cast<int32_t>(connectStatus_.protocol));
    const bool result = routesManager_.updateState(connectStatus_, isActive_, mode_);
    updateState();
    return result;
}

void SplitTunneling::setSplitTunnelingParams(bool isActive, vpn::SplitTunnelingMode mode,
                                             const std::vector<std::string>& /*files*/,
                                             const std::vector<std::string>& ips,
                                             const std::vector<std::string>& hosts) {
    std::lock_guard<std::mutex> lock(mutex_);
    LOG->debug("isSplitTunnelingActive: {}, isExclude: {}", isActive, static_cast<int32_t>(mode));
    isActive_ = isActive;
    mode_ = mode;
    ipHostnamesManager_.setSettings(ips, hosts);
    routesManager_.updateState(connectStatus_, isActive_, mode_);
    updateState();
}

void SplitTunneling::updateState() {
    FirewallControllerService::instance().setSplitTunnelingEnabled(connectStatus_.isConnected, isActive_, mode_);
    if (!connectStatus_.isConnected || !isActive_) {
        ipHostnamesManager_.disable();
        return;
    }
    const auto& def = connectStatus_.defaultAdapter;
    const auto& tunnel = connectStatus_.vpnAdapter;
    if (mode_ == vpn::SplitTunnelingMode::Exclusive) {
        ipHostnamesManager_.enable({}, def.gatewayIp);
        return;
    }
    switch (connectStatus_.protocol) {
        case VpnProtocolType::OpenVpnTcp:
        case VpnProtocolType::OpenVpnUdp:
        case VpnProtocolType::XRay:
            ipHostnamesManager_.enable({}, tunnel.gatewayIp);
            break;
        case VpnProtocolType::IKEv2:
            ipHostnamesManager_.enable(tunnel.adapterIp, tunnel.gatewayIp);
            break;
        default:
            ipHostnamesManager_.enable({}, tunnel.adapterIp);
            break;
    }
}
