#include "gui/settings/settings_split_tunnel_controller.h"

#include "common/utils/enum_name.h"
#include "logger/logger.h"
#include "service_manager/service_manager.h"
#include "settings.h"
#include "split_tunneling/i_split_tunnel_manager.h"

SettingsSplitTunnelController::SettingsSplitTunnelController(vpn::ServiceManager& serviceManager, QObject* parent)
    : QObject(parent), serviceManager_(serviceManager) {}

vpn::ISplitTunnelManager* SettingsSplitTunnelController::manager() const {
    vpn::ISplitTunnelManager* manager = serviceManager_.initializeHelper() ? serviceManager_.splitTunnelManager()
                                                                           : nullptr;
    if (!manager) emit errorConnect(vpn::ServiceError::HelperLinkDown);
    return manager;
}

bool SettingsSplitTunnelController::isStEnabled() const {
    vpn::ISplitTunnelManager* m = manager();
    return m && m->isEnabled();
}

bool SettingsSplitTunnelController::start() const {
    vpn::ISplitTunnelManager* m = manager();
    if (!m) return false;
    LOG->debug("{}", "start");
    const vpn::ISplitTunnelManager::Status status = m->start();
    LOG->debug("status: {}", enum_name::name(status));
    return status == vpn::ISplitTunnelManager::Status::Active;
}

bool SettingsSplitTunnelController::stop() const {
    vpn::ISplitTunnelManager* m = manager();
    if (!m) return false;
    if (m->appPaths_.isEmpty() && m->hosts_.isEmpty()) return false;
    return m->stop();
}

QStringList SettingsSplitTunnelController::getAppPaths() const {
    vpn::ISplitTunnelManager* m = manager();
    if (!m) return {};
    LOG->debug("getAppPaths");
    return m->appPaths_;
}

QStringList SettingsSplitTunnelController::getHosts() const {
    vpn::ISplitTunnelManager* m = manager();
    if (!m) return {};
    LOG->debug("getHosts");
    return m->hosts_;
}

bool SettingsSplitTunnelController::setSettings(vpn::SplitTunnelingMode mode, protocol::VpnProtocolType protocol,
                                                QStringList list, const QString& serverIp) const {
    vpn::ISplitTunnelManager* m = manager();
    if (!m) return false;
    list.removeDuplicates();
    LOG->debug("list: {}", list.join(", ").toStdString());
    saveHosts(list);
    return m->setSettings(mode, protocol, list, serverIp);
}

void SettingsSplitTunnelController::saveHosts(const QStringList& hosts) const {
    vpn::Settings::getInstance().setSplitTunnelUrls(hosts);
}

void SettingsSplitTunnelController::saveAppPaths(const QStringList& paths) const {
    vpn::Settings::getInstance().setSplitTunnelApps(paths);
}

bool SettingsSplitTunnelController::enableSt() const {
    vpn::ISplitTunnelManager* m = manager();
    if (!m) return false;
    if (m->enable()) return true;
    LOG->error("Split Tunneling ERROR! - enableSt");
    emit errorConnect(vpn::ServiceError::HelperLinkDown);
    return false;
}

bool SettingsSplitTunnelController::disableSt() const {
    vpn::ISplitTunnelManager* m = manager();
    if (!m) return false;
    if (m->disable()) return true;
    LOG->error("Split Tunneling ERROR! - disableSt");
    emit errorConnect(vpn::ServiceError::HelperLinkDown);
    return false;
}

void SettingsSplitTunnelController::setGwAdapterIp(const QHostAddress&, protocol::VpnProtocolType, bool) const {}
