#pragma once

#include <QObject>
#include <QStringList>

#include <cstdint>

#include "common/global/shared_types.h"
#include "connection_manager/connection_records.h"

namespace vpn {

// The one entry through which the engine and the settings page reach the
// split-tunnel and firewall state kept by the helper daemon.
class ISplitTunnelManager : public QObject {
    Q_OBJECT
public:
    enum class Status : int32_t {
        Failed = 0,
        Active = 1,
        ListFailed = 2,
        ServiceFailed = 3,
        ResetFilterFailed = 4,
        GwAdapterFailed = 5,
        SetupFailed = 6,
        HelperFailed = 7,
    };

    using QObject::QObject;
    ~ISplitTunnelManager() override = default;

    virtual bool enable() = 0;
    virtual bool disable() = 0;
    virtual Status start() = 0;
    virtual bool stop() = 0;
    virtual bool isEnabled() = 0;
    virtual bool isRunning() = 0;
    virtual void connect(const VpnServerInformation& info) = 0;
    virtual void setLastCmdId(uint32_t cmdId) = 0;
    virtual void init() = 0;
    virtual void reset() = 0;
    virtual bool setSettings(vpn::SplitTunnelingMode mode, protocol::VpnProtocolType protocol, const QStringList& hosts,
                             const QString& serverIp) = 0;

    // Written and read on the thread the engine runs this manager's work on.
    QStringList hosts_;
    QStringList appPaths_;
    vpn::SplitTunnelingMode mode_ = vpn::SplitTunnelingMode::Exclusive;
    VpnServerInformation serverInfo_;

public slots:
    virtual void onSplitTunnelError(protocol::VpnProtocolType protocol, vpn::ErrorEnums error) = 0;

signals:
    void splitTunnelError(protocol::VpnProtocolType protocol, vpn::ErrorEnums error);
};

}  // namespace vpn
