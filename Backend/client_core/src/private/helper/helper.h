#pragma once

#include <QMutex>
#include <QSet>

#include <atomic>

#include "helper/i_helper.h"
#include "utils/custom_mutex_locker.h"

// The command senders and the daemon checks; the transport is Helper_mac's.
class Helper : public IHelper {
    Q_OBJECT
public:
    explicit Helper(QObject* parent = nullptr);
    ~Helper() override = default;

    vpn::HelperState currentState() const override;
    bool installHelper() override;
    bool uninstallHelper() override;
    bool checkHelper() override;
    QString getHelperVersion() override;
    bool restarApplication(const QString& appName, const QString& pathApp) override;
    bool applicationPath(const QString& pathApp) override;
    bool getUnblockingCmdStatus(uint32_t cmdId, protocol::VpnProtocolType protocol,
                                ServiceCommunication::CmdAnswer& answer) override;
    void clearUnblockingCmd(uint32_t cmdId, protocol::VpnProtocolType protocol) override;
    void suspendUnblockingCmd(uint32_t cmdId, protocol::VpnProtocolType protocol) override;
    bool setSplitTunnelingSettings(bool isActive, bool isExclude, bool isAllowLanTraffic, const QStringList& files,
                                   const QStringList& ips, const QStringList& hosts) override;
    bool sendConnectStatus(bool isConnected, bool flag2, bool flag3,
                           const NetworkUtils::AdapterGatewayInfo& defaultAdapter,
                           const NetworkUtils::AdapterGatewayInfo& vpnAdapter, const QString& remoteIp,
                           const protocol::VpnProtocolType& protocol) override;
    bool changeMtu(const QString& adapterName, int mtu) override;

    bool isHelperConnected() const;
    bool deleteRoute(const QString& text1, int value2, const QString& text3);
    ExecuteError executeOpenVPN(const QString& configuration, const QString& authUserPassPath, const QString& extraArgs,
                                protocol::VpnProtocolType protocol, uint32_t& cmdId,
                                QString* refusal = nullptr) override;
    ExecuteError executeXray(const QString& configuration, const QString& remoteIp, uint32_t& cmdId,
                             QString* refusal = nullptr) override;
    ExecuteError executeXrayWintunTunnel(uint32_t& cmdId) override;
    ExecuteError updateDnsXrayWintunTunnel(uint32_t cmdId, unsigned long value) override;
    ExecuteError runXrayWintunTunnelRoutes(uint32_t cmdId) override;
    ExecuteError executeShadowSocks(const QString& configuration, const QString& remoteIp, uint32_t& cmdId) override;
    ExecuteError executeShadowSocksWintunTunnel(uint32_t& cmdId) override;
    ExecuteError executeCmdStartWireGuard(const QString& configuration, const QString& remoteIp, uint32_t& cmdId);
    ExecuteError executeWireGuardWintunTunnel(uint32_t& cmdId);
    bool executeTaskKill(protocol::VpnProtocolType protocol, uint32_t cmdId, const QString& text1, const QString& text2,
                         ServiceCommunication::CmdAnswer& answer) override;

protected:
    enum class Needs { Nothing, Connection };
    // The opening every sender shares: the log line, the link mutex held for
    // the whole exchange and, where the command needs them, a connected link
    // and the name of the tool it starts. An empty name is refused, and
    // asserted on when the name's variable is given.
    class Sending {
    public:
        Sending(Helper& link, Needs needs);
        Sending(Helper& link, const QString& tool, const char* toolVariable = nullptr);
        bool refused() const { return refused_; }

    private:
        CustomMutexLocker lock_;
        bool refused_ = false;
    };

    // One exchange of a process-starting command; the caller holds mutex_.
    // refusal: where the daemon's reason goes when it refuses with one.
    ExecuteError startProcess(ServiceCommunication::HelperCommand command, const std::string& payload, uint32_t* cmdId,
                              QString* refusal = nullptr);

    QMutex mutex_;
    std::atomic<int32_t> currentState_{static_cast<int32_t>(vpn::HelperState::Init)};
    std::atomic<bool> connectedEmitted_{false};
};
