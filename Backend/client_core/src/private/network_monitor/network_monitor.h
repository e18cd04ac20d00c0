#pragma once

#include <QObject>
#include <QTimer>

#include "common/global/shared_types.h"

namespace vpn {

// The network state source the facade relays. It polls only once started,
// which nothing does yet, so its signal does not fire.
class NetworkMonitor : public QObject {
    Q_OBJECT
public:
    explicit NetworkMonitor(QObject* parent = nullptr);

signals:
    void networkStateChanged(vpn::NetworkState state);

private:
    QTimer pollTimer_;
};

}  // namespace vpn
