#pragma once

#include <QObject>
#include <QTimer>

#include <vector>

#include "common/global/shared_types.h"
#include "network_monitor/network_interface_info.h"

namespace vpn {

class INetworkMonitor;

// Polls the platform's view of the default interface once started and
// reports when the network state, or the interface behind it, changes.
class NetworkMonitor : public QObject {
    Q_OBJECT
public:
    explicit NetworkMonitor(QObject* parent = nullptr);
    ~NetworkMonitor() override;

    void startMonitor(int seconds);
    void stopMonitor();
    bool isRunMonitor() const;
    NetworkInterfaceInfo getInterfaceInfo() const { return info_; }
    vpn::NetworkState networkState();
    NetworkInterfaceInfo getDefaultRoute();
    std::vector<NetworkInterfaceInfo> getAllInterfaces();
    // Probes, updates the remembered record and answers whether it changed.
    bool state(vpn::NetworkState& out);
    // The comparison alone, over a probe's record.
    bool applyProbe(const NetworkInterfaceInfo& probe, vpn::NetworkState& out);

#ifdef KESTRAVA_TEST_HOOKS
    void setProbe_test(INetworkMonitor* probe) {
        probe_ = probe;
    }
#endif

public slots:
    void checkNetwork();

signals:
    void networkStateChanged(vpn::NetworkState state);

private:
    QTimer* timer_;
    NetworkInterfaceInfo info_;
    INetworkMonitor* probe_;
};

}  // namespace vpn
