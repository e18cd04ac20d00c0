#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/global/shared_types.h"
#include "common/ipc/adapter_gateway_info.h"

// Requests about split tunnelling, the firewall, the application path and
// interfaces. Members are in wire order.

namespace ServiceCommunication {

struct CmdSendConnectStatus {
    bool isConnected = false;
    bool flag2 = false;
    bool flag3 = false;
    protocol::VpnProtocolType protocol = protocol::VpnProtocolType::Undefined;
    AdapterGatewayInfo defaultAdapter;  // physical interface with the default route
    AdapterGatewayInfo vpnAdapter;      // tunnel interface
    std::string connectedIp;
    std::string remoteIp;  // the VPN server

    template <class Archive>
    void serialize(Archive& ar, const unsigned int /*version*/) {
        ar& isConnected& flag2& flag3& protocol& defaultAdapter& vpnAdapter& connectedIp& remoteIp;
    }
};

struct CmdSplitTunnelingSettings {
    std::string text1;
    std::string text2;
    bool isActive = false;
    vpn::SplitTunnelingMode isExclude = vpn::SplitTunnelingMode::Exclusive;
    bool isAllowLanTraffic = false;
    std::string text6;
    std::vector<std::string> files;
    std::vector<std::string> ips;
    std::vector<std::string> hosts;

    template <class Archive>
    void serialize(Archive& ar, const unsigned int /*version*/) {
        ar& text1& text2& isActive& isExclude& isAllowLanTraffic& text6& files& ips& hosts;
    }
};

struct CmdClearFirewallRules {
    bool isKeepPfEnabled = false;

    template <class Archive>
    void serialize(Archive& ar, const unsigned int /*version*/) {
        ar& isKeepPfEnabled;
    }
};

struct CmdCheckFirewallState {
    std::string tag;

    template <class Archive>
    void serialize(Archive& ar, const unsigned int /*version*/) {
        ar& tag;
    }
};

struct CmdSetFirewallRules {
    vpn::CmdIpVersion ipVersion = static_cast<vpn::CmdIpVersion>(0);
    std::string table;  // pf table
    std::string group;  // pf anchor
    std::string rules;

    template <class Archive>
    void serialize(Archive& ar, const unsigned int /*version*/) {
        ar& ipVersion& table& group& rules;
    }
};

struct CmdGetFirewallRules {
    vpn::CmdIpVersion ipVersion = static_cast<vpn::CmdIpVersion>(0);
    std::string table;
    std::string group;

    template <class Archive>
    void serialize(Archive& ar, const unsigned int /*version*/) {
        ar& ipVersion& table& group;
    }
};

struct CmdSetFirewalOnBoot {
    bool enabled = false;
    std::string ipTable;  // allowed addresses of the boot-time ruleset

    template <class Archive>
    void serialize(Archive& ar, const unsigned int /*version*/) {
        ar& enabled& ipTable;
    }
};

// The boot-time ruleset outlives every session and blocks every user, so it
// is the machine's: the daemon answers anyone but an administrator exit code
// 1 with this error and changes nothing.
inline constexpr const char* kBootFirewallAdministratorsOnly =
    "only an administrator may turn the boot firewall on or off";

// A pf request may name only the client's own anchors and tables (every
// other anchor is root's or the system's), and its rules must be in the
// form the client's own are written in. The daemon answers anything else
// executed 0 with one of these errors (the rules' followed by the line and
// the word) and changes nothing.
inline constexpr const char* kPfAnchorNotTheClients = "the pf anchor is not one of the client's own";
inline constexpr const char* kPfTableNotTheClients = "the pf table is not one of the client's own";
inline constexpr const char* kPfRulesNotTheClients = "the pf rules are not in the form of the client's own";
// Rules pfctl itself refuses (it reads them without loading first) change
// nothing; the error goes on with pfctl's own words.
inline constexpr const char* kPfRulesRefusedByPfctl = "pfctl refused the pf rules";
// Rules pfctl read but could not load (a kernel limit, say): a main ruleset
// gives way to the one loaded before, else the system's; the error goes on
// with pfctl's words.
inline constexpr const char* kPfRulesNotLoaded = "pfctl could not load the pf rules";
// Which main ruleset pf holds after such a load, in parentheses between the
// two: the one loaded before, or the system's when that did not load again
// either (or none, when not even the system's loaded).
inline constexpr const char* kPfEarlierRulesHeld = "pf holds the rules loaded before";
inline constexpr const char* kPfSystemRulesHeld = "pf holds the system's rules";
inline constexpr const char* kPfNoRulesHeld = "pf holds no main ruleset";

struct CmdSetApplicationPath {
    std::string appName;
    std::string pathApp;  // the client's application bundle

    template <class Archive>
    void serialize(Archive& ar, const unsigned int /*version*/) {
        ar& appName& pathApp;
    }
};

struct CmdSetMacAddress {
    std::string interfaceName;
    std::string macAddress;

    template <class Archive>
    void serialize(Archive& ar, const unsigned int /*version*/) {
        ar& interfaceName& macAddress;
    }
};

struct CmdSetMacSpoofingOnBoot {
    bool enabled = false;
    std::string interfaceName;
    std::string macAddress;

    template <class Archive>
    void serialize(Archive& ar, const unsigned int /*version*/) {
        ar& enabled& interfaceName& macAddress;
    }
};

// The client sends the records below; the daemon answers their commands
// without reading them.

struct CmdChangeMTU {
    int32_t mtu = 0;
    std::string adapterName;

    template <class Archive>
    void serialize(Archive& ar, const unsigned int /*version*/) {
        ar& mtu& adapterName;
    }
};

struct CmdDeleteRoute {
    std::string text1;
    int32_t value2 = 0;
    std::string text3;

    template <class Archive>
    void serialize(Archive& ar, const unsigned int /*version*/) {
        ar& text1& value2& text3;
    }
};

struct CmdSetDNSScriptEnabled {
    bool enabled = false;

    template <class Archive>
    void serialize(Archive& ar, const unsigned int /*version*/) {
        ar& enabled;
    }
};

struct CmdSetIPv6Enabled {
    bool enabled = false;

    template <class Archive>
    void serialize(Archive& ar, const unsigned int /*version*/) {
        ar& enabled;
    }
};

struct CmdApplyCustomDNS {
    std::string text1;
    std::string text2;

    template <class Archive>
    void serialize(Archive& ar, const unsigned int /*version*/) {
        ar& text1& text2;
    }
};

}  // namespace ServiceCommunication
