#pragma once

#include "helper/ihelper.h"
#include "split_tunneling/i_split_tunnel_manager.h"

namespace vpn {

// Keeps what the engine hands it and sends nothing to the daemon yet; the
// firewall and split-tunnel state join with the network environment.
class SplitTunnelManagerMacOS : public ISplitTunnelManager {
    Q_OBJECT
public:
    explicit SplitTunnelManagerMacOS(IHelper* helper);

    bool init() override;
    void reset() override;
    void connect(const VpnServerInformation& info) override;
    void setLastCmdId(uint32_t cmdId) override;
    bool stop() override;
    bool disable() override;

    bool isStarted() const { return started_; }
    const VpnServerInformation& lastServer() const { return lastServer_; }
    const QString& lastConnectedIp() const { return lastConnectedIp_; }
    uint32_t lastCmdId() const { return lastCmdId_; }
    int connectCount() const { return connectCount_; }

private:
    IHelper* helper_;
    bool started_ = false;
    bool enabled_ = false;
    VpnServerInformation lastServer_;
    QString lastConnectedIp_;
    uint32_t lastCmdId_ = 0;
    int connectCount_ = 0;
};

}  // namespace vpn
