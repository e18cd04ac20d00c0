#pragma once

#include <QObject>

#include <vector>

#include "network_monitor/network_interface_info.h"

namespace vpn {

// The platform's view of the network interfaces.
class INetworkMonitor : public QObject {
public:
    using QObject::QObject;
    ~INetworkMonitor() override = default;

    virtual void start() = 0;
    virtual void stop() = 0;
    virtual std::vector<NetworkInterfaceInfo> getAllInterfaces() = 0;
    virtual NetworkInterfaceInfo getDefaultRoute() = 0;
};

}  // namespace vpn
