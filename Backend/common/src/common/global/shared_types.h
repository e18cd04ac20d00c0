#pragma once

#include <cstdint>

// Enumerations both programs share; each travels as a 32-bit integer.

namespace protocol {
enum class VpnProtocolType : int32_t {
    Undefined = 0,
    Auto = 1,
    OpenVpnTcp = 2,
    OpenVpnUdp = 3,
    XorOpenVpnUdp = 4,
    XorOpenVpnTcp = 5,
    Wireguard = 6,
    Shadowsocks = 7,
    IKEv2 = 8,
    XRay = 9,
};
}  // namespace protocol

namespace vpn {

// Exit code of a daemon answer.
enum class ExitCode : int32_t {
    Undefined = 0,
    Failed = 1,
    ServiceNotWork = 2,
    ErrorCmdStatus = 3,
    VPNCrash = 4,
    FirewallEnabled = 5,
    FirewallDisabled = 6,
};

enum class SplitTunnelingMode : int32_t {
    Exclusive = 0,  // listed destinations bypass the tunnel
    Inclusive = 1,  // only listed destinations use the tunnel
};

// IP version of a firewall record; the client always sends IPv4.
enum class CmdIpVersion : int32_t {
    IPv4 = 4,
};

enum class ConnectionState : int32_t {
    Invalid = 0,
    Connecting = 1,
    Connected = 2,
    Disconnecting = 3,
    Disconnected = 4,
    Cancelled = 5,
    Cancelling = 6,
    Error = 7,
    Reconnecting = 8,
    ReinstallWan = 9,
};

enum class HelperState : int32_t {
    Init = 0,
    Connected = 1,
    FailedConnect = 2,
    UserCanceled = 3,
    InstallFailed = 4,
    ReinstallService = 5,
};

enum class NetworkState : int32_t {
    NoNetwork = 0,
    NetworkNoInternet = 1,
    NetworkWithInternet = 2,
};

}  // namespace vpn
