#include "helper/i_helper.h"

// What a link without these commands answers: the same as a lost exchange.

using Error = IHelper::ExecuteError;

Error IHelper::executeOpenVPN(const QString&, const QString&, const QString&, protocol::VpnProtocolType, uint32_t&,
                              QString*) {
    return Error::Failed;
}
Error IHelper::executeXray(const QString&, const QString&, uint32_t&, QString*) {
    return Error::Failed;
}
Error IHelper::executeXrayWintunTunnel(uint32_t&) {
    return Error::Failed;
}
Error IHelper::updateDnsXrayWintunTunnel(uint32_t, unsigned long) {
    return Error::Failed;
}
Error IHelper::runXrayWintunTunnelRoutes(uint32_t) {
    return Error::Failed;
}
Error IHelper::executeShadowSocks(const QString&, const QString&, uint32_t&) {
    return Error::Failed;
}
Error IHelper::executeShadowSocksWintunTunnel(uint32_t&) {
    return Error::Failed;
}
bool IHelper::executeTaskKill(protocol::VpnProtocolType, uint32_t, const QString&, const QString&,
                              ServiceCommunication::CmdAnswer&) {
    return false;
}
bool IHelper::ifConfig(ServiceCommunication::CmdAnswer&) {
    return false;
}
bool IHelper::setDnsScriptEnabled(bool) {
    return false;
}
bool IHelper::checkFirewallState(const QString&) {
    return false;
}
bool IHelper::clearFirewallRules(bool) {
    return false;
}
bool IHelper::setFirewallRules(vpn::CmdIpVersion, const QString&, const QString&, const QString&) {
    return false;
}
bool IHelper::getFirewallRules(vpn::CmdIpVersion, const QString&, const QString&, QString&) {
    return false;
}
bool IHelper::setFirewallOnBoot(bool, const QSet<QString>&) {
    return false;
}
