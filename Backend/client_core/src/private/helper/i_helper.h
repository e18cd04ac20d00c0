#pragma once

#include <QSet>
#include <QString>
#include <QStringList>
#include <QThread>

#include <cstdint>
#include <memory>
#include <string>

#include "common/global/shared_types.h"
#include "common/ipc/cmd_answer.h"
#include "common/ipc/helper_command.h"
#include "common/utils/network/network_utils.h"

// The client's one handle on the privileged helper daemon: the link's
// start and stop, its state, the daemon checks and the commands everyone
// needs. The thread is the link's worker, which reads the daemon's notices.
class IHelper : public QThread {
    Q_OBJECT
public:
    enum class ExecuteError : int32_t {
        Success = 0,
        Failed = 1,
    };

    explicit IHelper(QObject* parent = nullptr) : QThread(parent) {}
    ~IHelper() override = default;

    virtual bool startHelper() = 0;
    virtual void stopHelper() = 0;
    virtual vpn::HelperState currentState() const = 0;
    virtual bool installHelper() = 0;
    virtual bool uninstallHelper() = 0;
    virtual bool checkHelper() = 0;
    // startHelper in two halves, so that the GUI thread never waits on the
    // checks: checkBeforeStart runs on a worker thread (digests, process
    // list, launchd), startAfterCheck on this object's thread once they
    // passed. A helper that overrides neither starts as startHelper does.
    virtual bool checkBeforeStart() { return true; }
    virtual bool startAfterCheck() { return startHelper(); }
    virtual QString getHelperVersion() = 0;
    // The caller holds the link mutex.
    virtual bool runCommand(ServiceCommunication::HelperCommand command, const std::string& payload,
                            ServiceCommunication::CmdAnswer& answer) = 0;
    virtual void doDisconnectAndReconnect() = 0;
    virtual bool isHelperConnectedEmitted() = 0;
    virtual bool restarApplication(const QString& appName, const QString& pathApp) = 0;
    virtual bool applicationPath(const QString& pathApp) = 0;
    virtual bool getUnblockingCmdStatus(uint32_t cmdId, protocol::VpnProtocolType protocol,
                                        ServiceCommunication::CmdAnswer& answer) = 0;
    virtual void clearUnblockingCmd(uint32_t cmdId, protocol::VpnProtocolType protocol) = 0;
    virtual void suspendUnblockingCmd(uint32_t cmdId, protocol::VpnProtocolType protocol) = 0;
    virtual bool setSplitTunnelingSettings(bool isActive, bool isExclude, bool isAllowLanTraffic,
                                           const QStringList& files, const QStringList& ips,
                                           const QStringList& hosts) = 0;
    virtual bool sendConnectStatus(bool isConnected, bool flag2, bool flag3,
                                   const NetworkUtils::AdapterGatewayInfo& defaultAdapter,
                                   const NetworkUtils::AdapterGatewayInfo& vpnAdapter, const QString& remoteIp,
                                   const protocol::VpnProtocolType& protocol) = 0;
    virtual bool changeMtu(const QString& adapterName, int mtu) = 0;

    // The tool, firewall and interface commands of the connection engine and
    // the network environment. A link that cannot carry one answers as a
    // failed exchange does. When the daemon refuses a start and says why,
    // refusal (if given) gets its reason; it stays empty for any other failure.
    virtual ExecuteError executeOpenVPN(const QString& configuration, const QString& authUserPassPath,
                                        const QString& extraArgs, protocol::VpnProtocolType protocol, uint32_t& cmdId,
                                        QString* refusal = nullptr);
    virtual ExecuteError executeXray(const QString& configuration, const QString& remoteIp, uint32_t& cmdId,
                                     QString* refusal = nullptr);
    virtual ExecuteError executeXrayWintunTunnel(uint32_t& cmdId);
    virtual ExecuteError updateDnsXrayWintunTunnel(uint32_t cmdId, unsigned long value);
    virtual ExecuteError runXrayWintunTunnelRoutes(uint32_t cmdId);
    virtual ExecuteError executeShadowSocks(const QString& configuration, const QString& remoteIp, uint32_t& cmdId);
    virtual ExecuteError executeShadowSocksWintunTunnel(uint32_t& cmdId);
    virtual bool executeTaskKill(protocol::VpnProtocolType protocol, uint32_t cmdId, const QString& text1,
                                 const QString& text2, ServiceCommunication::CmdAnswer& answer);
    virtual bool ifConfig(ServiceCommunication::CmdAnswer& answer);
    virtual bool setDnsScriptEnabled(bool enabled);
    virtual bool checkFirewallState(const QString& tag);
    virtual bool clearFirewallRules(bool isKeepPfEnabled);
    virtual bool setFirewallRules(vpn::CmdIpVersion version, const QString& table, const QString& group,
                                  const QString& rules);
    virtual bool getFirewallRules(vpn::CmdIpVersion version, const QString& table, const QString& group,
                                  QString& rules);
    virtual bool setFirewallOnBoot(bool enabled, const QSet<QString>& ipTable);

signals:
    // Emitted on the link's worker thread; receivers connect queued.
    void initializeHelper(vpn::HelperState ret);
    void failedConnectToHelper();
    void crashConnectVPN(ServiceCommunication::CmdAnswer answer);
};

// The link to the installed daemon over its socket, the one the client runs.
std::shared_ptr<IHelper> makeDaemonLink(QObject* parent);
