#pragma once

#include "helper/i_helper.h"
#include "split_tunneling/i_split_tunnel_manager.h"

namespace vpn {

class FirewallStateHelper;

// Checks the helper link and hands each request to the firewall state helper,
// which talks to the daemon.
class SplitTunnelManagerMacOS : public ISplitTunnelManager {
    Q_OBJECT
public:
    explicit SplitTunnelManagerMacOS(IHelper* helper);
    ~SplitTunnelManagerMacOS() override;

    bool enable() override;
    bool disable() override;
    Status start() override;
    bool stop() override;
    bool isEnabled() override;
    bool isRunning() override;
    void connect(const VpnServerInformation& info) override;
    void setLastCmdId(uint32_t cmdId) override;
    void init() override;
    void reset() override;
    bool setSettings(vpn::SplitTunnelingMode mode, protocol::VpnProtocolType protocol, const QStringList& hosts,
                     const QString& serverIp) override;

    FirewallStateHelper* firewallStateHelper() const { return firewallStateHelper_; }

public slots:
    void onSplitTunnelError(protocol::VpnProtocolType protocol, vpn::ErrorEnums error) override;

private:
    bool linkUp() const;

    IHelper* helper_;
    FirewallStateHelper* firewallStateHelper_;
};

}  // namespace vpn
