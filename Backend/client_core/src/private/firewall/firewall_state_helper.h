#pragma once

#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>

#include "common/global/shared_types.h"
#include "common/utils/network/network_utils.h"
#include "connection_manager/connection_records.h"
#include "firewall/firewall_exceptions.h"
#include "proxy/proxy_settings.h"

class IHelper;
class FirewallControllerClient;

namespace vpn {

enum class ConnectState : int32_t {
    Connected = 1,
    Connecting = 2,
    Disconnected = 3,
};


// The client's per-run split-tunnel and firewall state, and the only sender
// of the split-tunnel commands and connect-status reports to the daemon.
class FirewallStateHelper : public QObject {
    Q_OBJECT
public:
    struct FirewallSettings {
        static constexpr const char* kModeKey = "mode";
        static constexpr const char* kWhenKey = "when";
        int mode = 1;
        int when = 0;
    };

    explicit FirewallStateHelper(IHelper* helper, QObject* parent = nullptr);

    bool start();
    void cleanup();
    void reset();
    void setLastCmdId(uint32_t cmdId) { lastCmdId_ = cmdId; }

    bool isEnabled();
    bool isConnected();
    bool firewallOn();
    bool firewallOff();

    bool setSplitTunnelingSettings(vpn::SplitTunnelingMode mode, protocol::VpnProtocolType protocol, QStringList hosts,
                                   const QString& serverIp);
    void connect(const VpnServerInformation& info, const QStringList& dnsServers);
    void disconnect();
    bool onConnectionManagerConnected();

    void updateProxySettings();
    void updateFirewallSettings();
    void doDisconnectRestoreStuff();
    void onConnectStateChanged(vpn::ConnectState state);
    void connectClickImpl();
    void addCustomRemoteIpToFirewallIfNeed();
    void onConnectionManagerDisconnected();
    void onConnectionManagerConnectingToHostname(const QString& ip, const QStringList& dnsServers);
    // Reads the tunnel device, the peer and the pushed options from openvpn's
    // output. Only openvpn's own text counts for the device and the peer:
    // quoted material from the server is left out of that search.
    bool parseOpenVPNLog(const QString& log, NetworkUtils::AdapterGatewayInfo& info);

    static QString adapterText(const NetworkUtils::AdapterGatewayInfo& info);

    // Thin forwarders to the link.
    bool setDnsScriptEnabled(bool enabled);
    bool checkFirewallState(const QString& tag);
    bool clearFirewallRules(bool keepPfEnabled);
    bool setFirewallRules(vpn::CmdIpVersion version, const QString& table, const QString& group, const QString& rules);
    bool getFirewallRules(vpn::CmdIpVersion version, const QString& table, const QString& group, QString& rules);
    bool setFirewallOnBoot(bool enabled, const QSet<QString>& ips);
    bool sendConnectStatus(bool isConnected, bool flag2, bool flag3,
                           const NetworkUtils::AdapterGatewayInfo& defaultAdapter,
                           const NetworkUtils::AdapterGatewayInfo& vpnAdapter, const QString& remoteIp,
                           const protocol::VpnProtocolType& protocol);
    bool setSplitTunnelingSettings(bool isActive, bool isExclude, bool isAllowLanTraffic, const QStringList& files,
                                   const QStringList& ips, const QStringList& hosts);
    QString getLastConnectedIp() const { return lastConnectedIp_; }
    NetworkUtils::AdapterGatewayInfo getDefaultAdapterInfo() const { return defaultAdapterInfo_; }
    void firewallOnImpl() {}
    void firewallOffImpl();
    void signOutImplAfterDisconnect(bool keep);

signals:
    void splitTunnelError(protocol::VpnProtocolType protocol, vpn::ErrorEnums error);

private:
    static NetworkUtils::AdapterGatewayInfo detectDefaultAdapter();
    void sendDownReport(bool flag2, const NetworkUtils::AdapterGatewayInfo& defaultAdapter);

    FirewallControllerClient* firewallController_ = nullptr;
    FirewallExceptions firewallExceptions_;
    FirewallSettings firewallSettings_;
    ProxySettings proxySettings_;
    NetworkUtils::AdapterGatewayInfo defaultAdapterInfo_;
    NetworkUtils::AdapterGatewayInfo vpnAdapterInfo_;
    VpnServerInformation serverInfo_;
    QString lastConnectedIp_;
    QMutex mutex_;
    bool isAllowLanTraffic_ = false;
    bool isAllowVpnLanTraffic_ = false;
    bool isEnabled_ = false;
    bool isConnected_ = false;
    int connectState_ = 0;
    uint32_t lastCmdId_ = 0;
    vpn::SplitTunnelingMode splitTunnelingMode_ = vpn::SplitTunnelingMode::Exclusive;
    protocol::VpnProtocolType protocol_ = protocol::VpnProtocolType::Undefined;
    IHelper* helper_;
};

}  // namespace vpn
