#pragma once

#include <QMap>
#include <QStringList>

#include "network_monitor/i_network_monitor.h"

namespace vpn {

// Probes the Mac's interfaces with its system tools, QNetworkInterface and
// reachability.
class NetworkMonitor_mac : public INetworkMonitor {
    Q_OBJECT
public:
    using INetworkMonitor::INetworkMonitor;

    void start() override {}
    void stop() override {}
    std::vector<NetworkInterfaceInfo> getAllInterfaces() override;
    NetworkInterfaceInfo getDefaultRoute() override;

    bool isWifiAdapter(const QString& name) const;
    bool isAdapterUp(const QString& name) const;
    bool isAdapterActive(const QString& name) const;
    QString macAddressFromInterfaceName(const QString& name) const;
    QStringList currentNetworkHwInterfaces() const;
    QMap<QString, int> currentHardwareInterfaceIndexes() const;
};

}  // namespace vpn
