#include "protocols/shadowsocks/shadowsocks_client_connection.h"

#include <boost/asio/post.hpp>

#include <QCoreApplication>
#include <QHostAddress>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "common/global/application_paths.h"
#include "helper/i_helper.h"
#include "logger/logger.h"
#include "protocols/xray/xray_client_connection.h"

namespace Connection {

using vpn::ConnectionState;
using vpn::protocols::ShadowSocksError;

namespace {
constexpr char kLocalAddress[] = "127.0.0.1";
constexpr int kStartTries = 3;
}  // namespace

ShadowSocksConnection::ShadowSocksConnection(QObject* parent, IHelper* helper)
    : VPNConnection(protocol::VpnProtocolType::Shadowsocks, helper, parent) {}

ShadowSocksConnection::~ShadowSocksConnection() {
    LOG->debug("Start Wait");
    stopAndWait();
    LOG->debug("Close Wait");
}

IHelper* ShadowSocksConnection::link() const {
    return helper_;
}

int ShadowSocksConnection::readyLimitMs() const {
#ifdef KESTRAVA_TEST_HOOKS
    if (const char* limit = std::getenv("KESTRAVA_TEST_SHADOWSOCKS_LIMIT_MS")) return std::atoi(limit);
#endif
    return kReadyLimitMs;
}

void ShadowSocksConnection::startConnectVPN(const VpnServerInformation& info) {
    LOG->debug("Starting Shadowsocks connection...");
    config_ = info.shadowsocksConfig;
    tunMode_ = info.tunMode;
}

void ShadowSocksConnection::runConnectVPN() {
    if (tunMode_)
        funcRunShadowSocks();
    else
        funcRunShadowSocksPremium();
}

QString ShadowSocksConnection::hostAddrStrFromCfg(const QString& config) {
    QString problem;
    const QString address = serverAddressOfProfile(config, problem);
    if (!problem.isEmpty()) LOG->warn("{}", problem.toStdString());
    return address;
}

IHelper::ExecuteError ShadowSocksConnection::runShadowSocks(const QString& config, const QString& remoteIp,
                                                            uint32_t& cmdId) {
    IHelper* helper = link();
    return helper ? helper->executeShadowSocks(config, remoteIp, cmdId) : IHelper::ExecuteError::Failed;
}

IHelper::ExecuteError ShadowSocksConnection::runShadowSocksWintunTunnel(uint32_t& cmdId) {
    IHelper* helper = link();
    return helper ? helper->executeShadowSocksWintunTunnel(cmdId) : IHelper::ExecuteError::Failed;
}

void ShadowSocksConnection::funcRunShadowSocksPremium() {}

void ShadowSocksConnection::funcConnectToShadowSocksPremium(const boost::system::error_code&) {}

void ShadowSocksConnection::funcRunShadowSocks() {
    LOG->debug("Run ShadowSocks in tun mode");
    const QHostAddress address(hostAddrStrFromCfg(config_));
    if (address.isNull()) {
        setCurrentStateAndEmitError(ConnectionState::Disconnected, cmdId_,
                                    ShadowSocksError::PARSER_CONFIG_SHADOWSOCKS_ERROR);
        return;
    }
    LOG->debug("ipRemote: {}", address.toString().toStdString());
    attemptTimer_.start();
    for (int attempt = 1;; ++attempt) {
        uint32_t id = 0;
        const IHelper::ExecuteError result = runShadowSocks(config_, address.toString(), id);
        if (result == IHelper::ExecuteError::Success) {
            cmdId_ = id;
            LOG->debug("ShadowSocks process started");
            break;
        }
        LOG->warn("Can't run ShadowSocks");
        if (result == IHelper::ExecuteError::Failed) {
            setCurrentStateAndEmitError(ConnectionState::Disconnected, cmdId_,
                                        ShadowSocksError::EXE_VERIFY_SHADOWSOCKS_ERROR);
            return;
        }
        if (attempt == kStartTries) {
            LOG->warn("Can't run ShadowSocks process");
            setCurrentStateAndEmitError(ConnectionState::Disconnected, cmdId_, ShadowSocksError::CANT_RUN_SHADOWSOCKS);
            return;
        }
        if (stop_) {
            setCurrentStateAndEmitDisconnected(ConnectionState::Disconnected);
            return;
        }
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    poll();
}

void ShadowSocksConnection::poll() {
    // Each step queues the next on this thread's loop; a stop ends the loop.
    boost::asio::post(ioContext_, [this] { funcConnectToShadowSocks(boost::system::error_code{}); });
}

void ShadowSocksConnection::funcConnectToShadowSocks(const boost::system::error_code& ec) {
    if (stop_) return;  // a stop ends the polls; the kill timer's kill ends the client
    LOG->debug("ec value: {}", ec.value());
    LOG->debug("ec message: {}", ec.message());
    if (attemptTimer_.elapsed() > readyLimitMs()) {
        LOG->warn("Can't connect to ShadowSocks socket during {} secs", kReadyLimitMs / 1000);
        setCurrentStateAndEmitError(ConnectionState::Disconnected, cmdId_, ShadowSocksError::NO_SHADOWSOCKS_SOCKET);
        return;
    }
    ServiceCommunication::CmdAnswer answer{};
    if (!helper_ || !helper_->getUnblockingCmdStatus(cmdId_, protocolType_, answer) || answer.executed != 1) {
        poll();
        return;
    }
    LOG->warn("Answer from ShadowSocks process, answer = {}", answer.log);
    const QString first =
        tunMode_ ? QString("shadowsocks tun device utun")
                 : QString("shadowsocks TCP tunnel listening on %1:%2").arg(kLocalAddress).arg(kTunnelPort);
    const QString second =
        tunMode_ ? QString("mode tcp_and_udp")
                 : QString("shadowsocks UDP tunnel listening on %1:%2").arg(kLocalAddress).arg(kTunnelPort);
    LOG->warn("{} {}", first.toStdString(), second.toStdString());
    QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
    const QString output = QString::fromStdString(answer.log);
    if (output.contains(first, Qt::CaseSensitive) || output.contains(second, Qt::CaseSensitive)) {
        uint32_t id = 0;
        if (runShadowSocksWintunTunnel(id) != IHelper::ExecuteError::Success) {
            setCurrentStateAndEmitError(ConnectionState::Disconnected, cmdId_,
                                        ShadowSocksError::PARSER_CONFIG_SHADOWSOCKS_ERROR);
            return;
        }
        tunnelCmdId_ = id;
        connected_ = true;
        setCurrentState(ConnectionState::Connected);
        emit connected(cmdId_, protocolType_);
        return;
    }
    LOG->debug("outputString: {}", answer.log);
    LOG->debug("XR Result: {} {}", output.contains("started"), false);
    poll();
}

void ShadowSocksConnection::funcDisconnectVPN() {
    LOG->warn("ShadowSocks process not finished after: {} ms", KILL_TIMEOUT);
    LOG->warn("Kill the ShadowSocks process");
    // The kill timer is the GUI thread's.
    QTimer::singleShot(0, this, [this] { killTimer_.stop(); });
    if (IHelper* helper = link()) {
        ServiceCommunication::CmdAnswer answer{};
        helper->executeTaskKill(protocolType_, cmdId_, QString(), global::ApplicationPaths::resourcesDir(), answer);
    }
    setCurrentStateAndEmitDisconnected(ConnectionState::Disconnected);
}

// On the GUI thread: the kill, which waits for the daemon, runs on a thread
// of its own, as the Xray connection's does.
void ShadowSocksConnection::onKillControllerTimer() {
    killTimer_.stop();
    setCurrentState(ConnectionState::Disconnecting);
    emit disconnecting(protocolType_);
    runOffThread([this] {
        wait();
        funcDisconnectVPN();
    });
}

}  // namespace Connection
