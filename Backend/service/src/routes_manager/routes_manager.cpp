#include "routes_manager.h"

#include "common/utils/enum_name.h"
#include "logger/logger.h"
#include "routes_manager/route_command.h"

using protocol::VpnProtocolType;
using routecmd::Kind;

namespace {

bool isOpenVpn(VpnProtocolType p) {
    return p == VpnProtocolType::OpenVpnTcp || p == VpnProtocolType::OpenVpnUdp;
}

void logDefaultAdapter(const ServiceCommunication::AdapterGatewayInfo& adapter) {
    LOG->debug("gatewayIp: {}", adapter.gatewayIp);
    LOG->debug("adapterIp: {}", adapter.adapterIp);
    LOG->debug("adapterName: {}", adapter.adapterName);
}

}  // namespace

bool RoutesManager::updateState(const Status& status, bool isActive, vpn::SplitTunnelingMode mode) {
    LOG->debug("connectStatus.protocol: {}", std::string(enum_name::name(status.protocol)));
    if (status.protocol == VpnProtocolType::Undefined) LOG->error("connectStatus.protocol == ProtocolType::Undefinded");

    const bool wasUp = lastStatus_.isConnected;
    const bool isUp = status.isConnected;
    const bool inclusive = mode != vpn::SplitTunnelingMode::Exclusive;
    if (wasUp && !isUp) {
        clearAllRoutes();
    } else if (wasUp && isUp) {
        if (isActive != lastActive_ || mode != lastMode_) {
            clearAllRoutes();
            if (isActive && inclusive)
                inclusiveActions(status);
            else
                restoringActions(status);
        }
        addDnsRoutes(status);
    } else if (!wasUp && isUp) {
        if (isActive && !inclusive)
            boundRoute_.create(status.defaultAdapter.gatewayIp, status.defaultAdapter.adapterName);
        else if (isActive)
            inclusiveActions(status);
        addDnsRoutes(status);
    }
    lastStatus_ = status;
    lastActive_ = isActive;
    lastMode_ = mode;
    return true;
}

void RoutesManager::clearAllRoutes() {
    dnsRoutes_.clear();
    inclusiveRoutes_.clear();
    fullTunnelRoutes_.clear();
    boundRoute_.remove();
}

void RoutesManager::inclusiveActions(const Status& status) {
    switch (status.protocol) {
        case VpnProtocolType::OpenVpnTcp:
        case VpnProtocolType::OpenVpnUdp:
            deleteOpenVpnDefaultRoutes(status);
            boundRoute_.create(status.vpnAdapter.gatewayIp, status.vpnAdapter.adapterName);
            break;
        case VpnProtocolType::Shadowsocks:
            deleteWireGuardDefaultRoutes(status);
            boundRoute_.create(status.vpnAdapter.adapterIp, status.vpnAdapter.adapterName);
            break;
        case VpnProtocolType::IKEv2:
            addIkev2RoutesForInclusiveMode(status);
            break;
        case VpnProtocolType::XRay:
            addXrayRoutesForInclusiveMode(status);
            break;
        default:
            break;
    }
}

// Puts back the full-tunnel routes the inclusive actions took away.
void RoutesManager::restoringActions(const Status& status) {
    const auto& def = status.defaultAdapter;
    const auto& vpn = status.vpnAdapter;
    if (isOpenVpn(status.protocol)) {
        logDefaultAdapter(def);
        fullTunnelRoutes_.add(status.connectedIp, def.gatewayIp, "255.255.255.255");
        fullTunnelRoutes_.add("0.0.0.0", vpn.gatewayIp, "128.0.0.0");
        fullTunnelRoutes_.add("128.0.0.0", vpn.gatewayIp, "128.0.0.0");
    } else if (status.protocol == VpnProtocolType::Shadowsocks) {
        fullTunnelRoutes_.addWithInterface("0.0.0.0/1", vpn.adapterName);
        fullTunnelRoutes_.addWithInterface("128.0.0.0/1", vpn.adapterName);
    }
    boundRoute_.create(def.gatewayIp, def.adapterName);
}

void RoutesManager::deleteOpenVpnDefaultRoutes(const Status& status) {
    const std::string& defaultGateway = status.defaultAdapter.gatewayIp;
    const std::string& vpnGateway = status.vpnAdapter.gatewayIp;
    if (routecmd::valid({{status.connectedIp, Kind::Address}, {defaultGateway, Kind::Address}}))
        routecmd::runRoute({"delete", "-net", status.connectedIp, defaultGateway, "255.255.255.255"});
    if (!routecmd::valid({{vpnGateway, Kind::Address}})) return;
    routecmd::runRoute({"delete", "-net", "0.0.0.0", vpnGateway, "128.0.0.0"});
    routecmd::runRoute({"delete", "-net", "128.0.0.0", vpnGateway, "128.0.0.0"});
}

void RoutesManager::deleteWireGuardDefaultRoutes(const Status& status) {
    const std::string& name = status.vpnAdapter.adapterName;
    if (!routecmd::valid({{name, Kind::Interface}})) return;
    routecmd::runRoute({"delete", "-inet", "0.0.0.0/1", "-interface", name});
    routecmd::runRoute({"delete", "-inet", "128.0.0.0/1", "-interface", name});
}

// Half-default routes through the physical gateway win over the tunnel's
// default route, so only the listed destinations go into the tunnel.
void RoutesManager::addIkev2RoutesForInclusiveMode(const Status& status) {
    const auto& def = status.defaultAdapter;
    logDefaultAdapter(def);
    inclusiveRoutes_.add("0.0.0.0", def.gatewayIp, "128.0.0.0");
    inclusiveRoutes_.add("128.0.0.0", def.gatewayIp, "128.0.0.0");
    boundRoute_.create(status.vpnAdapter.adapterIp, status.vpnAdapter.adapterName);
}

void RoutesManager::addXrayRoutesForInclusiveMode(const Status& status) {
    const std::string& vpnGateway = status.vpnAdapter.gatewayIp;
    const std::string& defaultGateway = status.defaultAdapter.gatewayIp;
    if (routecmd::valid({{vpnGateway, Kind::Address}})) routecmd::runRoute({"delete", "-net", "0/1", vpnGateway});
    if (!routecmd::valid({{defaultGateway, Kind::Address}})) return;
    if (routecmd::valid({{status.remoteIp, Kind::Address}}))
        routecmd::runRoute({"delete", "-net", status.remoteIp, defaultGateway});
    routecmd::runRoute({"add", "-net", "default", defaultGateway});
}

void RoutesManager::addDnsRoutes(const Status& status) {
    const std::string& name = status.vpnAdapter.adapterName;
    dnsRoutes_.addWithInterface("10.255.255.0/24", name);
    for (const std::string& server : status.vpnAdapter.dnsServers) {
        if (routecmd::valid({{server, Kind::Address}})) dnsRoutes_.addWithInterface(server + "/32", name);
    }
}
