#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>

#include "proxy/proxy_settings.h"

namespace vpn {
enum class DnsPolicyType : int32_t {
    OsDefault = 0,
    OpenDns = 1,
    Cloudflare = 2,
    Google = 3,
    ControlD = 4,
};
}  // namespace vpn

// A set that keeps only dotted IPv4 texts.
class UniqueIpList {
public:
    void add(const QString& ip);
    QSet<QString> get() const { return ips_; }

private:
    QSet<QString> ips_;
};

// Inputs of the client's pf whitelist and the address sets built from them.
class FirewallExceptions {
public:
    FirewallExceptions() = default;

    void setHostIPs(const QSet<QString>& ips) { hostIPs_ = ips; }
    void setProxyIP(const ProxySettings& proxy);
    bool setCustomRemoteIp(const QString& ip, bool& changed);
    void setLocationsPingIps(const QStringList& ips) { locationsPingIps_ = ips; }
    void setCustomConfigPingIps(const QStringList& ips) { customConfigPingIps_ = ips; }
    bool setConnectingIp(const QString& ip, bool& changed);
    bool setDNSServers(const QStringList& servers, bool& changed);
    void setDnsPolicy(vpn::DnsPolicyType policy) { dnsPolicy_ = policy; }

    const QString& connectingIp() const { return connectingIp_; }

    QSet<QString> getIPAddressesForFirewall() const;
    QSet<QString> getIPAddressesForFirewallForConnectedState() const;

private:
    QSet<QString> hostIPs_;
    QString proxyIP_;
    QString customRemoteIp_;
    QStringList locationsPingIps_;
    QStringList customConfigPingIps_;
    QString connectingIp_;
    QStringList dnsServers_;
    vpn::DnsPolicyType dnsPolicy_ = vpn::DnsPolicyType::OpenDns;
};
