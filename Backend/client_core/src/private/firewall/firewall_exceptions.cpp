#include "firewall/firewall_exceptions.h"

#include "utils/dns_utils.h"
#include "utils/hardcoded_settings.h"
#include "utils/ip_validation.h"

void UniqueIpList::add(const QString& ip) {
    if (IpValidation::isIp(ip)) ips_.insert(ip);
}

void FirewallExceptions::setProxyIP(const ProxySettings& proxy) {
    switch (proxy.option()) {
        case vpn::ProxyOption::None:
            if (!proxyIP_.isEmpty()) proxyIP_.clear();
            break;
        case vpn::ProxyOption::Http:
        case vpn::ProxyOption::Socks:
            proxyIP_ = proxy.address();
            break;
        default:
            break;
    }
}

namespace {
bool store(QString& member, const QString& value, bool& changed) {
    changed = member != value;
    if (changed) member = value;
    return changed;
}
}  // namespace

bool FirewallExceptions::setCustomRemoteIp(const QString& ip, bool& changed) {
    return store(customRemoteIp_, ip, changed);
}

bool FirewallExceptions::setConnectingIp(const QString& ip, bool& changed) {
    return store(connectingIp_, ip, changed);
}

bool FirewallExceptions::setDNSServers(const QStringList& servers, bool& changed) {
    changed = dnsServers_ != servers;
    if (changed) dnsServers_ = servers;
    return changed;
}

QSet<QString> FirewallExceptions::getIPAddressesForFirewall() const {
    UniqueIpList list;
    list.add("127.0.0.1");
    const HardcodedSettings& presets = HardcodedSettings::instance();
    QStringList policyServers;
    switch (dnsPolicy_) {
        case vpn::DnsPolicyType::OsDefault:
            for (const std::wstring& server : DnsUtils::getOSDefaultDnsServers())
                policyServers << QString::fromStdWString(server);
            break;
        case vpn::DnsPolicyType::OpenDns:
            policyServers = presets.openDns();
            break;
        case vpn::DnsPolicyType::Cloudflare:
            policyServers = presets.cloudflareDns();
            break;
        case vpn::DnsPolicyType::Google:
            policyServers = presets.googleDns();
            break;
        case vpn::DnsPolicyType::ControlD:
            policyServers = presets.controldDns();
            break;
    }
    for (const QString& server : policyServers) list.add(server);
    for (const QString& server : presets.controldDns()) list.add(server);
    for (const QString& ip : hostIPs_)
        if (!ip.isEmpty()) list.add(ip);
    if (!proxyIP_.isEmpty()) list.add(proxyIP_);
    if (!customRemoteIp_.isEmpty()) list.add(customRemoteIp_);
    for (const QString& server : dnsServers_) list.add(server);
    for (const QString& ip : locationsPingIps_) list.add(ip);
    for (const QString& ip : customConfigPingIps_) list.add(ip);
    return list.get();
}

QSet<QString> FirewallExceptions::getIPAddressesForFirewallForConnectedState() const {
    UniqueIpList list;
    list.add("127.0.0.1");
    if (!customRemoteIp_.isEmpty()) list.add(customRemoteIp_);
    return list.get();
}
