#include "protocols/vpn_connection.h"

#include <boost/asio/post.hpp>

#include <exception>
#include <string>

#include "logger/logger.h"

namespace Connection {

VPNConnection::VPNConnection(protocol::VpnProtocolType protocol, IHelper* helper, QObject* parent)
    : QThread(parent), helper_(helper), protocolType_(protocol) {
    LOG->assert_(helper_ != nullptr, "helper_ == nullptr");
    killTimer_.setSingleShot(false);
    connect(&killTimer_, &QTimer::timeout, this, &VPNConnection::onKillControllerTimer);
}

VPNConnection::~VPNConnection() {
    stopAndWait();
}

void VPNConnection::stopAndWait() {
    stop_.exchange(true);
    ioContext_.stop();
    shutdownSockets();
    wait();
    if (offThread_.joinable()) offThread_.join();
}

void VPNConnection::runOffThread(std::function<void()> work) {
    if (offThread_.joinable()) offThread_.join();
    offThread_ = std::thread(std::move(work));
}

void VPNConnection::shutdownSockets() {}

void VPNConnection::resetAttempt() {
    connected_ = false;
    cmdId_ = 0;
    reportedEnd_ = false;
    disconnectAsked_ = false;
}

void VPNConnection::startConnect(const VpnServerInformation& info) {
    LOG->debug("startConnect");
    stop_.exchange(true);
    wait();
    stop_.exchange(false);
    startConnectVPN(info);
    resetAttempt();
    start(QThread::LowPriority);
}

bool VPNConnection::isDisconnected() const {
    LOG->debug("Checking if connection is disconnected");
    const bool disconnected = getCurrentState() == vpn::ConnectionState::Disconnected;
    LOG->debug("Current state is: {}", disconnected ? "Disconnected" : "Not Disconnected");
    return disconnected;
}

protocol::VpnProtocolType VPNConnection::getConnectionType() const {
    LOG->debug("getConnectionType() called, returning {}", enum_name::name(protocolType_));
    return protocolType_;
}

vpn::ConnectionState VPNConnection::getCurrentState() const {
    const auto state = static_cast<vpn::ConnectionState>(currentState_.load());
    LOG->debug("currentState_: {}", enum_name::name(state));
    return state;
}

void VPNConnection::setCurrentState(vpn::ConnectionState state) {
    currentState_ = static_cast<int32_t>(state);
}

void VPNConnection::setCurrentStateAndEmitError(vpn::ConnectionState state, uint32_t cmdId,
                                                const vpn::ErrorEnums& error) {
    setCurrentState(state);
    reportedEnd_ = true;  // before the signal: a daemon notice may overtake it
    emit this->error(cmdId, protocolType_, error);
}

void VPNConnection::setCurrentStateAndEmitCrash(vpn::ConnectionState state, uint32_t cmdId,
                                                const vpn::ErrorEnums& error) {
    setCurrentState(state);
    reportedEnd_ = true;
    emit crash(cmdId, protocolType_, error);
}

void VPNConnection::setCurrentStateAndEmitDisconnected(vpn::ConnectionState state) {
    if (getCurrentState() == vpn::ConnectionState::Disconnected) return;
    // The timer belongs to the GUI thread: the stop runs there, whoever calls.
    QTimer::singleShot(0, this, [this] { killTimer_.stop(); });
    setCurrentState(state);
    emit disconnected(protocolType_);
}

void VPNConnection::startDisconnect() {
    if (isDisconnected()) {
        emit disconnected(protocolType_);
        return;
    }
    if (killTimer_.isActive()) return;
    killTimer_.start(KILL_TIMEOUT);
    disconnectAsked_ = true;
    stop_.exchange(true);
    emit stopThread();
}

void VPNConnection::run() {
    LOG->debug("Connection thread started");
    LOG->debug("Posting run function to io_service");
    try {
        ioContext_.restart();
        boost::asio::post(ioContext_, [this] { runConnectVPN(); });
        ioContext_.run();
    } catch (const std::exception& e) {
        LOG->error("Exception in io_service.run(): {}", e.what());
        setCurrentStateAndEmitError(vpn::ConnectionState::Disconnected, cmdId_,
                                    vpn::protocols::ThreadError::ErrorCreateThread);
    } catch (...) {
        LOG->error("Unknown exception in io_service.run()");
        setCurrentStateAndEmitError(vpn::ConnectionState::Disconnected, cmdId_,
                                    vpn::protocols::ThreadError::ErrorJoinThread);
    }
}

}  // namespace Connection
