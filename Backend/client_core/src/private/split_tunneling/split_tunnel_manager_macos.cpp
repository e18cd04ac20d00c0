#include "split_tunneling/split_tunnel_manager_macos.h"

namespace vpn {

SplitTunnelManagerMacOS::SplitTunnelManagerMacOS(IHelper* helper) : helper_(helper) {}

bool SplitTunnelManagerMacOS::init() {
    started_ = enabled_ = true;
    return true;
}

void SplitTunnelManagerMacOS::reset() { started_ = false; }

void SplitTunnelManagerMacOS::connect(const VpnServerInformation& info) {
    ++connectCount_;
    if (!enabled_) return;
    lastServer_ = info;
    lastConnectedIp_ = info.serverIp;
}

void SplitTunnelManagerMacOS::setLastCmdId(uint32_t cmdId) { lastCmdId_ = cmdId; }

bool SplitTunnelManagerMacOS::stop() { return helper_ && helper_->currentState() == HelperState::Connected && enabled_; }

bool SplitTunnelManagerMacOS::disable() {
    if (!helper_ || helper_->currentState() != HelperState::Connected) return false;
    return enabled_;
}

}  // namespace vpn
