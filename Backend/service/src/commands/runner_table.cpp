#include "runner_table.h"

#include "logger/logger.h"
#include "process_command.h"
#include "protocols/i_connection.h"
#include "protocols/ovpn/ovpn_connection.h"
#include "protocols/shadowsocks/shadowsocks_service_connection.h"
#include "protocols/wireguard/wireguard_connection.h"
#include "protocols/xray/xray_service_connection.h"

namespace commands {

IConnection* runnerFor(protocol::VpnProtocolType protocol) {
    using P = protocol::VpnProtocolType;
    switch (protocol) {
        case P::OpenVpnTcp:
        case P::OpenVpnUdp:
            return &protocol::OvpnConnection::getInstance();
        case P::Wireguard:
            return &WireguardConnection::getInstance();
        case P::Shadowsocks:
            return &protocol::ShadowsocksConnection::getInstance();
        case P::XRay:
            return &protocol::XrayConnection::getInstance();
        default:
            return nullptr;
    }
}

void stopUntrackedTunnels() {
    // wireguard-go is none of the process runner's commands: a tunnel that is
    // up is taken down here. No runner is made for it.
    WireguardConnection* wireguard = WireguardConnection::existingInstance();
    if (!wireguard || !wireguard->isUp()) return;
    LOG->info("Killing WireGuard processes");
    wireguard->disconnecting(ServiceCommunication::CmdTaskKill{});
}

void stopToolsOf(protocol::VpnProtocolType protocol) {
    using P = protocol::VpnProtocolType;
    switch (protocol) {
        case P::OpenVpnTcp:
        case P::OpenVpnUdp:
            LOG->info("Killing OpenVPN processes");
            break;
        case P::Wireguard:
            LOG->info("Killing WireGuard processes");
            break;
        case P::Shadowsocks:
            LOG->info("Killing Shadowsocks processes");
            break;
        case P::XRay:
            LOG->info("Killing XRay processes");
            break;
        default:
            LOG->assert_(false, LogHelper::LogProxy::safe_format("Did not kill processes for type {}",
                                                                 static_cast<int32_t>(protocol)));
            return;
    }
    if (IConnection* runner = runnerFor(protocol)) runner->disconnecting(ServiceCommunication::CmdTaskKill{});
}

void reportTunnelDown() {
    ProcessCommand::sendConnectStatus_(false, protocol::VpnProtocolType::Undefined, {}, {}, {}, {});
    ProcessCommand::splitTunnelingSettings_(false, vpn::SplitTunnelingMode::Inclusive, false, {}, {}, {});
}

}  // namespace commands
