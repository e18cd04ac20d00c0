#include "connection_manager/connection_factory.h"

#include "protocols/ovpn/openvpn_connection.h"

namespace Connection {

VPNConnection* makeConnection(protocol::VpnProtocolType protocol, IHelper* helper, QObject* parent) {
    switch (protocol) {
        case protocol::VpnProtocolType::OpenVpnTcp:
        case protocol::VpnProtocolType::OpenVpnUdp:
            return new OpenVPNConnection(protocol, helper, parent);
        default:
            // XRay and IKEv2 join with their connections.
            return nullptr;
    }
}

}  // namespace Connection
