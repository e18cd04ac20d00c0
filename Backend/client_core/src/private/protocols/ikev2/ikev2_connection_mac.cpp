#include "protocols/ikev2/ikev2_connection_mac.h"

#include <QByteArray>

#include <chrono>

#include "common/utils/enum_name.h"
#include "common/utils/utils_mac.h"
#include "logger/logger.h"
#include "utils/custom_mutex_locker.h"
#include "utils/keychain_utils.h"

namespace Connection {

using vpn::ConnectionState;
using vpn::protocols::IKEv2Error;
namespace ne = darwin::ne;

namespace {

// The one live IKEv2 connection, checked when a status arrives.
std::atomic<IKEv2Connection_mac*> g_this_{nullptr};
std::atomic<int> startTimeoutMs{IKEv2Connection_mac::MAX_WAIT_IKEv2_ON_START * 1000};

ne::VPNManager& manager() {
    return ne::VPNManager::sharedManager();
}

const char* statusName(int status) {
    switch (status) {
        case IKEv2Connection_mac::VPNStatusInvalid:
            return "VPNStatusInvalid";
        case IKEv2Connection_mac::VPNStatusDisconnected:
            return "VPNStatusDisconnected";
        case IKEv2Connection_mac::VPNStatusConnecting:
            return "VPNStatusConnecting";
        case IKEv2Connection_mac::VPNStatusConnected:
            return "VPNStatusConnected";
        case IKEv2Connection_mac::VPNStatusReasserting:
            return "VPNStatusReasserting";
        case IKEv2Connection_mac::VPNStatusDisconnecting:
            return "VPNStatusDisconnecting";
        default:
            return "";
    }
}

}  // namespace

IKEv2Connection_mac::IKEv2Connection_mac(IHelper* helper, QObject* parent)
    : VPNConnection(protocol::VpnProtocolType::IKEv2, helper, parent) {
    LOG->debug("macSecAccessIkev2: {}", macSecAccessIkev2);
    LOG->debug("macLocalizedDescriptionIkev2: {}", macLocalizedDescriptionIkev2);
    LOG->debug("macDescriptionPasswordIkev2: {}", macDescriptionPasswordIkev2);
    g_this_ = this;
}

IKEv2Connection_mac::~IKEv2Connection_mac() {
    LOG->debug("Start Wait");
    stop_.exchange(true);
    if (chain_) {
        std::lock_guard<std::mutex> lock(chain_->mutex);
        chain_->done.notify_all();
    }
    if (timeoutTimer_) timeoutTimer_->deleteLater();
    timeoutTimer_.clear();
    removeStatusObserver();
    stopAndWait();
    IKEv2Connection_mac* self = this;
    g_this_.compare_exchange_strong(self, nullptr);
    LOG->debug("Close Wait");
}

#ifdef KESTRAVA_TEST_HOOKS
void IKEv2Connection_mac::setStartTimeoutMs_test(int ms) {
    startTimeoutMs = ms > 0 ? ms : MAX_WAIT_IKEv2_ON_START * 1000;
}
#endif

void IKEv2Connection_mac::startConnectVPN(const VpnServerInformation& info) {
    LOG->debug("startConnectVPN");
    ipAddress = info.serverIp;
    userName = info.userName;
    dnsHostName = info.serverDnsName;
    password = info.password;
    LOG->debug("ipAddress:    {}", ipAddress.toStdString());
    LOG->debug("userName:     {}", userName.toStdString());
    LOG->debug("dnsHostName:  {}", dnsHostName.toStdString());
    // A fresh wait for this attempt; completions of an earlier one find theirs gone.
    chain_ = std::make_shared<Chain>();
}

void IKEv2Connection_mac::runConnectVPN() {
    LOG->debug("Create MutexLocker");
    CustomMutexLocker locker(&mutex_);
    std::shared_ptr<Chain> chain = chain_;
    if (!chain) return;

    setCurrentState(ConnectionState::Connecting);
    emit connecting(protocolType_);
    timedOut_ = false;
    lastStatus_ = VPNStatusInvalid;
    LOG->debug("userName: {}, dnsHostName: {}", userName.toStdString(), dnsHostName.toStdString());

    if (!setKeyChain(userName, password)) {
        emit error(0, protocolType_, IKEv2Error::ErrorKeyChain);
        return;
    }

    manager().loadFromPreferencesWithCompletionHandler(step(&IKEv2Connection_mac::chainLoaded));
    // The completions run on the main thread, which also deletes this
    // object: the wait ends on a stop as well.
    std::unique_lock<std::mutex> lock(chain->mutex);
    while (!chain->finished && !stopRequested()) chain->done.wait_for(lock, std::chrono::milliseconds(100));
}

ne::Completion IKEv2Connection_mac::step(void (IKEv2Connection_mac::*next)(const std::optional<ne::Error>&)) {
    std::weak_ptr<Chain> weak = chain_;
    return [this, weak, next](const std::optional<ne::Error>& error) {
        // Completions run on the main thread, where this object is deleted:
        // a gone chain means a gone (or restarted) connection.
        std::shared_ptr<Chain> chain = weak.lock();
        if (!chain || chain != chain_) return;
        (this->*next)(error);
    };
}

bool IKEv2Connection_mac::chainEnds(const std::optional<ne::Error>& error, const char* failureLog, IKEv2Error value) {
    if (error) {
        LOG->error("{} {}", failureLog, error->localizedDescription.toStdString());
        emit this->error(0, protocolType_, value);
        finishChain();
        return true;
    }
    if (stopRequested()) {
        // Stopped mid-chain: no tunnel is started, the attempt is over.
        LOG->debug("Stop requested, no tunnel started");
        finishChain();
        setCurrentStateAndEmitDisconnected(ConnectionState::Disconnected);
        return true;
    }
    return false;
}

void IKEv2Connection_mac::finishChain() {
    if (!chain_) return;
    std::lock_guard<std::mutex> lock(chain_->mutex);
    chain_->finished = true;
    chain_->done.notify_all();
}

void IKEv2Connection_mac::chainLoaded(const std::optional<ne::Error>& error) {
    if (chainEnds(error, "Load vpn preferences failed:", IKEv2Error::ErrorLoadFrom)) return;
    LOG->debug("loadFromPreferences ok");
    applyConfiguration();
    manager().saveToPreferencesWithCompletionHandler(step(&IKEv2Connection_mac::chainSaved));
}

void IKEv2Connection_mac::chainSaved(const std::optional<ne::Error>& error) {
    if (chainEnds(error, "First save vpn preferences failed:", IKEv2Error::ErrorSaveFrom)) return;
    manager().loadFromPreferencesWithCompletionHandler(step(&IKEv2Connection_mac::chainReloaded));
}

void IKEv2Connection_mac::chainReloaded(const std::optional<ne::Error>& error) {
    if (chainEnds(error, "Second load vpn preferences failed:", IKEv2Error::ErrorLoadFrom)) return;
    manager().saveToPreferencesWithCompletionHandler(step(&IKEv2Connection_mac::chainResaved));
}

void IKEv2Connection_mac::chainResaved(const std::optional<ne::Error>& error) {
    if (chainEnds(error, "Second Save vpn preferences failed:", IKEv2Error::ErrorSaveFrom)) return;
    startTunnel();
    finishChain();
}

void IKEv2Connection_mac::applyConfiguration() {
    ne::IKEv2Protocol p;
    p.username = userName;
    p.passwordReference = KeyChainUtils::searchKeychainCopyMatching(macLocalizedDescriptionIkev2);
    p.serverAddress = dnsHostName;
    p.remoteIdentifier = dnsHostName;
    p.useExtendedAuthentication = true;
    p.enablePFS = true;
    p.localIdentifier = userName;
    p.disconnectOnSleep = false;
    manager().setEnabled(true);
    manager().setProtocolConfiguration(p);
    manager().setOnDemandEnabled(false);
    manager().setLocalizedDescription(macLocalizedDescriptionIkev2);
    LOG->debug("{{Protocol: server {}, remote {}, local {}, user {}}}", p.serverAddress.toStdString(),
               p.remoteIdentifier.toStdString(), p.localIdentifier.toStdString(), p.username.toStdString());
}

void IKEv2Connection_mac::startTunnel() {
    ne::VPNConnection& connection = manager().connection();
    if (statusObserver_ == 0)
        statusObserver_ = connection.addStatusObserver([this](ne::VPNStatus status) { handleNotification(status); });
    LOG->debug("NEVPNConnection current status: {}", statusName(static_cast<int>(connection.status())));
    ne::Error error;
    if (!connection.startVPNTunnel(&error)) {
        LOG->error("Error starting ikev2 connection: {}", error.localizedDescription.toStdString());
        emit this->error(0, protocolType_, IKEv2Error::ErrorConnectManager);
        return;
    }
    LOG->debug("Starting tunnel");
    startConnectionTimeoutTimer();
}

bool IKEv2Connection_mac::setKeyChain(const QString& userName, const QString& password) {
    if (!MacUtils::isOsVersionIsCatalina_or_greater()) {
        LOG->warn("Can't set username/password in keychain (helper part)");
        return false;
    }
    KeyChainUtils::removeKeychainItem(macLocalizedDescriptionIkev2);
    const QByteArray user = userName.toUtf8();
    const QByteArray secret = password.toUtf8();
    if (!KeyChainUtils::createKeychainItem(user.constData(), secret.constData(), macLocalizedDescriptionIkev2,
                                           macLocalizedDescriptionIkev2, macDescriptionPasswordIkev2)) {
        LOG->warn("Can't set username/password in keychain (KeyChainUtils part)");
        return false;
    }
    return true;
}

void IKEv2Connection_mac::handleNotification(ne::VPNStatus status) {
    LOG->debug("Create MutexLocker");
    CustomMutexLocker locker(&mutex_);
    if (g_this_ == nullptr) LOG->fatal_("IKEv2: g_this_ = nullptr");
    handleNotificationImpl(static_cast<int>(status));
}

void IKEv2Connection_mac::handleNotificationImpl(int status) {
    CustomMutexLocker locker(&mutex_);
    LOG->debug("status:        {}", statusName(status));
    LOG->debug("currentState:  {}", enum_name::name(getCurrentState()));
    LOG->debug("lastStatus_:   {}", statusName(lastStatus_));
    switch (status) {
        case VPNStatusInvalid:
            stopConnectionTimeoutTimer();
            vpnStatusInvalid();
            disableConfiguration();
            break;
        case VPNStatusDisconnected:
            stopConnectionTimeoutTimer();
            vpnStatusDisconnected();
            disableConfiguration();
            break;
        case VPNStatusConnecting:
            vpnStatusConnecting();
            break;
        case VPNStatusConnected:
            stopConnectionTimeoutTimer();
            vpnStatusConnected();
            break;
        case VPNStatusReasserting:
            vpnStatusReasserting();
            break;
        case VPNStatusDisconnecting:
            stopConnectionTimeoutTimer();
            vpnStatusDisconnecting();
            break;
        default:
            LOG->fatal_("Connection status changed: " + std::to_string(status));
    }
}

void IKEv2Connection_mac::disableConfiguration() {
    manager().setEnabled(false);
    manager().saveToPreferencesWithCompletionHandler([](const std::optional<ne::Error>& error) {
        if (error)
            LOG->error("Error saving settings: {}", error->localizedDescription.toStdString());
        else
            LOG->info("Profile successfully disabled.");
    });
}

void IKEv2Connection_mac::vpnStatusInvalid() {
    LOG->warn("Connection status changed: NEVPNStatusInvalid");
    lastStatus_ = VPNStatusInvalid;
    stopConnectionTimeoutTimer();
    removeStatusObserver();
    setCurrentStateAndEmitError(ConnectionState::Invalid, 0, IKEv2Error::CRASH_IKEv2);
}

void IKEv2Connection_mac::vpnStatusConnecting() {
    LOG->debug("Connection status changed: NEVPNStatusConnecting");
}

void IKEv2Connection_mac::vpnStatusConnected() {
    LOG->debug("Connection status changed: NEVPNStatusConnected");
    lastStatus_ = VPNStatusConnected;
    if (stopRequested()) {
        LOG->warn("Ignore signal");
        return;
    }
    setCurrentState(ConnectionState::Connected);
    emit connected(0, protocolType_);
}

void IKEv2Connection_mac::vpnStatusReasserting() {
    lastStatus_ = VPNStatusReasserting;
    LOG->debug("Connection status changed: NEVPNStatusReasserting");
}

void IKEv2Connection_mac::vpnStatusDisconnecting() {
    LOG->debug("Connection status changed: NEVPNStatusDisconnecting");
    stopConnectionTimeoutTimer();
    const ConnectionState s = getCurrentState();
    const bool active = s == ConnectionState::Connecting || s == ConnectionState::Connected;
    if (timedOut_) {
        LOG->warn("Disconnecting due to connection timeout");
    } else if (stopRequested()) {
        lastStatus_ = VPNStatusDisconnecting;
        setCurrentState(ConnectionState::Disconnecting);
        emit disconnecting(protocolType_);
    } else if (s == ConnectionState::Connecting && lastStatus_ == VPNStatusInvalid) {
        LOG->error("Error, invalid config");
    } else if (active && lastStatus_ == VPNStatusConnected) {
        LOG->error("User disable VPN in settings");
    } else if (s == ConnectionState::Disconnected) {
        LOG->error("Error, no internet");
    } else {
        lastStatus_ = VPNStatusDisconnecting;
        setCurrentState(ConnectionState::Disconnecting);
        emit disconnecting(protocolType_);
    }
}

void IKEv2Connection_mac::vpnStatusDisconnected() {
    LOG->debug("Connection status changed: NEVPNStatusDisconnected");
    stopConnectionTimeoutTimer();
    removeStatusObserver();
    const ConnectionState s = getCurrentState();
    const bool active = s == ConnectionState::Connecting || s == ConnectionState::Connected;
    const bool stop = stopRequested();
    if (timedOut_) {
        LOG->error("IKEv2 connection failed: timeout expired");
        setCurrentStateAndEmitError(ConnectionState::Disconnected, 0, IKEv2Error::IKEV_ERROR_TIMEOUT);
        return;
    }
    const int32_t last = lastStatus_.exchange(VPNStatusDisconnected);
    if (!stop && s == ConnectionState::Connecting && last == VPNStatusInvalid) {
        LOG->error("Error, invalid config");
        setCurrentStateAndEmitError(ConnectionState::Disconnected, 0, IKEv2Error::IKEV_ERROR_CONFIG);
    } else if (!stop && active && last == VPNStatusConnected) {
        LOG->error("User disable VPN in settings");
        setCurrentStateAndEmitCrash(ConnectionState::Disconnected, 0, IKEv2Error::IKEV_ERROR_USER_DISABLE_VPN);
    } else if (!stop && active && last == VPNStatusReasserting) {
        LOG->error("Error, no internet");
        setCurrentStateAndEmitError(ConnectionState::Disconnected, 0, IKEv2Error::IKEV_ERROR_NOT_INTERNET);
    } else {
        setCurrentStateAndEmitDisconnected(ConnectionState::Disconnected);
    }
}

void IKEv2Connection_mac::startConnectionTimeoutTimer() {
    stopConnectionTimeoutTimer();
    LOG->debug("Start IKEv2 timeout timer: {} sec", MAX_WAIT_IKEv2_ON_START);
    // The timer is the GUI thread's, as this object is.
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    timer->setInterval(startTimeoutMs.load());
    connect(timer, &QTimer::timeout, this, &IKEv2Connection_mac::onConnectionTimeout);
    timeoutTimer_ = timer;
    timer->start();
}

void IKEv2Connection_mac::stopConnectionTimeoutTimer() {
    if (!timeoutTimer_) return;
    LOG->debug("Stop IKEv2 timeout timer");
    timeoutTimer_->stop();
}

void IKEv2Connection_mac::onConnectionTimeout() {
    LOG->error("IKEv2 connection timeout reached");
    if (timeoutTimer_) timeoutTimer_->deleteLater();
    timeoutTimer_.clear();
    if (getCurrentState() == ConnectionState::Connecting && !stopRequested()) {
        timedOut_ = true;
        funcDisconnectVPN();
    }
}

void IKEv2Connection_mac::removeStatusObserver() {
    const auto token = statusObserver_.exchange(0);
    if (token != 0) manager().connection().removeStatusObserver(token);
}

void IKEv2Connection_mac::funcDisconnectVPN() {
    ne::VPNConnection& connection = manager().connection();
    if (connection.status() == ne::VPNStatus::Disconnected) {
        removeStatusObserver();
        return;
    }
    connection.stopVPNTunnel();
}

void IKEv2Connection_mac::onKillControllerTimer() {
    // With the system already disconnected no status will come: the
    // disconnect completes here.
    const bool alreadyDown = manager().connection().status() == ne::VPNStatus::Disconnected;
    funcDisconnectVPN();
    killTimer_.stop();
    if (alreadyDown) setCurrentStateAndEmitDisconnected(ConnectionState::Disconnected);
}

}  // namespace Connection
