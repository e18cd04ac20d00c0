#pragma once

#include <QString>
#include <QStringList>

#include "protocols/i_connection.h"

// The tun-to-SOCKS bridge: the packaged tun2sock carries what enters the
// tunnel device to a SOCKS5 proxy. Started and stopped for the Xray runner.
class WintunTunnel : public IConnection {
public:
    static WintunTunnel& getInstance();

    ServiceCommunication::CmdAnswer start(const ServiceCommunication::CmdStartWintunTunnel& request,
                                          const QString& host, int port);
    ServiceCommunication::CmdAnswer updateDnsAdapter();
    ServiceCommunication::CmdAnswer stop();
    ServiceCommunication::CmdAnswer upConfig();

    ServiceCommunication::CmdAnswer connecting(const ServiceCommunication::RequestRecord& record) override;
    ServiceCommunication::CmdAnswer disconnecting(const ServiceCommunication::CmdTaskKill& request) override;
    ServiceCommunication::CmdAnswer cmdStatus(const ServiceCommunication::CmdGetStatus& request) override;
    std::vector<uint32_t> currentCommands() const override;
    // The tunnel's DNS servers are set on a service.
    bool hasChangesToUndo() const override { return tunnelDnsSet_; }

private:
    WintunTunnel() = default;
    ServiceCommunication::CmdAnswer removeSaved();

    uint32_t cmdId_ = 0;
    QString service_;            // the network service whose DNS servers updateDnsAdapter set
    QStringList serviceDns_;     // what that service had before
    bool tunnelDnsSet_ = false;  // set by updateDnsAdapter, until stop gives them back
};
