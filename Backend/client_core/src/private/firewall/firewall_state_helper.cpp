#include "firewall/firewall_state_helper.h"

#include <QRegularExpression>

#include "common/utils/network/network_utils_mac.h"
#include "firewall/firewall_controller_client.h"
#include "helper/i_helper.h"
#include "logger/logger.h"
#include "proxy/proxy_server_controller.h"
#include "utils/extra_config.h"
#include "utils/ip_validation.h"
#include "utils/ipv6_controller_mac.h"

namespace vpn {

using Proto = protocol::VpnProtocolType;

FirewallStateHelper::FirewallStateHelper(IHelper* helper, QObject* parent) : QObject(parent), helper_(helper) {
    LOG->assert_(helper_ != nullptr, "helper_ == nullptr");
}

NetworkUtils::AdapterGatewayInfo FirewallStateHelper::detectDefaultAdapter() {
    bool notFound = false;
    return NetworkUtils::AdapterGatewayInfo::detectAndCreateDefaultAdapterInfo(notFound);
}

void FirewallStateHelper::sendDownReport(bool flag2, const NetworkUtils::AdapterGatewayInfo& defaultAdapter) {
    helper_->sendConnectStatus(false, flag2, false, defaultAdapter, {}, {}, Proto::Undefined);
}

// Runs on a worker thread while the GUI thread goes on: the lock guards the
// flags, never a round trip, so isEnabled() and isConnected() answer at once.
bool FirewallStateHelper::start() {
    LOG->assert_(helper_ != nullptr, "helper_ == nullptr");
    if (!firewallController_ && helper_) firewallController_ = &FirewallControllerClient::instance(helper_);
    cleanup();
    updateProxySettings();
    defaultAdapterInfo_ = detectDefaultAdapter();
    if (!helper_ || !helper_->sendConnectStatus(false, true, false, defaultAdapterInfo_, {}, {}, Proto::Undefined)) {
        LOG->info("isSendConnectStatus: {}", false);
        return false;
    }
    if (!setDnsScriptEnabled(false)) {
        LOG->info("isDnsScriptEnabled: {}", false);
        return false;
    }
    if (!helper_->setSplitTunnelingSettings(false, false, false, {}, {}, {})) return false;
    if (!firewallController_->firewallActualState()) LOG->info("isFirewallActualState: {}", false);
    LOG->debug("Create MutexLocker");
    QMutexLocker lock(&mutex_);
    isConnected_ = true;
    isEnabled_ = true;
    return true;
}

void FirewallStateHelper::cleanup() {
    if (!helper_) return;
    sendDownReport(false, detectDefaultAdapter());
    helper_->setSplitTunnelingSettings(false, false, false, {}, {}, {});
    if (firewallController_) {
        firewallController_->firewallOff();
        firewallController_->enableFirewallOnBoot(false, {});
    }
}

void FirewallStateHelper::reset() {
    QMutexLocker lock(&mutex_);
    isConnected_ = false;
    firewallController_ = nullptr;
}

bool FirewallStateHelper::isEnabled() {
    LOG->debug("Create MutexLocker");
    QMutexLocker lock(&mutex_);
    return isEnabled_;
}

bool FirewallStateHelper::isConnected() {
    LOG->debug("Create MutexLocker");
    QMutexLocker lock(&mutex_);
    return isConnected_;
}

bool FirewallStateHelper::firewallOn() {
    QMutexLocker lock(&mutex_);
    isEnabled_ = true;
    return true;
}

bool FirewallStateHelper::firewallOff() {
    {
        QMutexLocker lock(&mutex_);
        isEnabled_ = false;
    }
    if (firewallController_) firewallController_->firewallOff();
    return false;
}

bool FirewallStateHelper::setSplitTunnelingSettings(SplitTunnelingMode mode, Proto protocol, QStringList hosts,
                                                    const QString& serverIp) {
    splitTunnelingMode_ = mode;
    protocol_ = protocol;
    const bool isActive = isEnabled();
    LOG->info("isActive: {}", isActive);
    const bool isExclude = mode == SplitTunnelingMode::Exclusive;
    LOG->info("isExclude: {}", isExclude);
    // The daemon drops an empty entry.
    if (isActive && !isExclude) hosts.append(serverIp);
    LOG->info("hosts: {}", hosts.size());
    if (!helper_) return false;
    return helper_->setSplitTunnelingSettings(isActive, isExclude, false, {}, {}, hosts);
}

void FirewallStateHelper::connect(const VpnServerInformation& info, const QStringList& dnsServers) {
    if (!isEnabled()) return;
    serverInfo_ = info;
    lastConnectedIp_ = info.serverIp;
    onConnectStateChanged(ConnectState::Connecting);
    connectClickImpl();
    onConnectionManagerConnectingToHostname(lastConnectedIp_, dnsServers);
}

void FirewallStateHelper::disconnect() {
    if (!isEnabled()) return;
    onConnectStateChanged(ConnectState::Disconnected);
    onConnectionManagerDisconnected();
}

void FirewallStateHelper::onConnectStateChanged(ConnectState state) {
    if (state == ConnectState::Connected || !helper_) return;
    sendDownReport(true, detectDefaultAdapter());
}

void FirewallStateHelper::connectClickImpl() {
    addCustomRemoteIpToFirewallIfNeed();
    Ipv6Controller_mac::instance().disableIpv6();
    LOG->info("firewallSettings_.mode: {}", firewallSettings_.mode);
    LOG->info("firewallSettings_.when: {}", firewallSettings_.when);
}

void FirewallStateHelper::addCustomRemoteIpToFirewallIfNeed() {
    const QString remote = ExtraConfig::instance().getRemoteIpFromExtraConfig();
    if (remote.isEmpty()) return;
    // A host name there is not whitelisted.
    const QString ip = IpValidation::isIp(remote) ? remote : QString();
    if (ip.isEmpty()) return;
    bool changed = false;
    firewallExceptions_.setCustomRemoteIp(ip, changed);
    if (changed) updateFirewallSettings();
}

void FirewallStateHelper::onConnectionManagerConnectingToHostname(const QString& ip, const QStringList& dnsServers) {
    LOG->info("Whitelist connecting ip: {}", ip.toStdString());
    bool c1 = false;
    bool c2 = false;
    firewallExceptions_.setConnectingIp(ip, c1);
    firewallExceptions_.setDNSServers(dnsServers, c2);
    if (c1 || c2) updateFirewallSettings();
}

void FirewallStateHelper::updateFirewallSettings() {
    if (!firewallController_ || !firewallController_->firewallActualState()) return;
    if (connectState_ == 1) {
        firewallController_->firewallOn(lastConnectedIp_,
                                        firewallExceptions_.getIPAddressesForFirewallForConnectedState(),
                                        isAllowLanTraffic_, isAllowVpnLanTraffic_);
    } else {
        firewallController_->firewallOn(firewallExceptions_.connectingIp(),
                                        firewallExceptions_.getIPAddressesForFirewall(), isAllowLanTraffic_,
                                        isAllowVpnLanTraffic_);
    }
}

void FirewallStateHelper::updateProxySettings() {
    if (ProxyServerController::instance().updateProxySettings(proxySettings_)) {
        firewallExceptions_.setProxyIP(ProxyServerController::instance().getCurrentProxySettings());
        updateFirewallSettings();
    }
}

void FirewallStateHelper::onConnectionManagerDisconnected() {
    LOG->info("Starting disconnect Connecting Manager...");
    doDisconnectRestoreStuff();
    if (firewallController_ && firewallSettings_.mode == 1 && firewallController_->firewallActualState())
        firewallController_->firewallOff();
}

void FirewallStateHelper::doDisconnectRestoreStuff() {
    if (firewallController_) firewallController_->setInterfaceToSkip_posix("");
    bool changed = false;
    firewallExceptions_.setConnectingIp("", changed);
    firewallExceptions_.setDNSServers({}, changed);
    if (firewallController_ && firewallController_->firewallActualState())
        firewallController_->firewallOn(firewallExceptions_.connectingIp(),
                                        firewallExceptions_.getIPAddressesForFirewall(), isAllowLanTraffic_,
                                        isAllowVpnLanTraffic_);
    Ipv6Controller_mac::instance().restoreIpv6();
}

QString FirewallStateHelper::adapterText(const NetworkUtils::AdapterGatewayInfo& info) {
    return QString(
               "guid [%1]; adapter name = %2; adapter IP = %3; gateway IP = %4; remote IP = %5; dns = (%6); "
               "ifIndex = %7")
        .arg(info.guid, info.adapterName, info.adapterIp, info.gateway, info.remoteIp, info.dnsServers.join(","),
             info.ifIndex == 0 ? QString("not detected") : QString::number(info.ifIndex));
}

bool FirewallStateHelper::onConnectionManagerConnected() {
    if (!helper_) return false;
    NetworkUtils::AdapterGatewayInfo vpn;
    switch (protocol_) {
        case Proto::OpenVpnTcp:
        case Proto::OpenVpnUdp: {
            ServiceCommunication::CmdAnswer answer;
            if (helper_->getUnblockingCmdStatus(lastCmdId_, protocol_, answer) && answer.executed == 1) {
                if (!parseOpenVPNLog(QString::fromStdString(answer.log), vpn)) {
                    LOG->error("Error parsing data from OpenVPN");
                    emit splitTunnelError(protocol_, ErrorEnums(protocols::OpenVPNError::OPENVPN_NOT_VALID_ADAPTER));
                    return false;
                }
            }
            break;
        }
        case Proto::IKEv2: {
            const QString name = NetworkUtils_mac::lastConnectedNetworkInterfaceName();
            LOG->info("ipsecAdapterName: {}", name.toStdString());
            vpn.adapterName = name;
            vpn.adapterIp = NetworkUtils_mac::ipAddressByInterfaceName(name);
            vpn.dnsServers = QStringList{"10.255.255.2"};
            break;
        }
        case Proto::XRay: {
            vpn.adapterName = NetworkUtils_mac::lastConnectedNetworkInterfaceName();
            vpn.adapterIp = NetworkUtils_mac::ipAddressByInterfaceName(vpn.adapterName);
            if (splitTunnelingMode_ != SplitTunnelingMode::Exclusive)
                vpn.gateway = vpn.adapterIp;
            else
                vpn.remoteIp = lastConnectedIp_;
            vpn.dnsServers = QStringList{"10.255.255.1"};
            break;
        }
        default:
            LOG->fatal_("Protocol not valid");
            vpn.adapterName = NetworkUtils_mac::lastConnectedNetworkInterfaceName();
            vpn.remoteIp = lastConnectedIp_;
            vpn.adapterIp = NetworkUtils_mac::ipAddressByInterfaceName(vpn.adapterName);
            vpn.dnsServers = NetworkUtils_mac::getDnsServersForInterface(vpn.adapterName);
            break;
    }
    LOG->info("cai: {}", adapterText(vpn).toStdString());
    if (firewallController_) firewallController_->setInterfaceToSkip_posix(vpn.adapterName, vpn.dnsServers);
    LOG->info("defaultAdapterInfo: {}", adapterText(defaultAdapterInfo_).toStdString());
    LOG->info("vpnAdapterInfo: {}", adapterText(vpn).toStdString());
    LOG->info("lastConnectedIp: {}", lastConnectedIp_.toStdString());
    const bool result = helper_->sendConnectStatus(true, true, false, defaultAdapterInfo_, vpn, lastConnectedIp_,
                                                   protocol_);
    LOG->info("result: {}", result);
    return result;
}

bool FirewallStateHelper::parseOpenVPNLog(const QString& log, NetworkUtils::AdapterGatewayInfo& info) {
    LOG->info("Start parse OpenVPN log. \n logContent: {}", log.toStdString());
    // Whatever openvpn quotes came from the server (the push reply, other
    // control messages); the device and peer lines are openvpn's own.
    static const QRegularExpression quoted("'[^']*'?");
    QString own = log;
    own.replace(quoted, "'");

    static const QRegularExpression device(R"(Opened utun device\s+(utun\d+))");
    const auto deviceMatch = device.match(own);
    if (!deviceMatch.hasMatch()) {
        LOG->warn("No utun device value found.");
        return false;
    }
    info.adapterName = deviceMatch.captured(1);
    LOG->info("utun: {}", info.adapterName.toStdString());

    static const QRegularExpression peer(R"(Peer Connection Initiated with \[AF_INET\](\d{1,3}(?:\.\d{1,3}){3}))");
    const auto peerMatch = peer.match(own);
    if (!peerMatch.hasMatch() || !IpValidation::isIp(peerMatch.captured(1))) {
        LOG->warn("No IP Address found.");
        return false;
    }
    info.remoteIp = peerMatch.captured(1);
    LOG->info("Remove IP Address: {}", info.remoteIp.toStdString());

    static const QRegularExpression pushReply("'PUSH_REPLY[^']*'");
    const auto pushMatch = pushReply.match(log);
    if (!pushMatch.hasMatch()) return false;
    const QString push = pushMatch.captured(0);

    static const QRegularExpression ifconfig(R"(ifconfig\s+(\d+\.\d+\.\d+\.\d+))");
    const auto ifconfigMatch = ifconfig.match(push);
    if (!ifconfigMatch.hasMatch() || !IpValidation::isIp(ifconfigMatch.captured(1))) {
        LOG->warn("No ifconfig value found.");
        return false;
    }
    info.adapterIp = ifconfigMatch.captured(1);
    LOG->info("ifconfig: {}", info.adapterIp.toStdString());

    static const QRegularExpression gateway(R"(\broute-gateway\s+(\d{1,3}(?:\.\d{1,3}){3}))");
    const auto gatewayMatch = gateway.match(push);
    if (!gatewayMatch.hasMatch() || !IpValidation::isIp(gatewayMatch.captured(1))) {
        LOG->warn("No route gateway value found.");
        return false;
    }
    info.gateway = gatewayMatch.captured(1);
    LOG->info("route gateway: {}", info.gateway.toStdString());

    static const QRegularExpression dns(R"(dhcp-option DNS\s+(\d{1,3}(?:\.\d{1,3}){3}))");
    QStringList servers;
    auto it = dns.globalMatch(push);
    while (it.hasNext()) {
        const QString server = it.next().captured(1);
        if (!IpValidation::isIp(server)) {
            LOG->warn("Not an address in dhcp-option DNS: '{}'", server.toStdString());
            return false;
        }
        LOG->info("dhcp-option: {}", server.toStdString());
        servers << server;
    }
    info.dnsServers = servers;
    return true;
}

bool FirewallStateHelper::setDnsScriptEnabled(bool enabled) {
    return helper_ && helper_->setDnsScriptEnabled(enabled);
}
bool FirewallStateHelper::checkFirewallState(const QString& tag) {
    return helper_ && helper_->checkFirewallState(tag);
}
bool FirewallStateHelper::clearFirewallRules(bool keepPfEnabled) {
    return helper_ && helper_->clearFirewallRules(keepPfEnabled);
}
bool FirewallStateHelper::setFirewallRules(CmdIpVersion version, const QString& table, const QString& group,
                                           const QString& rules) {
    return helper_ && helper_->setFirewallRules(version, table, group, rules);
}
bool FirewallStateHelper::getFirewallRules(CmdIpVersion version, const QString& table, const QString& group,
                                           QString& rules) {
    return helper_ && helper_->getFirewallRules(version, table, group, rules);
}
bool FirewallStateHelper::setFirewallOnBoot(bool enabled, const QSet<QString>& ips) {
    return helper_ && helper_->setFirewallOnBoot(enabled, ips);
}
bool FirewallStateHelper::sendConnectStatus(bool isConnected, bool flag2, bool flag3,
                                            const NetworkUtils::AdapterGatewayInfo& defaultAdapter,
                                            const NetworkUtils::AdapterGatewayInfo& vpnAdapter, const QString& remoteIp,
                                            const Proto& protocol) {
    return helper_ &&
           helper_->sendConnectStatus(isConnected, flag2, flag3, defaultAdapter, vpnAdapter, remoteIp, protocol);
}
bool FirewallStateHelper::setSplitTunnelingSettings(bool isActive, bool isExclude, bool isAllowLanTraffic,
                                                    const QStringList& files, const QStringList& ips,
                                                    const QStringList& hosts) {
    return helper_ && helper_->setSplitTunnelingSettings(isActive, isExclude, isAllowLanTraffic, files, ips, hosts);
}

void FirewallStateHelper::firewallOffImpl() {
    if (firewallController_) firewallController_->firewallOff();
}

void FirewallStateHelper::signOutImplAfterDisconnect(bool keep) {
    if (!firewallController_) return;
    firewallController_->enableFirewallOnBoot(false, {});
    if (!keep) firewallController_->firewallOff();
}

}  // namespace vpn
