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
    // A notice: the system goes to sleep and the daemon ends every tool now.
    SystemSleep = 7,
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
    Invalid = 0,        // no engine to ask, or a status that maps to no state
    Connecting = 1,     // a request is queued or its protocol is coming up
    Connected = 2,      // the tunnel is up and traffic goes through it
    Disconnecting = 3,  // a disconnect is under way; new requests are refused
    Disconnected = 4,   // nothing runs; a new request may start
    Cancelled = 5,      // a worker's queue stopped at a cancel request
    Cancelling = 6,     // a cancel was asked for and the worker is winding down
    Error = 7,          // a worker step failed; the queue stopped there
    Reconnecting = 8,   // the tunnel dropped and its tool restarts it; the engine ends the attempt
    ReinstallWan = 9,   // the WAN is being reinstalled; nothing in the client sets it today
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
