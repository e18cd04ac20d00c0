#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>
#include <string>
#include <vector>

#include "common/utils/network/network_utils_mac.h"
#include "protocols/i_connection.h"
#include "protocols/tool_launch.h"

namespace protocol {

// Runs the packaged xray with the client's JSON configuration, has the
// tun-to-SOCKS bridge carry the tunnel device to xray's SOCKS inbound, and
// moves DNS and all IPv4 traffic (two half routes over the default) into the
// tunnel and back.
class XrayConnection : public IConnection {
public:
    static XrayConnection& getInstance();

    ServiceCommunication::CmdAnswer connecting(const ServiceCommunication::RequestRecord& record) override;
    ServiceCommunication::CmdAnswer connecting(const ServiceCommunication::CmdStartXray& request);
    ServiceCommunication::CmdAnswer startWintunTunnel(const ServiceCommunication::CmdStartWintunTunnel& request);
    ServiceCommunication::CmdAnswer updateDnsWintunTunnel(const ServiceCommunication::CmdStartWintunTunnel& request);
    ServiceCommunication::CmdAnswer disconnecting(const ServiceCommunication::CmdTaskKill& request) override;
    ServiceCommunication::CmdAnswer cmdStatus(const ServiceCommunication::CmdGetStatus& request) override;
    std::vector<uint32_t> currentCommands() const override;
    bool hasChangesToUndo() const override;

    bool addRoutes();
    void clearRoutes();

    // Why xray must not run this configuration (it names files the root-run
    // tool would write, or cannot be read); nothing when it may run.
    static std::optional<std::string> configRefusal(const QString& configText);

private:
    XrayConnection();

    uint32_t cmdId_ = 0;
    QString ipRemote_;
    std::vector<NetworkUtils_mac::Interface> services_;
    QMap<QString, QStringList> servicesDns_;  // what the services had when the bridge started
    bool dnsToRestore_ = false;
    bool routesUp_ = false;  // from the first route step until clearRoutes
    QString defaultName_;
    QString adapterName_;
    QString adapterIp_;
    QString gateway_;
    tool_launch::ConfigFile configFile_;
};

}  // namespace protocol
