#include "vpn_manager.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include "server_api.h"
#include "service_manager/service_manager.h"

namespace vpn {

VpnManager::VpnManager(ServiceManager& serviceManager, IServerApi& api, ISettings& settings)
    : api_(&api), platform_(injector_.platform()), settings_(&settings), serviceManager_(serviceManager) {
    if (auto* sender = dynamic_cast<ServerApi*>(api_)) {
        connect(sender, &ServerApi::ipRefreshed, this, &VpnManager::onIpRefreshed);
        connect(sender, &ServerApi::tokenRefreshed, this, &VpnManager::onTokenRefreshed, Qt::DirectConnection);
    }
}

IServerApi& VpnManager::getAPIService() {
    return *api_;
}

ISettings& VpnManager::settings() {
    return *settings_;
}

IPlatform* VpnManager::platform() {
    return platform_;
}

bool VpnManager::isLastConnected() const {
    return lastConnected_;
}

void VpnManager::setLastConnected(bool on) {
    lastConnected_ = on;
}

bool VpnManager::isProgramTermination() const {
    return programTermination_;
}

void VpnManager::turnOnIsProgramTermination() {
    programTermination_ = true;
}

bool VpnManager::isConnected() {
    return serviceManager_.getConnectionState() == ConnectionState::Connected;
}

bool VpnManager::connectVPN(const VpnServerInformation& server, protocol::VpnProtocolType protocol) {
    return serviceManager_.connectVPN(server, std::vector<protocol::VpnProtocolType>{protocol});
}

void VpnManager::disconnectVPN() {
    serviceManager_.disconnectVPN();
    serviceManager_.waitDisconnecting();
}

bool VpnManager::waitForInternetStarted(int seconds) const {
    return api_->waitForInternetStarted(seconds);
}

bool VpnManager::receiveIp(int timeoutMs) {
    ipResult_ = api_->receiveIp();
    QElapsedTimer sinceStart;
    sinceStart.start();
    while (ipResult_.status != 0) {
        if (ServerApi::isAbandoned()) return false;
        const qint64 left = timeoutMs - sinceStart.elapsed();
        if (left <= 0) return false;
        // Wait for the next try with the event loop running, not by spinning.
        QEventLoop pause;
        QTimer::singleShot(static_cast<int>(qMin<qint64>(left, 1000)), &pause, &QEventLoop::quit);
        pause.exec();
        if (sinceStart.elapsed() >= timeoutMs) return false;
        ipResult_ = api_->receiveIp();
    }
    updateUnsecuredInfo(ipResult_);
    return true;
}

void VpnManager::updateUnsecuredInfo(const IpGettingResult& result) {
    if (result.status != 0 || result.hasIp) return;
    unsecuredIpResult_ = ipResult_;
    const QString code = ipResult_.countryCode.toLower();
    settings_->setIsSpecLocation(code == QLatin1String("ru") || code == QLatin1String("ua"));
    settings_->setIsSpecLocationProto(code == QLatin1String("ru"));
}

bool VpnManager::isSpecLocation() {
    return settings_->isSpecLocation();
}

bool VpnManager::isSpecLocationProto() const {
    qDebug() << "Not realised. FIX IT";
    return false;
}

void VpnManager::onIpRefreshed(IpGettingResult result) {
    ipResult_ = result;
    updateUnsecuredInfo(ipResult_);
    emit ipRefreshed();
}

void VpnManager::onTokenRefreshed(QString token) {
    settings_->setToken(token);
}

}  // namespace vpn
