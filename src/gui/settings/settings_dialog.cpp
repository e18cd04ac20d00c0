#include "gui/settings/settings_dialog.h"

#include <QDebug>

#include "common/utils/enum_name.h"
#include "vpn_manager.h"

SettingsDialog::SettingsDialog(vpn::ServiceManager& serviceManager, vpn::VpnManager& vpnManager, QObject* parent)
    : QObject(parent), serviceManager_(serviceManager), vpnManager_(vpnManager),
      splitTunnelController_(serviceManager, nullptr) {}

void SettingsDialog::sendSettings(protocol::VpnProtocolType protocol) {
    qDebug() << "sendSettings";
    vpn::ISettings& settings = vpnManager_.settings();
    if (!settings.getStIsOn()) return;
    const vpn::SplitTunnelingMode mode = settings.getStMode();
    const QStringList list = settings.getSplitTunnelUrls();
    const QString serverIp;
    qDebug() << "splitTunnelingMode" << (mode == vpn::SplitTunnelingMode::Inclusive ? "Include" : "Exclude");
    qDebug() << "list:" << list;
    qDebug() << "protocolType:" << QString::fromStdString(std::string(enum_name::name(protocol)));
    qDebug() << "urlHost:" << serverIp;
    splitTunnelController_.setSettings(mode, protocol, list, serverIp);
}

bool SettingsDialog::startSP() {
    qDebug() << "startSP";
    if (!vpnManager_.settings().getStIsOn()) return false;
    return splitTunnelController_.start();
}

bool SettingsDialog::stopSP() {
    qDebug() << "stopSP";
    return splitTunnelController_.stop();
}
