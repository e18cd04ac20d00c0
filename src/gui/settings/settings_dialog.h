#pragma once

#include <QObject>

#include "common/global/shared_types.h"
#include "gui/settings/settings_split_tunnel_controller.h"

namespace vpn {
class ServiceManager;
class VpnManager;
}  // namespace vpn

// The settings page's back-end (published to QML as cppSettingsDialog); here
// the split-tunnel hand-over around each connection.
class SettingsDialog : public QObject {
    Q_OBJECT
public:
    SettingsDialog(vpn::ServiceManager& serviceManager, vpn::VpnManager& vpnManager, QObject* parent = nullptr);

    // Before a connect: hands the mode and the stored web sites to the
    // split-tunnel manager while split tunnelling is on.
    void sendSettings(protocol::VpnProtocolType protocol);
    bool startSP();
    bool stopSP();

private:
    vpn::ServiceManager& serviceManager_;
    vpn::VpnManager& vpnManager_;
    SettingsSplitTunnelController splitTunnelController_;
};
