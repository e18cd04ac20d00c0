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

// start, stop and setSettings hand their requests to the split-tunnel
// manager's thread: true once handed over.
bool SettingsSplitTunnelController::start() const {
    if (!manager()) return false;
    serviceManager_.splitTunnelWork([](vpn::ISplitTunnelManager& m) {
        LOG->debug("{}", "start");
        const vpn::ISplitTunnelManager::Status status = m.start();
        LOG->debug("status: {}", enum_name::name(status));
    });
    return true;
}

bool SettingsSplitTunnelController::stop() const {
    if (!manager()) return false;
    serviceManager_.splitTunnelWork([](vpn::ISplitTunnelManager& m) {
        if (m.appPaths_.isEmpty() && m.hosts_.isEmpty()) return;
        m.stop();
    });
    return true;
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
    // The manager's copy is written on its own thread; the saved list is the one last handed to it.
    return vpn::Settings::getInstance().getSplitTunnelUrls();
}

bool SettingsSplitTunnelController::setSettings(vpn::SplitTunnelingMode mode, protocol::VpnProtocolType protocol,
                                                QStringList list, const QString& serverIp) const {
    if (!manager()) return false;
    list.removeDuplicates();
    LOG->debug("list: {} entries", list.size());
    // Rewriting the preferences file on each connect would cost the GUI thread for nothing.
    if (list != vpn::Settings::getInstance().getSplitTunnelUrls()) saveHosts(list);
    serviceManager_.splitTunnelWork([mode, protocol, list, serverIp](vpn::ISplitTunnelManager& m) {
        m.setSettings(mode, protocol, list, serverIp);
    });
    return true;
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
    if (m->isEnabled()) {
        serviceManager_.splitTunnelWork([](vpn::ISplitTunnelManager& lane) { lane.disable(); });
        return true;
    }
    LOG->error("Split Tunneling ERROR! - disableSt");
    emit errorConnect(vpn::ServiceError::HelperLinkDown);
    return false;
}

void SettingsSplitTunnelController::setGwAdapterIp(const QHostAddress&, protocol::VpnProtocolType, bool) const {}
