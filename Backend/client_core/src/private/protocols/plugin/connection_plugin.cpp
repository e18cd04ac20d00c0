#include "protocols/plugin/connection_plugin.h"

#include <QDateTime>

#include <chrono>

#include "common/utils/enum_name.h"
#include "common/utils/utils_mac.h"
#include "logger/logger.h"
#include "common/platform/darwin/app_kit_version.h"
#include "platform/darwin/user_defaults.h"
#include "protocols/ikev2/ikev2_connection_mac.h"
#include "utils/custom_mutex_locker.h"

namespace Connection {

using vpn::ConnectionState;
using vpn::protocols::IKEv2Error;
using vpn::protocols::PluginsError;
namespace ne = darwin::ne;

namespace {

std::atomic<ConnectionPlugin*> g_this_{nullptr};
std::atomic<int> startTimeoutMs{ConnectionPlugin::MAX_WAIT_VPN_ON_START * 1000};
std::atomic<int> heartbeatMs{ConnectionPlugin::kHeartbeatMs};

const char* statusName(int status) {
    switch (status) {
        case ConnectionPlugin::VPNStatusInvalid:
            return "VPNStatusInvalid";
        case ConnectionPlugin::VPNStatusDisconnected:
            return "VPNStatusDisconnected";
        case ConnectionPlugin::VPNStatusConnecting:
            return "VPNStatusConnecting";
        case ConnectionPlugin::VPNStatusConnected:
            return "VPNStatusConnected";
        case ConnectionPlugin::VPNStatusReasserting:
            return "VPNStatusReasserting";
        case ConnectionPlugin::VPNStatusDisconnecting:
            return "VPNStatusDisconnecting";
        default:
            return "";
    }
}

bool isUp(ne::VPNStatus s) {
    return s == ne::VPNStatus::Connected || s == ne::VPNStatus::Connecting;
}

}  // namespace

void ConnectionWrapper::vpnStatusDidChange(ne::TunnelProviderSession* connection) {
    if (connection && _controllerPlugins) _controllerPlugins->vpnStatusDidChange(connection);
}

void ConnectionWrapper::vpnConfigurationDidChange(ne::TunnelProviderSession* connection) {
    if (_controllerPlugins) _controllerPlugins->vpnStatusDidChange(connection);
}

ConnectionPlugin::ConnectionPlugin(protocol::VpnProtocolType protocol)
    : QObject(nullptr), wrapper_(std::make_unique<ConnectionWrapper>(this)), protocol_(protocol) {
    g_this_ = this;
}

ConnectionPlugin::~ConnectionPlugin() {
    LOG->debug("Start Wait");
    stop_.exchange(true);
    finishChain();
    removeStatusObserver();
    stopHeartbeat();
    stopTunnelIfUp(manager_);
    if (timeoutTimer_) timeoutTimer_->deleteLater();
    manager_.reset();
    unregisterWrapper();
    ConnectionPlugin* self = this;
    g_this_.compare_exchange_strong(self, nullptr);
    LOG->debug("Close Wait");
}

#ifdef KESTRAVA_TEST_HOOKS
void ConnectionPlugin::setTimes_test(int startTimeout, int heartbeat) {
    startTimeoutMs = startTimeout > 0 ? startTimeout : MAX_WAIT_VPN_ON_START * 1000;
    heartbeatMs = heartbeat > 0 ? heartbeat : kHeartbeatMs;
}
#endif

void ConnectionPlugin::setProviderProtocol(const ne::TunnelProviderProtocol& protocol) {
    providerProtocol_ = protocol;
    LOG->debug("tunnelProtocol: {}", protocol.providerBundleIdentifier.toStdString());
    if (MacUtils::isOsVersionIsCatalina_or_greater()) {
        providerProtocol_->includeAllNetworks = false;
        providerProtocol_->excludeLocalNetworks = false;
    }
    // macOS 11 and later (AppKit 2022).
    if (darwin::appKitVersionNumber() >= 2022) providerProtocol_->enforceRoutes = false;
}

void ConnectionPlugin::connectPlugin(const QString& name) {
    LOG->debug("Create MutexLocker");
    CustomMutexLocker locker(&mutex_);
    auto chain = std::make_shared<Chain>();
    stop_ = false;
    timedOut_ = false;
    currentState = static_cast<int32_t>(ConnectionState::Connecting);
    emit pluginConnecting();
    lastStatus_ = VPNStatusInvalid;
    LOG->debug("ConnectionPlugin::connectPlugin");
    // The chain runs on the main thread, where its completions arrive.
    QMetaObject::invokeMethod(
        this,
        [this, chain, name] {
            chain_ = chain;
            name_ = name;
            std::weak_ptr<Chain> weak = chain;
            QPointer<ConnectionPlugin> self(this);
            ne::TunnelProviderManager::loadAllFromPreferencesWithCompletionHandler(
                [self, weak](const std::vector<std::shared_ptr<ne::TunnelProviderManager>>& managers,
                             const std::optional<ne::Error>& error) {
                    if (self && !self->chainGone(weak)) self->chainLoadedAll(managers, error);
                });
        },
        Qt::QueuedConnection);
    // The main thread also deletes drivers: the wait ends on a stop as well.
    std::unique_lock<std::mutex> lock(chain->mutex);
    while (!chain->finished && !stop_) chain->done.wait_for(lock, std::chrono::milliseconds(50));
}

bool ConnectionPlugin::chainGone(const std::weak_ptr<Chain>& weak) const {
    std::shared_ptr<Chain> chain = weak.lock();
    return !chain || chain != chain_;
}

void ConnectionPlugin::finishChain() {
    if (!chain_) return;
    std::lock_guard<std::mutex> lock(chain_->mutex);
    chain_->finished = true;
    chain_->done.notify_all();
}

void ConnectionPlugin::chainLoadedAll(const std::vector<std::shared_ptr<ne::TunnelProviderManager>>& managers,
                                      const std::optional<ne::Error>& error) {
    if (error) {
        LOG->error("Load all vpn preferences failed: {}", error->localizedDescription.toStdString());
        emit pluginError(PluginsError::ErrorLoadAllFrom);
        finishChain();
        return;
    }
    bool found = false;
    for (const auto& m : managers) {
        const auto protocol = m->protocolConfiguration();
        if (!protocol) continue;
        const QVariant group = protocol->providerConfiguration.value("appGroup");
        if (group.type() == QVariant::String && group.toString() == kAppGroup) {
            LOG->debug("Using existing tunnel '{}'", group.toString().toStdString());
            manager_ = m;
            stopTunnelIfUp(m);
            found = true;
            break;
        }
    }
    if (!found && !manager_) {
        LOG->debug("Creating new tunnel");
        manager_ = std::make_shared<ne::TunnelProviderManager>();
    }
    LOG->debug("Load vpn preferences 'ConnectManager'");
    registerWrapper();
    manager_->setLocalizedDescription(name_);
    if (providerProtocol_) manager_->setProtocolConfiguration(*providerProtocol_);
    manager_->setOnDemandEnabled(true);
    manager_->setEnabled(true);
    std::weak_ptr<Chain> weak = chain_;
    QPointer<ConnectionPlugin> self(this);
    manager_->saveToPreferencesWithCompletionHandler([self, weak](const std::optional<ne::Error>& e) {
        if (self && !self->chainGone(weak)) self->chainSaved(e);
    });
}

void ConnectionPlugin::chainSaved(const std::optional<ne::Error>& error) {
    if (error) {
        LOG->error("Saving preferences failed: {}", error->localizedDescription.toStdString());
        emit pluginError(PluginsError::ErrorSaveFrom);
        finishChain();
        return;
    }
    LOG->debug("Saving to preferences");
    std::weak_ptr<Chain> weak = chain_;
    QPointer<ConnectionPlugin> self(this);
    manager_->loadFromPreferencesWithCompletionHandler([self, weak](const std::optional<ne::Error>& e) {
        if (self && !self->chainGone(weak)) self->chainReloaded(e);
    });
}

void ConnectionPlugin::chainReloaded(const std::optional<ne::Error>& error) {
    if (error) {
        LOG->error("Load vpn preferences failed: {}", error->localizedDescription.toStdString());
        emit pluginError(PluginsError::ErrorLoadFrom);
        finishChain();
        return;
    }
    if (stop_) {
        // Stopped during the chain: no tunnel; the attempt ends disconnected.
        finishChain();
        currentState = static_cast<int32_t>(ConnectionState::Disconnected);
        emit pluginDisconnected();
        return;
    }
    removeStatusObserver();
    observed_ = manager_->connection();
    statusObserver_ = observed_->addStatusObserver([this](ne::VPNStatus s) { handleNotification(s); });
    ne::Error startError;
    if (observed_->startVPNTunnel(&startError)) {
        LOG->debug("Starting tunnel");
        startConnectionTimeoutTimer();
    } else {
        LOG->error("Starting tunnel failed: {}", startError.localizedDescription.toStdString());
        removeStatusObserver();
        emit pluginError(PluginsError::ErrorConnectManager);
    }
    finishChain();
}

void ConnectionPlugin::registerWrapper() {
    unregisterWrapper();
    auto session = manager_->connection();
    ConnectionWrapper* wrapper = wrapper_.get();
    const auto token = session->addSelectorObserver(
        [wrapper](ne::TunnelProviderSession* s) { wrapper->vpnStatusDidChange(s); });
    wrapperRegistrations_.emplace_back(session, token);
}

void ConnectionPlugin::unregisterWrapper() {
    for (auto& r : wrapperRegistrations_) r.first->removeSelectorObserver(r.second);
    wrapperRegistrations_.clear();
}

void ConnectionPlugin::removeStatusObserver() {
    if (observed_ && statusObserver_ != 0) observed_->removeStatusObserver(statusObserver_);
    statusObserver_ = 0;
}

void ConnectionPlugin::stopTunnelIfUp(const std::shared_ptr<ne::TunnelProviderManager>& manager) {
    if (!manager) return;
    auto session = manager->connection();
    if (session && isUp(session->status())) session->stopTunnel();
}

void ConnectionPlugin::disconnectPlugin() {
    stopHeartbeat();
    stopTunnelIfUp(manager_);
}

bool ConnectionPlugin::isDisconnected() const {
    return currentState.load() == static_cast<int32_t>(ConnectionState::Disconnected);
}

ConnectionState ConnectionPlugin::statusToState(int status) {
    switch (status) {
        case VPNStatusDisconnected:
            return ConnectionState::Disconnected;
        case VPNStatusConnecting:
            return ConnectionState::Connecting;
        case VPNStatusConnected:
            return ConnectionState::Connected;
        case VPNStatusReasserting:
            return ConnectionState::Connecting;
        case VPNStatusDisconnecting:
            return ConnectionState::Disconnecting;
        default:
            return ConnectionState::Invalid;
    }
}

void ConnectionPlugin::vpnStatusDidChange(ne::TunnelProviderSession* connection) {
    LOG->debug("Start vpnStatusDidChange");
    if (!connection) return;
    const int status = static_cast<int>(connection->status());
    LOG->debug("status: {}", static_cast<int>(statusToState(status)));
    if (status == VPNStatusInvalid) manager_.reset();
}

void ConnectionPlugin::handleNotification(ne::VPNStatus status) {
    LOG->debug("Create MutexLocker");
    CustomMutexLocker locker(&mutex_);
    if (g_this_ == nullptr) LOG->assert_(false, std::string(enum_name::name(protocol_)) + ": g_this_ = nullptr");
    handleNotificationImpl(static_cast<int>(status));
}

void ConnectionPlugin::handleNotificationImpl(int status) {
    CustomMutexLocker locker(&mutex_);
    LOG->debug("status:        {}", statusName(status));
    LOG->debug("currentState:  {}", enum_name::name(static_cast<ConnectionState>(currentState.load())));
    LOG->debug("lastStatus_:   {}", statusName(lastStatus_));
    switch (status) {
        case VPNStatusInvalid:
            stopConnectionTimeoutTimer();
            vpnStatusInvalid();
            disablePersonalVpn();
            break;
        case VPNStatusDisconnected:
            stopHeartbeat();
            stopConnectionTimeoutTimer();
            vpnStatusDisconnected();
            disablePersonalVpn();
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
            LOG->assert_(false, "Connection status changed: ");
    }
}

void ConnectionPlugin::disablePersonalVpn() {
    ne::VPNManager& shared = ne::VPNManager::sharedManager();
    shared.setEnabled(false);
    shared.saveToPreferencesWithCompletionHandler([](const std::optional<ne::Error>& error) {
        if (error)
            LOG->error("Error saving settings: {}", error->localizedDescription.toStdString());
        else
            LOG->info("Profile successfully disabled.");
    });
}

void ConnectionPlugin::vpnStatusInvalid() {
    lastStatus_ = VPNStatusInvalid;
    LOG->warn("Connection status changed: NEVPNStatusInvalid");
    removeStatusObserver();
    currentState = static_cast<int32_t>(ConnectionState::Invalid);
    emit pluginError(IKEv2Error::CRASH_IKEv2);
}

void ConnectionPlugin::vpnStatusConnecting() {
    LOG->debug("Connection status changed: NEVPNStatusConnecting");
}

void ConnectionPlugin::vpnStatusConnected() {
    lastStatus_ = VPNStatusConnected;
    if (stop_) {
        LOG->warn("Ignore signal");
        return;
    }
    LOG->debug("Connection status changed: NEVPNStatusConnected");
    currentState = static_cast<int32_t>(ConnectionState::Connected);
    emit pluginConnected();
    if (!heartbeatTimer_) {
        auto* timer = new QTimer(this);
        connect(timer, &QTimer::timeout, this, &ConnectionPlugin::updateHeartbeat);
        timer->start(heartbeatMs.load());
        heartbeatTimer_ = timer;
        LOG->debug("Heartbeat timer started");
    }
}

void ConnectionPlugin::vpnStatusReasserting() {
    lastStatus_ = VPNStatusReasserting;
    LOG->debug("Connection status changed: NEVPNStatusReasserting");
}

void ConnectionPlugin::vpnStatusDisconnecting() {
    LOG->debug("Connection status changed: NEVPNStatusDisconnecting");
    const auto s = static_cast<ConnectionState>(currentState.load());
    const bool active = s == ConnectionState::Connecting || s == ConnectionState::Connected;
    if (timedOut_) {
        LOG->warn("Disconnecting due to connection timeout");
    } else if (stop_) {
        lastStatus_ = VPNStatusDisconnecting;
        currentState = static_cast<int32_t>(ConnectionState::Disconnecting);
        emit pluginDisconnecting();
    } else if (s == ConnectionState::Connecting && lastStatus_ == VPNStatusInvalid) {
        LOG->error("Error, invalid config");
    } else if (active && lastStatus_ == VPNStatusConnected) {
        LOG->error("User disable VPN in settings");
    } else if (s == ConnectionState::Disconnected) {
        LOG->error("Error, no internet");
    } else {
        lastStatus_ = VPNStatusDisconnecting;
        currentState = static_cast<int32_t>(ConnectionState::Disconnecting);
        emit pluginDisconnecting();
    }
}

void ConnectionPlugin::vpnStatusDisconnected() {
    LOG->debug("Connection status changed: NEVPNStatusDisconnected");
    removeStatusObserver();
    const auto s = static_cast<ConnectionState>(currentState.load());
    const bool active = s == ConnectionState::Connecting || s == ConnectionState::Connected;
    const auto disconnected = static_cast<int32_t>(ConnectionState::Disconnected);
    if (timedOut_) {
        LOG->error("IKEv2 connection failed: timeout expired");
        currentState = disconnected;
        emit pluginError(PluginsError::ErrorTimeout);
    } else if (s == ConnectionState::Connecting && lastStatus_ == VPNStatusInvalid && !stop_) {
        lastStatus_ = VPNStatusDisconnected;
        LOG->error("Error, invalid config");
        currentState = disconnected;
        emit pluginError(IKEv2Error::IKEV_ERROR_CONFIG);
    } else if (active && lastStatus_ == VPNStatusConnected && !stop_) {
        lastStatus_ = VPNStatusDisconnected;
        LOG->error("User disable VPN in settings");
        currentState = disconnected;
        emit pluginError(IKEv2Error::IKEV_ERROR_USER_DISABLE_VPN);
    } else if (active && lastStatus_ == VPNStatusReasserting && !stop_) {
        lastStatus_ = VPNStatusDisconnected;
        LOG->error("Error, no internet");
        currentState = disconnected;
        emit pluginError(IKEv2Error::IKEV_ERROR_NOT_INTERNET);
    } else {
        lastStatus_ = VPNStatusDisconnected;
        currentState = disconnected;
        emit pluginDisconnected();
    }
}

void ConnectionPlugin::startConnectionTimeoutTimer() {
    stopConnectionTimeoutTimer();
    LOG->debug("Start IKEv2 timeout timer: {} sec", MAX_WAIT_VPN_ON_START);
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    timer->setInterval(startTimeoutMs.load());
    connect(timer, &QTimer::timeout, this, &ConnectionPlugin::onConnectionTimeout);
    if (timeoutTimer_) timeoutTimer_->deleteLater();
    timeoutTimer_ = timer;
    timer->start();
}

void ConnectionPlugin::stopConnectionTimeoutTimer() {
    if (!timeoutTimer_) return;
    LOG->debug("Stop IKEv2 timeout timer");
    timeoutTimer_->stop();
}

void ConnectionPlugin::onConnectionTimeout() {
    LOG->error("IKEv2 connection timeout reached");
    if (timeoutTimer_) timeoutTimer_->deleteLater();
    timeoutTimer_.clear();
    if (currentState.load() != static_cast<int32_t>(ConnectionState::Connecting) || stop_) return;
    timedOut_ = true;
    stopHeartbeat();
    stopTunnelIfUp(manager_);
}

void ConnectionPlugin::updateHeartbeat() {
    darwin::UserDefaults defaults(kAppGroup);
    defaults.setDate("lastPingDate", QDateTime::currentDateTimeUtc());
    defaults.synchronize();
    LOG->debug("Heartbeat ping written to App Group");
}

void ConnectionPlugin::stopHeartbeat() {
    if (!heartbeatTimer_) return;
    heartbeatTimer_->stop();
    heartbeatTimer_->deleteLater();
    heartbeatTimer_.clear();
    LOG->debug("Heartbeat timer stopped");
}

void ConnectionPlugin::onStopThread() {
    stop_.exchange(true);
    // A thread waiting for the chain stops waiting.
    if (chain_) {
        std::lock_guard<std::mutex> lock(chain_->mutex);
        chain_->done.notify_all();
    }
}

}  // namespace Connection
