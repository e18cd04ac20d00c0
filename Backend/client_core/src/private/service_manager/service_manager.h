#pragma once

#include <QList>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "connection_manager/connection_records.h"
#include "helper/i_helper.h"

class InitializeHelper;

namespace vpn {

class ConnectionManager;
class ISplitTunnelManager;
class NetworkMonitor;
class WorkLane;

enum class OpenVpnAllowed : int32_t {};

// Registers the engine's records for queued signals; safe to call again.
void registerEngineMetaTypes();

// The application's one door into the connection engine: owns the helper
// link, its start-up loop, the network monitor, the split-tunnel manager
// and the connection manager, and relays their signals. GUI thread only.
class ServiceManager : public QObject {
    Q_OBJECT
public:
    using HelperFactory = std::function<std::shared_ptr<IHelper>(QObject*)>;

    explicit ServiceManager(QObject* parent = nullptr);
    ~ServiceManager() override;

    void start();
    void stop();
    bool connectVPN(const VpnServerInformation& info, const std::vector<protocol::VpnProtocolType>& protocols);
    bool disconnectVPN();
    void waitDisconnecting();
    ConnectionState getConnectionState() const;
    bool initializeHelper();
    bool isHelperConnectedEmitted();
    // From the link's coming up until its reset of the daemon's state has
    // ended (initHelperFinished): connect requests wait for the end.
    bool isLinkSettling() const { return linkSettling_; }
    bool checkHelper();
    bool installHelper();
    bool uninstallHelper();
    void restartApplication();
    ISplitTunnelManager* splitTunnelManager() const;
    // Hands work on the split-tunnel manager to its own thread, where it runs
    // in the order handed over: its requests wait for the daemon's route runs
    // (one per listed address) and pfctl, which the GUI thread never does.
    void splitTunnelWork(std::function<void(ISplitTunnelManager&)> work);
    NetworkMonitor& networkMonitor() const;
    static std::shared_ptr<IHelper> createHelper(QObject* parent);
    bool turnOffInternet() { return false; }
    bool turnOnInternet() { return false; }
    bool haveDisabledNetDevicesByKillSwitch() { return false; }
    bool turnOnNetDevices() { return false; }
    void cleanupFinished();

    bool isKillswitchAllowed() const { return killswitchAllowed_; }
    void setIsKillswitchAllowed(bool v) { killswitchAllowed_ = v; }
    OpenVpnAllowed isOpenVpnAllowed() const { return openVpnAllowed_; }
    void setIsOpenVpnAllowed(OpenVpnAllowed v) { openVpnAllowed_ = v; }
    OpenVpnAllowed isOpenVpnXorAllowed() const { return openVpnXorAllowed_; }
    void setIsOpenVpnXorAllowed(OpenVpnAllowed v) { openVpnXorAllowed_ = v; }
    bool isL2tpAllowed() const { return l2tpAllowed_; }
    void setIsL2tpAllowed(bool v) { l2tpAllowed_ = v; }
    bool isPptpAllowed() const { return pptpAllowed_; }
    void setIsPptpAllowed(bool v) { pptpAllowed_ = v; }
    bool isIKEv2Allowed() const { return ikev2Allowed_; }
    void setIsIKEv2Allowed(bool v) { ikev2Allowed_ = v; }
    bool isShadowSocksAllowed() const { return shadowSocksAllowed_; }
    void setIsShadowSocksAllowed(bool v) { shadowSocksAllowed_ = v; }
    bool isXRayAllowed() const { return xrayAllowed_; }
    void setIsXRayAllowed(bool v) { xrayAllowed_ = v; }

#ifdef KESTRAVA_TEST_HOOKS
    // The link the next facade makes; the installed daemon's checks belong
    // to the installation, which a test stands in for.
    static void setHelperFactory_test(HelperFactory factory);
    ConnectionManager* connectionManager_test() const {
        return connectionManager_;
    }
    IHelper* helper_test() const {
        return helper_.get();
    }
#endif

public slots:
    void onNetworkStateChanged(vpn::NetworkState state);
    void onSplitTunnelError(protocol::VpnProtocolType protocolType, vpn::ErrorEnums error);
    void onInitHelperFinished(vpn::HelperState state);
    void onFailedConnectToHelper();
    void onConnectionConnecting(protocol::VpnProtocolType protocolType);
    void onConnectionConnected(ClientCommunication::ProtocolResult successfulProtocol,
                               QList<ClientCommunication::ProtocolResult> failedProtocols, bool isMultiProtocolMode);
    void onConnectionDisconnecting(protocol::VpnProtocolType protocolType);
    void onConnectionDisconnected(protocol::VpnProtocolType protocolType);
    void onConnectionReconnecting(protocol::VpnProtocolType protocolType);
    void onConnectionError(QList<ClientCommunication::ProtocolResult> errorProtocols, bool isMultiProtocolMode);
    void onConnectionCrash(protocol::VpnProtocolType protocolType, vpn::ErrorEnums error);
    void onServicesError(vpn::ServiceError error);

signals:
    void restartApplication_private();
    void finishedDisconnecting();
    void initHelperFinished(vpn::HelperState state);
    // The start-up loop's check of the installed helper, made off the GUI
    // thread; the first comes soon after start().
    void helperChecked(bool passed);
    void failedConnectToHelper();
    void connectionConnecting(protocol::VpnProtocolType protocolType);
    void connectionConnected(ClientCommunication::ProtocolResult successfulProtocol,
                             QList<ClientCommunication::ProtocolResult> failedProtocols, bool isMultiProtocolMode);
    void connectionDisconnected(protocol::VpnProtocolType protocolType);
    void connectionDisconnecting(protocol::VpnProtocolType protocolType);
    void connectionReconnecting(protocol::VpnProtocolType protocolType);
    void connectionErrorReceiveIp(protocol::VpnProtocolType protocolType, vpn::ErrorEnums error);
    void connectionError(QList<ClientCommunication::ProtocolResult> errorProtocols, bool isMultiProtocolMode);
    void splitTunnelError(protocol::VpnProtocolType protocolType, vpn::ErrorEnums error);
    void connectionCrash(protocol::VpnProtocolType protocolType, vpn::ErrorEnums error);
    // The system goes to sleep with the tunnel up (the daemon said so first).
    void connectionSleeping(protocol::VpnProtocolType protocolType);
    void servicesError(vpn::ServiceError error);
    void networkStateChanged(vpn::NetworkState state);

private:
    void startLinkReset();
    void linkResetEnded();

    std::shared_ptr<IHelper> helper_;
    std::shared_ptr<InitializeHelper> initializeHelper_;
    bool killswitchAllowed_ = true;
    OpenVpnAllowed openVpnAllowed_{};
    OpenVpnAllowed openVpnXorAllowed_{};
    bool l2tpAllowed_ = false;
    bool pptpAllowed_ = false;
    bool ikev2Allowed_ = false;
    bool shadowSocksAllowed_ = false;
    bool xrayAllowed_ = false;
    NetworkMonitor* networkMonitor_ = nullptr;
    ConnectionManager* connectionManager_ = nullptr;
    ISplitTunnelManager* splitTunnelManager_ = nullptr;
    // The split-tunnel manager's thread.
    std::unique_ptr<WorkLane> splitLane_;
    // The split-tunnel manager resets the daemon's state on its thread: a
    // score of round trips, pfctl among them. A link state reported
    // meanwhile is taken once it has ended.
    bool linkResetting_ = false;
    std::optional<HelperState> stateAfterReset_;
    bool linkSettling_ = false;
};

}  // namespace vpn
