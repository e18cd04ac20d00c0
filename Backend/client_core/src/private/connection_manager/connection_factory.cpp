#include "connection_manager/connection_factory.h"

#include "protocols/ikev2/ikev2_connection_mac.h"
#include "protocols/ovpn/openvpn_connection.h"
#include "protocols/xray/xray_client_connection.h"

namespace Connection {

VPNConnection* makeConnection(protocol::VpnProtocolType protocol, IHelper* helper, QObject* parent) {
    switch (protocol) {
        case protocol::VpnProtocolType::OpenVpnTcp:
        case protocol::VpnProtocolType::OpenVpnUdp:
            return new OpenVPNConnection(protocol, helper, parent);
        case protocol::VpnProtocolType::IKEv2:
            return new IKEv2Connection_mac(helper, parent);
        case protocol::VpnProtocolType::XRay:
            return new XrayConnection(helper, parent);
        default:
            return nullptr;
    }
}

}  // namespace Connection
