#pragma once

#include <QList>
#include <QObject>
#include <QPointer>

#include <deque>
#include <cstdint>
#include <functional>
#include <optional>
#include <variant>
#include <vector>

#include "common/ipc/cmd_answer.h"
#include "connection_manager/connection_records.h"
#include "helper/i_helper.h"
#include "protocols/vpn_connection.h"

class QThread;

namespace vpn {

// Turns one connection request (a server and an ordered protocol list)
// into at most one live protocol connection at a time, and reports the
// engine's state. Lives on the GUI thread.
class ConnectionManager : public QObject {
    Q_OBJECT
public:
    using ConnectionFactory = std::function<Connection::VPNConnection*(protocol::VpnProtocolType, IHelper*, QObject*)>;
    // How long a disconnect may stay open before it is torn down.
    static constexpr int kDisconnectBoundMs = 5000;
    // How long an established tunnel's end waits for the daemon's word on it
    // before it counts as a crash.
    static constexpr int kEndWordMs = 1500;

    explicit ConnectionManager(IHelper* helper, QObject* parent = nullptr);
    ~ConnectionManager() override;

    ConnectionState getConnectionState() const { return connectionState_; }
    bool initializeHelper();
    void stopped();
    void doConnect(const VpnServerInformation& info, const std::vector<protocol::VpnProtocolType>& protocols);
    void showConnectionState();
    void disconnectSignals();
    Connection::VPNConnection* connection() const { return vpnConnection_.data(); }
    // An ended attempt is still being taken down off the GUI thread.
    bool tearingDown() const { return !teardowns_.empty(); }

#ifdef KESTRAVA_TEST_HOOKS
    void setConnectionFactory_test(ConnectionFactory factory) {
        factory_ = std::move(factory);
    }
    void setDisconnectBoundMs_test(int ms) {
        disconnectBoundMs_ = ms;
    }
#endif

public slots:
    bool onConnectVPN(VpnServerInformation serverInformation, std::vector<protocol::VpnProtocolType> networkProtocols);
    bool onDisconnectVPN();
    void onRestartApplication();
    void onReconnectVPN(VpnServerInformation serverInformation,
                        std::vector<protocol::VpnProtocolType> networkProtocols);
    void onFailedConnectToHelper();
    void onInitializeHelper(vpn::HelperState state);
    void onCrashConnectVPN(ServiceCommunication::CmdAnswer answer);
    void onErrorReceiveIp(protocol::VpnProtocolType protocol, vpn::ErrorEnums error);
    void onConnecting(protocol::VpnProtocolType protocol);
    void onConnected(uint32_t cmdId, protocol::VpnProtocolType protocol);
    void onDisconnecting(protocol::VpnProtocolType protocol);
    void onDisconnected(protocol::VpnProtocolType protocol);
    void onReconnecting(protocol::VpnProtocolType protocol);
    void onError(uint32_t cmdId, protocol::VpnProtocolType protocol, vpn::ErrorEnums error);
    void onCrash(uint32_t cmdId, protocol::VpnProtocolType protocol, vpn::ErrorEnums error);
    void onConnectionCrash(uint32_t cmdId, protocol::VpnProtocolType protocol, vpn::ErrorEnums error);
    // The daemon's notice that the system goes to sleep and it ends every tool.
    void onSleepNotice();

signals:
    void initFinished(vpn::HelperState state);
    void failedConnectToHelper();
    void connectionConnecting(protocol::VpnProtocolType vpnProtocolType);
    void connectionConnected(ClientCommunication::ProtocolResult successfulProtocol,
                             QList<ClientCommunication::ProtocolResult> failedProtocols, bool isMultiProtocolMode);
    void connectionDisconnecting(protocol::VpnProtocolType vpnProtocolType);
    void connectionDisconnected(protocol::VpnProtocolType vpnProtocolType);
    void connectionReconnecting(protocol::VpnProtocolType vpnProtocolType);
    void connectionError(QList<ClientCommunication::ProtocolResult> errorProtocols, bool isMultiProtocolMode);
    void connectionCrash(protocol::VpnProtocolType vpnProtocolType, vpn::ErrorEnums error);
    // The system goes to sleep with this tunnel up: it ends with no failure
    // and is to come back after wake.
    void connectionSleeping(protocol::VpnProtocolType vpnProtocolType);

private:
    // The phase of the engine's one attempt; each holds only what it needs.
    // Nothing queued or running (an object that ended may await deletion).
    struct Idle {};
    // A start waits in the event loop; a disconnect before it runs cancels it.
    struct Queued {
        uint64_t request;
    };
    // A connection object runs, and every signal of it counts.
    struct Running {
        uint64_t attempt;
    };
    // The caller asked it to stop: only its disconnect reports count.
    struct Stopping {
        uint64_t attempt;
    };
    // It ended; its object awaits deletion, and how it ended decides which
    // late reports are still heard.
    struct Ended {
        bool requested;
        bool crashed;
    };
    using Attempt = std::variant<Idle, Queued, Running, Stopping, Ended>;

