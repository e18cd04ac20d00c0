#include "split_tunneling/split_tunnel_manager_macos.h"

#include "firewall/firewall_state_helper.h"
#include "logger/logger.h"

namespace vpn {

SplitTunnelManagerMacOS::SplitTunnelManagerMacOS(IHelper* helper)
    : helper_(helper), firewallStateHelper_(new FirewallStateHelper(helper_, nullptr)) {
    QObject::connect(firewallStateHelper_, &FirewallStateHelper::splitTunnelError, this,
                     &ISplitTunnelManager::splitTunnelError);
}

SplitTunnelManagerMacOS::~SplitTunnelManagerMacOS() {
    firewallStateHelper_->cleanup();
    delete firewallStateHelper_;
    firewallStateHelper_ = nullptr;
}

bool SplitTunnelManagerMacOS::linkUp() const {
    return helper_ && helper_->isHelperConnectedEmitted();
}

bool SplitTunnelManagerMacOS::enable() {
    LOG->debug("Start enabling Split Tunnel Manager...");
    if (!linkUp() || !firewallStateHelper_->isConnected()) return false;
    firewallStateHelper_->isEnabled();
    return firewallStateHelper_->firewallOn();
}

bool SplitTunnelManagerMacOS::disable() {
    LOG->debug("Start disabling Split Tunnel Manager...");
    if (!linkUp()) return false;
    if (isEnabled()) {
        firewallStateHelper_->firewallOff();
        return true;
    }
    return isEnabled();
}

ISplitTunnelManager::Status SplitTunnelManagerMacOS::start() {
    if (!linkUp()) return Status::HelperFailed;
    if (!isEnabled()) return Status::Failed;
    const bool result = firewallStateHelper_->onConnectionManagerConnected();
    LOG->info("result: {}", result);
    return Status::Active;
}

bool SplitTunnelManagerMacOS::stop() {
    LOG->debug("Start stopping Split Tunnel Manager...");
    if (!linkUp() || !isEnabled()) return false;
    firewallStateHelper_->disconnect();
    return true;
}

bool SplitTunnelManagerMacOS::isEnabled() {
    LOG->debug("Checking if Split Tunnel Manager is enabled...");
    if (!linkUp()) return false;
    return firewallStateHelper_->isConnected() && firewallStateHelper_->isEnabled();
}

bool SplitTunnelManagerMacOS::isRunning() {
    LOG->debug("Checking if Split Tunnel Manager is running...");
    if (!linkUp()) return false;
    return isEnabled();
}

void SplitTunnelManagerMacOS::connect(const VpnServerInformation& info) {
    firewallStateHelper_->connect(info, {});
}

void SplitTunnelManagerMacOS::setLastCmdId(uint32_t cmdId) {
    firewallStateHelper_->setLastCmdId(cmdId);
}

void SplitTunnelManagerMacOS::init() {
    firewallStateHelper_->start();
}

void SplitTunnelManagerMacOS::reset() {
    firewallStateHelper_->reset();
}

bool SplitTunnelManagerMacOS::setSettings(SplitTunnelingMode mode, protocol::VpnProtocolType protocol,
                                          const QStringList& hosts, const QString& serverIp) {
    if (!linkUp()) return false;
    mode_ = mode;
    hosts_ = hosts;
    return firewallStateHelper_->setSplitTunnelingSettings(mode, protocol, hosts, serverIp);
}

void SplitTunnelManagerMacOS::onSplitTunnelError(protocol::VpnProtocolType protocol, ErrorEnums error) {
    emit splitTunnelError(protocol, error);
}

}  // namespace vpn
