#pragma once

#include "common/ipc/network_records.h"

// The sandbox's network as the client reports it: en0 with the default
// gateway, the tunnel utun6 (10.8.0.2, peer 10.8.0.1, DNS 10.8.0.53) and
// the VPN server 203.0.113.10. A status with the tunnel down is empty.
inline ServiceCommunication::CmdSendConnectStatus connectStatus(
    bool up, protocol::VpnProtocolType protocol = protocol::VpnProtocolType::OpenVpnUdp) {
    ServiceCommunication::CmdSendConnectStatus s;
    s.isConnected = up;
    s.protocol = protocol;
    if (!up) return s;
    s.defaultAdapter = {"en0", "192.168.1.10", "192.168.1.1", {"192.168.1.1"}, 2};
    s.vpnAdapter = {"utun6", "10.8.0.2", "10.8.0.1", {"10.8.0.53"}, 9};
    s.connectedIp = s.remoteIp = "203.0.113.10";
    return s;
}

// A client ruleset: its own tables, rules and one anchor (the sandbox's pf
// enforces it, so the local DNS server stays reachable as with the client's).
inline const char* const kClientRules =
    "set block-policy return\n"
    "set skip on lo0\n"
    "block all\n"
    "table <zorvikvpn_ips> persist { 203.0.113.7 }\n"
    "table <zorvikvpn_split_tunnel_ips> persist {  }\n"
    "pass out quick inet from any to <zorvikvpn_ips>\n"
    "pass out quick inet from any to <zorvikvpn_split_tunnel_ips>\n"
    "anchor zorvikvpn_vpn_traffic all\n";
