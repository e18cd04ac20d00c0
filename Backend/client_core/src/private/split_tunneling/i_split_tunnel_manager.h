#pragma once

#include <QObject>

#include <cstdint>

#include "connection_manager/connection_records.h"

namespace vpn {

// Split tunnelling and the connect-status reports to the daemon, as the
// connection engine facade drives them.
class ISplitTunnelManager : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~ISplitTunnelManager() override = default;

    virtual bool init() = 0;
    virtual void reset() = 0;
    virtual void connect(const VpnServerInformation& info) = 0;
    virtual void setLastCmdId(uint32_t cmdId) = 0;
    virtual bool stop() = 0;
    virtual bool disable() = 0;

signals:
    void splitTunnelError(protocol::VpnProtocolType protocol, vpn::ErrorEnums error);
};

}  // namespace vpn
