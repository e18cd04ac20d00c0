#pragma once

#include <QObject>
#include <QPointer>
#include <QRecursiveMutex>
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "connection_manager/connection_records.h"
#include "platform/darwin/network_extension.h"

namespace Connection {

class ConnectionPlugin;

// Receives the selector-based status notification and forwards it.
class ConnectionWrapper {
public:
    explicit ConnectionWrapper(ConnectionPlugin* controller) : _controllerPlugins(controller) {}
    void vpnStatusDidChange(darwin::ne::TunnelProviderSession* connection);
    void vpnConfigurationDidChange(darwin::ne::TunnelProviderSession* connection);

private:
    ConnectionPlugin* _controllerPlugins;
};

// Drives one packet-tunnel extension through the application's saved
// tunnel-provider configuration (found again by the application group),
// follows its statuses, and writes a heartbeat for the extension while
// the tunnel is up. Lives on the main thread.
class ConnectionPlugin : public QObject {
    Q_OBJECT
public:
    enum VPNStatus : int32_t {
        VPNStatusInvalid = 0,
        VPNStatusDisconnected = 1,
        VPNStatusConnecting = 2,
        VPNStatusConnected = 3,
        VPNStatusReasserting = 4,
        VPNStatusDisconnecting = 5,
    };
    static constexpr int MAX_WAIT_VPN_ON_START = 20;
    static constexpr int kHeartbeatMs = 2000;
    static constexpr const char* kAppGroup = "K7ZQ2WXB5D.group.K7ZQ2WXB5D.Kestrava";

    explicit ConnectionPlugin(protocol::VpnProtocolType protocol);
    ~ConnectionPlugin() override;

    void setProviderProtocol(const darwin::ne::TunnelProviderProtocol& protocol);
    // Blocks the calling (connection) thread until the start chain ends or a stop.
    void connectPlugin(const QString& name);
    void disconnectPlugin();
    bool isDisconnected() const;
    static vpn::ConnectionState statusToState(int status);
    void vpnStatusDidChange(darwin::ne::TunnelProviderSession* connection);
    void handleNotification(darwin::ne::VPNStatus status);
    void handleNotificationImpl(int status);

#ifdef KESTRAVA_TEST_HOOKS
    static void setTimes_test(int startTimeoutMs, int heartbeatMs);
    vpn::ConnectionState state_test() const {
        return static_cast<vpn::ConnectionState>(currentState.load());
    }
#endif

public slots:
    void onStopThread();
    void updateHeartbeat();

signals:
    void pluginConnected();
    void pluginConnecting();
    void pluginDisconnecting();
    void pluginDisconnected();
    void pluginReconnecting();
    void pluginError(vpn::ErrorEnums error);

private:
    struct Chain {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
    };

    void chainLoadedAll(const std::vector<std::shared_ptr<darwin::ne::TunnelProviderManager>>& managers,
                        const std::optional<darwin::ne::Error>& error);
    void chainSaved(const std::optional<darwin::ne::Error>& error);
    void chainReloaded(const std::optional<darwin::ne::Error>& error);
    void finishChain();
    bool chainGone(const std::weak_ptr<Chain>& weak) const;
    void registerWrapper();
    void unregisterWrapper();
    void removeStatusObserver();
    void stopTunnelIfUp(const std::shared_ptr<darwin::ne::TunnelProviderManager>& manager);
    static void disablePersonalVpn();

    void vpnStatusInvalid();
    void vpnStatusDisconnected();
    void vpnStatusConnecting();
    void vpnStatusConnected();
    void vpnStatusReasserting();
    void vpnStatusDisconnecting();
    void startConnectionTimeoutTimer();
    void stopConnectionTimeoutTimer();
    void onConnectionTimeout();
    void stopHeartbeat();

    std::atomic<int32_t> lastStatus_{VPNStatusInvalid};
    darwin::ne::TunnelProviderSession::ObserverToken statusObserver_ = 0;
    std::shared_ptr<darwin::ne::TunnelProviderSession> observed_;
    std::unique_ptr<ConnectionWrapper> wrapper_;
    std::vector<std::pair<std::shared_ptr<darwin::ne::TunnelProviderSession>, uint64_t>> wrapperRegistrations_;
    QRecursiveMutex mutex_;
    std::atomic<int32_t> currentState{static_cast<int32_t>(vpn::ConnectionState::Invalid)};
    std::atomic<bool> stop_{false};
    std::atomic<bool> timedOut_{false};
    const protocol::VpnProtocolType protocol_;
    std::shared_ptr<darwin::ne::TunnelProviderManager> manager_;
    std::optional<darwin::ne::TunnelProviderProtocol> providerProtocol_;
    std::shared_ptr<Chain> chain_;
    QString name_;
    QPointer<QTimer> timeoutTimer_;
    QPointer<QTimer> heartbeatTimer_;
};

}  // namespace Connection
