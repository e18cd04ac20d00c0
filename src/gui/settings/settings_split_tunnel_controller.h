#pragma once

#include <QHostAddress>
#include <QObject>
#include <QStringList>

#include "common/global/shared_types.h"
#include "connection_manager/connection_records.h"

namespace vpn {
class ServiceManager;
class ISplitTunnelManager;
}  // namespace vpn

// The settings page's door to the split-tunnel manager: every call goes
// through only while the helper link is up.
class SettingsSplitTunnelController : public QObject {
    Q_OBJECT
public:
    SettingsSplitTunnelController(vpn::ServiceManager& serviceManager, QObject* parent = nullptr);

    bool isStEnabled() const;
    // start, stop and setSettings: true once handed to the manager's thread;
    // a stop there does nothing while the manager holds no list.
    bool start() const;
    bool stop() const;
    QStringList getAppPaths() const;
    QStringList getHosts() const;
    bool setSettings(vpn::SplitTunnelingMode mode, protocol::VpnProtocolType protocol, QStringList list,
                     const QString& serverIp) const;
    void saveHosts(const QStringList& hosts) const;
    void saveAppPaths(const QStringList& paths) const;
    bool enableSt() const;
    bool disableSt() const;
    void setGwAdapterIp(const QHostAddress& address, protocol::VpnProtocolType protocol, bool on) const;

signals:
    void errorConnect(vpn::ServiceError serviceError) const;

private:
    // The manager when the helper link is up; otherwise reports and answers null.
    vpn::ISplitTunnelManager* manager() const;

    vpn::ServiceManager& serviceManager_;
};
