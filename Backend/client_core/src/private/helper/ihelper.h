#pragma once

#include <QString>
#include <QStringList>
#include <QThread>

#include <cstdint>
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

signals:
    // Emitted on the link's worker thread; receivers connect queued.
    void initializeHelper(vpn::HelperState ret);
    void failedConnectToHelper();
    void crashConnectVPN(ServiceCommunication::CmdAnswer answer);
};
