#pragma once

#include <QString>

#include "protocols/i_connection.h"
#include "wg_quick.h"

// The daemon's runner of WireGuard tunnels: writes the configuration to a
// root-only file and brings the tunnel up and down with its own WGQuick.
class WireguardConnection : public IConnection {
public:
    static WireguardConnection& getInstance();
    // The runner when something has made it already, else null; the
    // clean-up asks without making one.
    static WireguardConnection* existingInstance();

    ServiceCommunication::CmdAnswer connecting(const ServiceCommunication::RequestRecord& record) override;
    ServiceCommunication::CmdAnswer connecting(const QString& config);
    ServiceCommunication::CmdAnswer disconnecting(const ServiceCommunication::CmdTaskKill& request) override;
    ServiceCommunication::CmdAnswer cmdStatus(const ServiceCommunication::CmdGetStatus& request) override;

    // True from a bring-up that changed anything until its tear-down.
    bool isUp() const { return up_; }
    QString configFile() const;

    static constexpr const char* CONNECTION_NAME = "ZorvikVPNWG";
    static constexpr const char* kInterfaceName = "wg0";

private:
    WireguardConnection();

    QString configDir;
    WGQuick wgQuick;
    bool up_ = false;
};