    // What one connection request carries from protocol to protocol.
    struct Request {
        VpnServerInformation server;
        std::vector<protocol::VpnProtocolType> remaining;
        QList<ClientCommunication::ProtocolResult> results;
        bool multiProtocol = false;
    };

    // The one place that changes the phase and the engine's state; leaving
    // an attempt's phase drops the receivers of its signals.
    void moveTo(ConnectionState state, Attempt next);
    void moveTo(ConnectionState state) {
        moveTo(state, phase_);
    }
    void moveTo(Attempt next) {
        moveTo(connectionState_, std::move(next));
    }
    static uint64_t liveAttempt(const Attempt& phase);
    // Whether a signal of this attempt is still heard now.
    bool hears(uint64_t attempt, bool endReport) const;
    bool stopRequested() const;
    bool crashHandled() const;
    Ended ended(bool crashed) const {
        return {stopRequested(), crashed || crashHandled()};
    }

    void defer(std::function<void()> step);
    // Queues the start of the request's next protocol; the engine counts as
    // connecting from here, and a disconnect before the start cancels it.
    void queueStart(const VpnServerInformation& info, std::vector<protocol::VpnProtocolType> protocols);
    void startQueued(uint64_t request, const VpnServerInformation& info,
                     const std::vector<protocol::VpnProtocolType>& protocols);
    void startAttempt(const VpnServerInformation& info, const std::vector<protocol::VpnProtocolType>& protocols);
    void deleteConnection();
    // Ends the attempt off the GUI thread: its loop stops, then the daemon
    // ends its tool (kill) and gives back what the start changed (clearId).
    // Both may wait for openvpn's down step and the daemon's clean-up. The
    // engine stays Disconnecting meanwhile; steps after it wait for its end.
    void tearDown(bool kill, uint32_t clearId, protocol::VpnProtocolType protocol);
    // The engine leaves Disconnecting for Disconnected, unless something new began meanwhile.
    void settleDisconnected();
    // Runs step from the event loop, after any teardown under way.
    void afterTeardown(std::function<void()> step);
    void wireAttempt(Connection::VPNConnection* connection);
    // Queued receivers of one attempt's signals; a signal of an earlier
    // attempt finds another number and is dropped.
    template <typename... Args>
    void wire(Connection::VPNConnection* connection, void (Connection::VPNConnection::*signal)(Args...),
              void (ConnectionManager::*slot)(Args...), bool keepOnUnwire);
    void disconnectBoundReached(uint64_t attempt);
    void releaseHeldEnd(uint64_t attempt);
    // Ends the attempt whose tools the daemon's sleep clean-up ends, as a stop.
    void endForSleep();
    void noteEnded(uint32_t cmdId);
    void sendApplicationPath();
    void applicationPathSent(bool sent);


    Request request_;
    IHelper* helper_ = nullptr;
    ConnectionState connectionState_ = ConnectionState::Disconnected;
    Attempt phase_ = Idle{};
    protocol::VpnProtocolType currentProtocol_ = protocol::VpnProtocolType::Undefined;
    QPointer<Connection::VPNConnection> vpnConnection_;

    ConnectionFactory factory_;
    // Receivers of the running attempt's signals: the first list is dropped
    // when it stops, the second when it ends.
    std::vector<QMetaObject::Connection> unwiredOnStop_;
    std::vector<QMetaObject::Connection> wiredToEnd_;
    int disconnectBoundMs_ = kDisconnectBoundMs;
    // Each start and each attempt takes a new number.
    uint64_t lastStart_ = 0;
    uint64_t lastAttempt_ = 0;
    // Command ids of attempts that already ended; their daemon notices are late.
    std::deque<uint32_t> endedCmdIds_;
    // An established tunnel's end that waits for the daemon's word on it.
    struct HeldEnd {
        uint64_t attempt;
        uint32_t cmdId;
        protocol::VpnProtocolType protocol;
        vpn::ErrorEnums error;
    };
    std::optional<HeldEnd> heldEnd_;
    // The attempt that was up when the daemon said the system goes to sleep.
    uint64_t sleepAttempt_ = 0;
    // The application path goes to the daemon off the GUI thread: the daemon
    // checks the program's signature before it answers.
    // Teardowns under way, each with the connection it ends.
    std::vector<std::pair<QThread*, Connection::VPNConnection*>> teardowns_;
    std::vector<std::function<void()>> afterTeardown_;
    QThread* pathSender_ = nullptr;
    bool pathAgain_ = false;
};

}  // namespace vpn
