#pragma once

#include <boost/asio/io_context.hpp>

#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "connection_manager/connection_records.h"
#include "helper/i_helper.h"

namespace Connection {

// One protocol connection attempt. The object lives on the GUI thread; its
// work runs on its own thread inside a Boost.Asio loop (not a Qt loop), and
// reaches the manager only through queued signals.
class VPNConnection : public QThread {
    Q_OBJECT
public:
    static constexpr int KILL_TIMEOUT = 1000;

    VPNConnection(protocol::VpnProtocolType protocol, IHelper* helper, QObject* parent = nullptr);
    ~VPNConnection() override;

    virtual void startConnect(const VpnServerInformation& info);
    virtual bool isDisconnected() const;
    virtual void startConnectVPN(const VpnServerInformation& info) = 0;
    virtual void runConnectVPN() = 0;
    virtual void funcDisconnectVPN() = 0;

    protocol::VpnProtocolType getConnectionType() const;
    vpn::ConnectionState getCurrentState() const;
    void setCurrentState(vpn::ConnectionState state);
    void setCurrentStateAndEmitError(vpn::ConnectionState state, uint32_t cmdId, const vpn::ErrorEnums& error);
    void setCurrentStateAndEmitCrash(vpn::ConnectionState state, uint32_t cmdId, const vpn::ErrorEnums& error);
    void setCurrentStateAndEmitDisconnected(vpn::ConnectionState state);

    void startDisconnect();

    // The daemon's command id of this attempt's tool process, 0 until known.
    uint32_t cmdId() const { return cmdId_.load(); }
    // Whether this attempt already reported its own error or crash: a
    // daemon notice of the same end that comes later is no crash.
    bool hasReportedEnd() const { return reportedEnd_.load(); }
    bool isKillTimerActive() const { return killTimer_.isActive(); }

    // For the manager's teardown of an ended attempt. On the GUI thread,
    // before the hand-over: no kill timer fires any more.
    void stopKillTimer() { killTimer_.stop(); }
    // From any thread but the connection's own: its loop ends, and with it
    // whatever it still waited on.
    void halt() { stopAndWait(); }

public slots:
    virtual void onKillControllerTimer() = 0;

signals:
    void connecting(protocol::VpnProtocolType protocol);
    void connected(uint32_t cmdId, protocol::VpnProtocolType protocol);
    void disconnecting(protocol::VpnProtocolType protocol);
    void disconnected(protocol::VpnProtocolType protocol);
    void reconnecting(protocol::VpnProtocolType protocol);
    void error(uint32_t cmdId, protocol::VpnProtocolType protocol, vpn::ErrorEnums error);
    void crash(uint32_t cmdId, protocol::VpnProtocolType protocol, vpn::ErrorEnums error);
    void stopThread();

protected:
    void run() override;

    // Ends the thread without waiting for anything outside this process:
    // stops the loop, shuts the sockets, then waits. Every owner's
    // destructor calls it before its own members go.
    void stopAndWait();
    // Runs work on a thread of its own, so the GUI thread never waits on it;
    // stopAndWait waits for it.
    void runOffThread(std::function<void()> work);
    // Shuts the protocol's sockets down from another thread; a protocol
    // without sockets of its own has nothing to shut.
    virtual void shutdownSockets();
    // Clears what one attempt left behind, before the next one starts.
    virtual void resetAttempt();

    std::atomic<int32_t> currentState_{static_cast<int32_t>(vpn::ConnectionState::Disconnected)};
    QTimer killTimer_;
    IHelper* helper_ = nullptr;
    std::atomic<bool> stop_{false};
    boost::asio::io_context ioContext_;
    bool connected_ = false;
    std::atomic<uint32_t> cmdId_{0};
    QElapsedTimer attemptTimer_;
    const protocol::VpnProtocolType protocolType_;
    std::atomic<bool> reportedEnd_{false};
    // startDisconnect was called: the stop is the user's, not an error's or crash's.
    std::atomic<bool> disconnectAsked_{false};
    std::thread offThread_;
};

}  // namespace Connection
