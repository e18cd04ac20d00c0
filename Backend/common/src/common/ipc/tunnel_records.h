#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/global/shared_types.h"
#include "common/ipc/adapter_gateway_info.h"

// Requests that start, query and stop the daemon's tool processes. Members are
// in wire order; fields the daemon ignores keep their place on the wire.

namespace ServiceCommunication {

struct CmdGetStatus {
    uint32_t cmdId = 0;
    protocol::VpnProtocolType protocol = protocol::VpnProtocolType::Undefined;

    template <class Archive>
    void serialize(Archive& ar, const unsigned int /*version*/) {
        ar& cmdId& protocol;
    }
};

struct CmdClearCmds {
    uint32_t cmdId = 0;
    protocol::VpnProtocolType protocol = protocol::VpnProtocolType::Undefined;

    template <class Archive>
    void serialize(Archive& ar, const unsigned int /*version*/) {
        ar& cmdId& protocol;
    }
};

struct CmdTaskKill {
    uint32_t cmdId = 0;
    protocol::VpnProtocolType protocol = protocol::VpnProtocolType::Undefined;
    std::string text1;
    std::string text2;

    template <class Archive>
    void serialize(Archive& ar, const unsigned int /*version*/) {
        ar& cmdId& protocol& text1& text2;
    }
};

struct CmdStartOpenVPN {
    std::string resourcesDir;
    std::string executableName;
    std::string configText;
    std::string extraArgs;
    std::string reserved1;
    std::string authUserPassPath;
    bool isTcp = false;
    int32_t reserved2 = 0;

    template <class Archive>
    void serialize(Archive& ar, const unsigned int /*version*/) {
        ar& resourcesDir& executableName& configText& extraArgs& reserved1& authUserPassPath& isTcp& reserved2;
    }
};

struct CmdStartXray {
    std::string resourcesDir;
    std::string executableName;
    std::string configText;
    std::string text4;
    std::string text5;
    std::string text6;
    std::string text7;
    std::string remoteIp;
    uint16_t value9 = 0;
    std::string text10;
    std::string text11;

    template <class Archive>
    void serialize(Archive& ar, const unsigned int /*version*/) {
        ar& resourcesDir& executableName& configText& text4& text5& text6& text7& remoteIp& value9& text10& text11;
    }
};

struct CmdStartWintunTunnel {
    uint32_t cmdId = 0;
    std::string resourcesDir;
    std::string executableName;
    std::string text3;
    std::string text4;
    uint16_t value5 = 0;
    uint64_t value6 = 0;

    template <class Archive>
    void serialize(Archive& ar, const unsigned int /*version*/) {
        ar& cmdId& resourcesDir& executableName& text3& text4& value5& value6;
    }
};

struct CmdStartShadowSocks {
    bool isTunMode = false;
    std::string serverIp;
    std::string text3;
    std::string text4;
    std::string text5;
    std::string text6;
    std::string serverHost;
    int32_t port = 0;
    std::string password;  // never logged
    std::vector<std::string> list10;
    AdapterGatewayInfo adapterInfo;
    std::string resourcesDir;
    std::string executableName;
    std::string text14;

    template <class Archive>
    void serialize(Archive& ar, const unsigned int /*version*/) {
        ar& isTunMode& serverIp& text3& text4& text5& text6& serverHost& port& password& list10& adapterInfo&
            resourcesDir& executableName& text14;
    }
};

// configText is filled in the daemon, never carried on the wire: a loaded
// record always has it empty.
struct CmdStartWireGuard {
    std::string text1;
    std::string text2;
    std::string text3;
    std::string configText;
    bool flag4 = false;

    template <class Archive>
    void serialize(Archive& ar, const unsigned int /*version*/) {
        ar& text1& text2& text3& flag4;
    }
};

}  // namespace ServiceCommunication
