#pragma once

#include <QString>

#include <cstdint>
#include <string>
#include <vector>

#include "common/utils/network/network_utils.h"
#include "protocols/i_connection.h"
#include "protocols/tool_launch.h"

namespace protocol {

// The daemon's runner of sslocal: in tun mode sslocal carries all traffic
// through its own tunnel device and the routes are moved onto it; in tunnel
// mode it only forwards UDP port 51820 to the server, for WireGuard over
// Shadowsocks.
class ShadowsocksConnection : public IConnection {
public:
    static ShadowsocksConnection& getInstance();

    ServiceCommunication::CmdAnswer connecting(const ServiceCommunication::RequestRecord& record) override;
    ServiceCommunication::CmdAnswer connecting(const ServiceCommunication::CmdStartShadowSocks& request);
    ServiceCommunication::CmdAnswer disconnecting(const ServiceCommunication::CmdTaskKill& request) override;
    ServiceCommunication::CmdAnswer cmdStatus(const ServiceCommunication::CmdGetStatus& request) override;
    std::vector<uint32_t> currentCommands() const override;
    // Search domains reset, and in tun mode the routes moved onto its device.
    bool hasChangesToUndo() const override { return dnsToRestore_ || routesUp_; }

    ServiceCommunication::CmdAnswer startSSProc(const ServiceCommunication::CmdStartShadowSocks& request);
    bool addRoutes();
    void clearRoutes();
    ServiceCommunication::CmdAnswer connectingWireguard(const ServiceCommunication::RequestRecord& record);

    // sslocal's argument vector after the program; `configFile` holds the
    // server, its port, the cipher and the password.
    static std::vector<std::string> arguments(const ServiceCommunication::CmdStartShadowSocks& request,
                                              const std::string& configFile);
    // The configuration file's text.
    static QByteArray configText(const ServiceCommunication::CmdStartShadowSocks& request);
    // The one the last start wrote: root's for tun mode, the tool account's otherwise.
    QString configFile() const { return activeConfig_->path(); }

    static constexpr const char* SS_LOCALHOST = "127.0.0.1";
    static constexpr const char* SS_GATEWAY = "10.255.0.1";
    static constexpr const char* SS_DESTINATION = "0/1";
    // With the lower half it covers every address ahead of the default route.
    static constexpr const char* SS_DESTINATION_UPPER = "128/1";

private:
    ShadowsocksConnection();

    uint32_t cmdId_ = 0;
    bool tunMode = false;
    NetworkUtils::AdapterGatewayInfo defaultAdapter;
    QString serverIp;
    QString defaultName;
    QString defaultGateway;
    bool dnsToRestore_ = false;
    bool routesUp_ = false;  // from the first route step until clearRoutes
    // Hold the password; gone once sslocal stops. Without tun mode sslocal
    // needs no privilege and runs as the tool account, with its own copy.
    tool_launch::ConfigFile configFile_;
    tool_launch::ConfigFile accountConfigFile_;
    tool_launch::ConfigFile* activeConfig_ = &configFile_;
};

}  // namespace protocol
