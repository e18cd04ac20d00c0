#pragma once

#include <QPointer>
#include <QRecursiveMutex>
#include <QString>
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/darwin/network_extension.h"
#include "protocols/vpn_connection.h"

namespace vpn::protocols {

enum class IKEv2Error : int32_t {
    ErrorKeyChain = 0,
    ErrorLoadFrom = 1,
    ErrorSaveFrom = 2,
    ErrorConnectManager = 3,
    IKEV_ERROR_TIMEOUT = 4,
    ADAPTER_ERROR = 5,
    AUTH_ERROR = 6,
    CRASH_IKEv2 = 7,
    CANT_RUN_IKEv2 = 8,
    EXE_VERIFY_IKEv2_ERROR = 9,
    NO_IKEv2_SOCKET = 10,
    IKEV_ERROR_VPN_TIMEOUT = 11,
    NO_ACTIVE_CONNECTION = 12,
    ENUM_FAILED = 13,
    STATUS_QUERY_FAILED = 14,
    DISCONNECT_FAILED = 15,
    IKEV_NO_ERROR = 16,
    IKEV_ERROR_USER_DISABLE_VPN = 17,
    IKEV_ERROR_NOT_INTERNET = 18,
    IKEV_ERROR_CONFIG = 19,
    IKEV_ERROR_TIMER_CONTROL_CONNECTION = 20,
    IKEV_FAILED_TO_CONNECT = 21,
    IKEV_NOT_FOUND_WIN = 22,
    IKEV_ERROR_NO_CONNECTION = 23,
    IKEV_FAILED_SET_ENTRY_WIN = 24,
    IKEV_FAILED_MODIFY_HOSTS_WIN = 25,
    IKEV_RAS_SET_ENTRY_PROPERTIES_WIN = 26,
    IKEV_RAS_DIAL_WIN = 27,
    IKEV_RAS_SET_ENTRY_DIAL_PARAMS_WIN = 28,
    IKEV_NETWORK_EXTENSION_NOT_FOUND_MAC = 29,
    IKEV_FAILED_SET_KEYCHAIN_MAC = 30,
    IKEV_FAILED_START_MAC = 31,
    IKEV_FAILED_LOAD_PREFERENCES_MAC = 32,
    IKEV_FAILED_SAVE_PREFERENCES_MAC = 33,
};

}  // namespace vpn::protocols

namespace Connection {

// IKEv2 on the system's own VPN service: the password goes into the
// keychain, the configuration "Kestrava IKEv2" into the system's VPN
// preferences, and the system's status notifications drive the states.
// No helper command belongs to it: its signals carry command id 0.
class IKEv2Connection_mac : public VPNConnection {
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
    static constexpr int MAX_WAIT_IKEv2_ON_START = 20;

    IKEv2Connection_mac(IHelper* helper, QObject* parent = nullptr);
    ~IKEv2Connection_mac() override;

    void startConnectVPN(const VpnServerInformation& info) override;
    void runConnectVPN() override;
    void funcDisconnectVPN() override;
    static bool setKeyChain(const QString& userName, const QString& password);

    void handleNotification(darwin::ne::VPNStatus status);
    void handleNotificationImpl(int status);

#ifdef KESTRAVA_TEST_HOOKS
    static void setStartTimeoutMs_test(int ms);
#endif

public slots:
    void onKillControllerTimer() override;

private:
    // What the start sequence waits for; the completions reach it only
    // while the connection lives (they hold it weakly).
    struct Chain {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
    };

    void chainLoaded(const std::optional<darwin::ne::Error>& error);
    void chainSaved(const std::optional<darwin::ne::Error>& error);
    void chainReloaded(const std::optional<darwin::ne::Error>& error);
    void chainResaved(const std::optional<darwin::ne::Error>& error);
    darwin::ne::Completion step(void (IKEv2Connection_mac::*next)(const std::optional<darwin::ne::Error>&));
    // True when the chain must end here: a failure or a stop.
    bool chainEnds(const std::optional<darwin::ne::Error>& error, const char* failureLog,
                   vpn::protocols::IKEv2Error value);
    void finishChain();
    void applyConfiguration();
    void startTunnel();

    void vpnStatusInvalid();
    void vpnStatusDisconnected();
    void vpnStatusConnecting();
    void vpnStatusConnected();
    void vpnStatusReasserting();
    void vpnStatusDisconnecting();
    void startConnectionTimeoutTimer();
    void stopConnectionTimeoutTimer();
    void onConnectionTimeout();
    void removeStatusObserver();
    static void disableConfiguration();
    bool stopRequested() const {
        return stop_.load();
    }

    QRecursiveMutex mutex_;
    std::atomic<darwin::ne::VPNConnection::ObserverToken> statusObserver_{0};
    std::atomic<bool> timedOut_{false};
    std::atomic<int32_t> lastStatus_{VPNStatusInvalid};
    QString ipAddress;
    QString userName;
    QString dnsHostName;
    QString password;
    std::shared_ptr<Chain> chain_;
    QPointer<QTimer> timeoutTimer_;
};

}  // namespace Connection
