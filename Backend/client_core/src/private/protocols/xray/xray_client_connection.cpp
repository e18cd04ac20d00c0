#include "protocols/xray/xray_client_connection.h"

#include <boost/asio/post.hpp>

#include <QAbstractSocket>
#include <QHostInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdlib>

#include "common/global/application_paths.h"
#include "common/platform/mac_platform.h"
#include "helper/exec_names.h"
#include "logger/logger.h"

namespace Connection {

using utils_test::MacPlatform;
using vpn::ConnectionState;
using vpn::protocols::XrayError;

XrayConnection* g_xray_this_ = nullptr;

XrayConnection::XrayConnection(IHelper* helper, QObject* parent)
    : VPNConnection(protocol::VpnProtocolType::XRay, helper, parent) {
    LOG->assert_(g_xray_this_ == nullptr, "g_xray_this_ != nullptr");
    g_xray_this_ = this;
}

XrayConnection::~XrayConnection() {
    LOG->debug("Start Wait");
    stopAndWait();
    LOG->debug("Close Wait");
    if (g_xray_this_ == this) g_xray_this_ = nullptr;
}

int XrayConnection::stageLimitMs([[maybe_unused]] const char* testVariable) const {
#ifdef KESTRAVA_TEST_HOOKS
    if (const char* limit = std::getenv(testVariable)) return std::atoi(limit);
#endif
    return kStageLimitMs;
}

void XrayConnection::startConnectVPN(const VpnServerInformation& info) {
    LOG->debug("Start connect to XRay");
    config_ = info.xrayConfig;
}

QString serverAddressOfProfile(const QString& config, QString& problem) {
    problem.clear();
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(config.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError || doc.isNull()) {
        problem = "Failed to parse JSON configuration. Invalid JSON format.";
        return {};
    }
    const QJsonValue outbounds = doc.object().value("outbounds");
    if (!outbounds.isArray()) {
        problem = "Missing or invalid 'outbounds' array in JSON configuration.";
        return {};
    }
    if (outbounds.toArray().isEmpty()) {
        problem = "'outbounds' array is empty.";
        return {};
    }
    const QJsonValue settings = outbounds.toArray().at(0).toObject().value("settings");
    if (!settings.isObject()) {
        problem = "Missing or invalid 'settings' object in the first 'outbounds' element.";
        return {};
    }
    const QJsonObject s = settings.toObject();
    QJsonArray servers;
    if (s.value("servers").isArray()) {
        servers = s.value("servers").toArray();
    } else if (s.value("vnext").isArray()) {
        servers = s.value("vnext").toArray();
    } else {
        problem = "'settings' object must contain either 'servers' or 'vnext' array.";
        return {};
    }
    if (servers.isEmpty()) {
        problem = "'servers' or 'vnext' array is empty.";
        return {};
    }
    const QJsonValue address = servers.at(0).toObject().value("address");
    if (!address.isString()) {
        problem = "Missing or invalid 'address' field in the first server object.";
        return {};
    }
    if (address.toString().isEmpty()) {
        problem = "'address' field in the first server object is empty.";
        return {};
    }
    return address.toString();
}

QString XrayConnection::hostAddrStrFromCfg(const QString& config) {
    QString problem;
    const QString address = serverAddressOfProfile(config, problem);
    if (problem == "'outbounds' array is empty.")
        LOG->warn("{}", problem.toStdString());
    else if (!problem.isEmpty())
        LOG->error("{}", problem.toStdString());
    return address;
}

QString XrayConnection::resolveHostToIp(const QString& host) {
    const QHostAddress literal(host);
    if (!literal.isNull()) return literal.toString();
    const QHostInfo info = QHostInfo::fromName(host);
    if (info.error() != QHostInfo::NoError) {
        qWarning() << "Ошибка разрешения хоста:" << info.errorString();
        return host;
    }
    const QList<QHostAddress> addresses = info.addresses();
    for (const QHostAddress& a : addresses)
        if (a.protocol() == QAbstractSocket::IPv4Protocol) return a.toString();
    return addresses.isEmpty() ? host : addresses.first().toString();
}

void XrayConnection::fail(const vpn::ErrorEnums& error) {
    setCurrentStateAndEmitError(ConnectionState::Disconnected, cmdId_, error);
}

void XrayConnection::next(void (XrayConnection::*poll)(const boost::system::error_code&)) {
    // Each poll queues the next on this thread's loop: back to back, and a
    // stop (which stops the loop) ends them.
    boost::asio::post(ioContext_, [this, poll] { (this->*poll)(boost::system::error_code{}); });
}

void XrayConnection::runConnectVPN() {
    setCurrentState(ConnectionState::Connecting);
    emit connecting(protocolType_);
    const QString host = hostAddrStrFromCfg(config_);
    LOG->debug("ipOrHost: {}", host.toStdString());
    const QString resolved = resolveHostToIp(host);
    LOG->debug("resolvedIp: {}", resolved.toStdString());
    const QHostAddress address(resolved);
    if (address.isNull()) {
        LOG->error("Get IP XRay");
        fail(XrayError::PARSER_CONFIG_XRAY_ERROR);
        return;
    }
    const QString remote = address.toString();
    LOG->debug("ipRemote: {}", remote.toStdString());
    attemptTimer_.start();
    uint32_t id = 0;
    QString refusal;
    if (runXray(config_, remote, id, &refusal) != IHelper::ExecuteError::Success) {
        LOG->warn("Can't run XRay");
        if (refusal.isEmpty()) {
            fail(XrayError::EXE_VERIFY_XRAY_ERROR);
        } else {
            LOG->warn("The helper refused to start XRay: {}", refusal.toStdString());
            fail({XrayError::HELPER_REFUSED_START, refusal.toStdString()});
        }
        return;
    }
    cmdId_ = id;
    LOG->info("XRay process runned");
    next(&XrayConnection::funcConnectToXray);
}

void XrayConnection::funcConnectToXray(const boost::system::error_code&) {
    if (stop_) {
        funcDisconnectVPN();
        return;
    }
    if (attemptTimer_.elapsed() > stageLimitMs("KESTRAVA_TEST_XRAY_LIMIT_MS")) {
        LOG->error("Can't connect to XRay socket during {} secs", kStageLimitMs / 1000);
        fail(XrayError::ERROR_TIMEOUT_XRAY);
        return;
    }
    ServiceCommunication::CmdAnswer answer{};
    if (helper_->getUnblockingCmdStatus(cmdId_, protocolType_, answer) && answer.executed == 1) {
        LOG->warn("XRay process finished before connected to XRay socket");
        LOG->warn("Answer from XRay process, answer = {}", answer.log);
        if (QString::fromStdString(answer.log).contains("started", Qt::CaseSensitive)) {
            next(&XrayConnection::funcRunWintunTunnel);
            return;
        }
        LOG->debug("outputString: {}", answer.log);
    }
    next(&XrayConnection::funcConnectToXray);
}

void XrayConnection::funcRunWintunTunnel(const boost::system::error_code&) {
    if (stop_) {
        funcDisconnectVPN();
        return;
    }
    tunnelTimer_.start();
    uint32_t id = 0;
    if (runWintunTunnel(id) != IHelper::ExecuteError::Success) {
        LOG->warn("Can't run WinTun");
        fail(XrayError::EXE_VERIFY_WINTUN_ERROR);
        return;
    }
    tunnelCmdId_ = id;
    LOG->info("WintunTunnel process runned: {}", 0);
    next(&XrayConnection::funcConnectWintunTunnel);
}

void XrayConnection::funcConnectWintunTunnel(const boost::system::error_code&) {
    if (stop_) {
        funcDisconnectVPN();
        return;
    }
    if (tunnelTimer_.elapsed() > stageLimitMs("KESTRAVA_TEST_BRIDGE_LIMIT_MS")) {
        LOG->error("Can't connect to XRay socket during {} secs", kStageLimitMs / 1000);
        fail(XrayError::ERROR_TIMEOUT_WINTUN);
        return;
    }
    ServiceCommunication::CmdAnswer answer{};
    if (helper_->getUnblockingCmdStatus(tunnelCmdId_, protocolType_, answer) && answer.executed == 1) {
        const QString t2sWorking = QString("tun://%1 <-> socks5://%2:%3").arg(WT_NAME_TUN, kSocksHost).arg(kSocksPort);
        LOG->debug("t2sWorking: {}", t2sWorking.toStdString());
        if (QString::fromStdString(answer.log).contains(t2sWorking, Qt::CaseSensitive)) {
            LOG->debug("outputString: {}", answer.log);
            const AdapterInfo info = getAdapterInfo();
            if (!info.addresses.isEmpty() && info.index != 0 &&
                info.addresses.first().protocol() == QAbstractSocket::IPv4Protocol &&
                updateDnsXrayWintunTunnel(tunnelCmdId_, info.index) == IHelper::ExecuteError::Success) {
                connected_ = true;
                setCurrentState(ConnectionState::Connected);
                emit connected(cmdId_, protocolType_);
                return;
            }
        }
    }
    next(&XrayConnection::funcConnectWintunTunnel);
}

XrayConnection::AdapterInfo XrayConnection::getAdapterInfo(const QString&, unsigned long) {
    AdapterInfo info;
    LOG->debug("ifConfig: {} ipAddress: {} {}", WT_DESTINATION, "pointToPoint:", WT_DESTINATION);
    ServiceCommunication::CmdAnswer answer{};
    if (!helper_ || !helper_->ifConfig(answer)) return info;
    if (answer.succeeded) {
        const auto code = MacPlatform::ifConfigFindCode(QString::fromStdString(answer.log));
        if (code != MacPlatform::Success) {
            LOG->critical("Critical: {}, {}", static_cast<int>(code), answer.log);
            return info;
        }
        const MacPlatform::NetStat route = MacPlatform::findRoute(WT_DESTINATION);
        LOG->debug("resultFindRoute.destination: {}", route.outDestination.toStdString());
        LOG->debug("resultFindRoute.interfaceName: {}", route.outInterfaceName.toStdString());
        LOG->debug("WT_DESTINATION: {}", WT_DESTINATION);
        LOG->debug("WT_NAME_TUN: {}", WT_NAME_TUN);
        if (route.outDestination == WT_DESTINATION && route.outGatewayIp == WT_DESTINATION &&
            route.outInterfaceName == WT_NAME_TUN) {
            info.addresses.append(QHostAddress(WT_DESTINATION));
            info.interfaceName = route.outInterfaceName;
            info.index = 1;
        }
    }
    if (info.index == 0) LOG->debug("Не отработала команда MacPlatform::findRoute");
    return info;
}

void XrayConnection::funcDisconnectVPN() {
    LOG->debug("XRay process not finished after {} ms", KILL_TIMEOUT);
    LOG->debug("kill the XRay process");
    if (IHelper* helper = helper_) {
        ServiceCommunication::CmdAnswer answer{};
        helper->executeTaskKill(protocolType_, cmdId_, exec::nameXray, global::ApplicationPaths::resourcesDir(),
                                answer);
    }
}

// On the GUI thread. The kill waits for xray's end and the daemon's
// give-back, so it goes on a thread of its own; that thread first lets the
// attempt's thread end (a stop ends its polls at the next one).
void XrayConnection::onKillControllerTimer() {
    killTimer_.stop();
    setCurrentState(ConnectionState::Disconnecting);
    emit disconnecting(protocolType_);
    runOffThread([this] {
        wait();
        funcDisconnectVPN();
        setCurrentStateAndEmitDisconnected(ConnectionState::Disconnected);
    });
}

IHelper::ExecuteError XrayConnection::runXray(const QString& config, const QString& remoteIp, uint32_t& cmdId,
                                              QString* refusal) {
    return helper_ ? helper_->executeXray(config, remoteIp, cmdId, refusal) : IHelper::ExecuteError::Failed;
}

IHelper::ExecuteError XrayConnection::runWintunTunnel(uint32_t& cmdId) {
    return helper_ ? helper_->executeXrayWintunTunnel(cmdId) : IHelper::ExecuteError::Failed;
}

IHelper::ExecuteError XrayConnection::updateDnsXrayWintunTunnel(uint32_t cmdId, unsigned long value) {
    return helper_ ? helper_->updateDnsXrayWintunTunnel(cmdId, value) : IHelper::ExecuteError::Failed;
}

IHelper::ExecuteError XrayConnection::runWintunTunnelRoutes(uint32_t cmdId) {
    return helper_ ? helper_->runXrayWintunTunnelRoutes(cmdId) : IHelper::ExecuteError::Failed;
}

}  // namespace Connection
