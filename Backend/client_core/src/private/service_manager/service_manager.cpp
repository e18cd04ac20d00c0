#include "service_manager/service_manager.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaType>
#include <QThread>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>

#include "common/global/application_paths.h"
#include "connection_manager/connection_manager.h"
#include "helper/initialize_helper.h"
#include "logger/logger.h"
#include "network_monitor/network_monitor.h"
#include "split_tunneling/split_tunnel_manager_macos.h"
#include "utils/manager_utils.h"

Q_DECLARE_METATYPE(vpn::ConnectionState)
Q_DECLARE_METATYPE(vpn::NetworkState)

namespace vpn {

// Runs the work handed to it one piece at a time, in the order handed over,
// on a thread of its own; its end lets what was handed over run first.
class WorkLane {
public:
    explicit WorkLane(const QString& name) : thread_(QThread::create([this] { run(); })) {
        thread_->setObjectName(name);
        thread_->start();
    }
    ~WorkLane() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ending_ = true;
        }
        ready_.notify_one();
        thread_->wait();
    }
    void post(std::function<void()> work) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            queue_.push_back(std::move(work));
        }
        ready_.notify_one();
    }

private:
    void run() {
        for (;;) {
            std::function<void()> work;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                ready_.wait(lock, [this] { return ending_ || !queue_.empty(); });
                if (queue_.empty()) return;
                work = std::move(queue_.front());
                queue_.pop_front();
            }
            work();
        }
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> queue_;
    bool ending_ = false;
    std::unique_ptr<QThread> thread_;
};

namespace {
ServiceManager::HelperFactory& helperFactory() {
    static ServiceManager::HelperFactory factory;
    return factory;
}
}  // namespace

void registerEngineMetaTypes() {
    qRegisterMetaType<ConnectionState>("vpn::ConnectionState");
    qRegisterMetaType<protocol::VpnProtocolType>("protocol::VpnProtocolType");
    qRegisterMetaType<std::vector<protocol::VpnProtocolType>>("std::vector<protocol::VpnProtocolType>");
    qRegisterMetaType<VpnServerInformation>("VpnServerInformation");
    qRegisterMetaType<HelperState>("vpn::HelperState");
    qRegisterMetaType<ServiceError>("vpn::ServiceError");
    qRegisterMetaType<ServiceCommunication::CmdAnswer>("ServiceCommunication::CmdAnswer");
    qRegisterMetaType<ServiceError>("ServiceError");
    qRegisterMetaType<NetworkUtils::AdapterGatewayInfo>("NetworkUtils::AdapterGatewayInfo");
    qRegisterMetaType<ErrorEnums>("vpn::ErrorEnums");
    qRegisterMetaType<ErrorEnums>("ErrorEnums");
    qRegisterMetaType<uint32_t>("uint32_t");
    qRegisterMetaType<ClientCommunication::ProtocolResult>("ClientCommunication::ProtocolResult");
    qRegisterMetaType<QList<ClientCommunication::ProtocolResult>>("QList<ClientCommunication::ProtocolResult>");
    qRegisterMetaType<NetworkState>("vpn::NetworkState");
}

#ifdef KESTRAVA_TEST_HOOKS
void ServiceManager::setHelperFactory_test(HelperFactory factory) {
    helperFactory() = std::move(factory);
}
#endif

std::shared_ptr<IHelper> ServiceManager::createHelper(QObject* parent) {
    if (helperFactory()) return helperFactory()(parent);
    return makeDaemonLink(parent);
}

ServiceManager::ServiceManager(QObject* parent) : QObject(parent) {
    networkMonitor_ = new NetworkMonitor(this);
    global::ApplicationPaths::setPath(QCoreApplication::applicationDirPath());
    registerEngineMetaTypes();
    connect(networkMonitor_, &NetworkMonitor::networkStateChanged, this, &ServiceManager::onNetworkStateChanged);

    helper_ = createHelper(this);
    splitTunnelManager_ = new SplitTunnelManagerMacOS(helper_.get());
    connect(splitTunnelManager_, &ISplitTunnelManager::splitTunnelError, this, &ServiceManager::onSplitTunnelError);
    splitLane_ = std::make_unique<WorkLane>(QStringLiteral("split-tunnel"));
    connectionManager_ = new ConnectionManager(helper_.get());

    auto* m = connectionManager_;
    connect(helper_.get(), &IHelper::initializeHelper, m, &ConnectionManager::onInitializeHelper, Qt::QueuedConnection);
    connect(
        helper_.get(), &IHelper::initializeHelper, this,
        [this](HelperState state) {
            if (state == HelperState::Connected) linkSettling_ = true;
        },
        Qt::QueuedConnection);
    connect(helper_.get(), &IHelper::failedConnectToHelper, m, &ConnectionManager::onFailedConnectToHelper,
            Qt::QueuedConnection);
    connect(this, &ServiceManager::restartApplication_private, m, &ConnectionManager::onRestartApplication,
            Qt::QueuedConnection);
    connect(this, &ServiceManager::connectionErrorReceiveIp, m, &ConnectionManager::onErrorReceiveIp,
            Qt::QueuedConnection);
    connect(m, &ConnectionManager::initFinished, this, &ServiceManager::onInitHelperFinished, Qt::QueuedConnection);
    connect(m, &ConnectionManager::failedConnectToHelper, this, &ServiceManager::onFailedConnectToHelper,
            Qt::DirectConnection);
    connect(m, &ConnectionManager::connectionConnecting, this, &ServiceManager::onConnectionConnecting,
            Qt::DirectConnection);
    connect(m, &ConnectionManager::connectionConnected, this, &ServiceManager::onConnectionConnected,
            Qt::QueuedConnection);
    connect(m, &ConnectionManager::connectionDisconnecting, this, &ServiceManager::onConnectionDisconnecting,
            Qt::DirectConnection);
    connect(m, &ConnectionManager::connectionDisconnected, this, &ServiceManager::onConnectionDisconnected,
            Qt::QueuedConnection);
    connect(m, &ConnectionManager::connectionReconnecting, this, &ServiceManager::onConnectionReconnecting,
            Qt::DirectConnection);
    connect(m, &ConnectionManager::connectionError, this, &ServiceManager::onConnectionError, Qt::DirectConnection);
    connect(m, &ConnectionManager::connectionCrash, this, &ServiceManager::onConnectionCrash, Qt::DirectConnection);
    connect(m, &ConnectionManager::connectionSleeping, this, &ServiceManager::connectionSleeping, Qt::DirectConnection);

    initializeHelper_ = std::make_shared<InitializeHelper>(this, helper_.get());
    connect(initializeHelper_.get(), &InitializeHelper::helperChecked, this, &ServiceManager::helperChecked);
}

ServiceManager::~ServiceManager() {
    cleanupFinished();
}

void ServiceManager::start() {
    if (initializeHelper_) initializeHelper_->start();
}

void ServiceManager::stop() {
    cleanupFinished();
}

// The manager takes or refuses a request at once, so the answer here is
// the truth: a second request while one is queued or running is refused, and
// a disconnect right after a connect cancels it. The attempt itself starts
// from the event loop, with the request's own data.
bool ServiceManager::connectVPN(const VpnServerInformation& info,
                                const std::vector<protocol::VpnProtocolType>& protocols) {
    LOG->debug("Start connecting VPN...");
    if (!initializeHelper()) {
        emit servicesError(ServiceError::HelperLinkDown);
        return false;
    }
    if (linkSettling_) {
        // Its commands would mix with the reset's.
        LOG->warn("The link is still resetting the daemon's state: the request is refused");
        return false;
    }
    const ConnectionState state = getConnectionState();
    LOG->debug("ConnectionState: {}", enum_name::name(state));
    if (state != ConnectionState::Disconnected) {
        LOG->warn("A connection request is queued or running: this one is refused");
        return false;
    }
    if (!connectionManager_->onConnectVPN(info, protocols)) return false;
    splitTunnelWork([info](ISplitTunnelManager& manager) { manager.connect(info); });
    return true;
}

bool ServiceManager::disconnectVPN() {
    const ConnectionState state = getConnectionState();
    LOG->debug("Start disconnect VPN with ConnectionState: {}", enum_name::name(state));
    if (state != ConnectionState::Connecting && state != ConnectionState::Connected) return false;
    return connectionManager_->onDisconnectVPN();
}

void ServiceManager::waitDisconnecting() {
    const ConnectionState state = getConnectionState();
    LOG->debug("Start disconnect VPN with ConnectionState: {}", enum_name::name(state));
    if (state != ConnectionState::Disconnecting) return;
    QEventLoop loop;
    connect(this, &ServiceManager::finishedDisconnecting, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    // A lost link ends the disconnect without a report of its own.
    connect(this, &ServiceManager::initHelperFinished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    // An error's or a crash's end runs as Disconnecting too, and ends with its own report.
    connect(this, &ServiceManager::connectionError, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    connect(this, &ServiceManager::connectionCrash, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    loop.exec(QEventLoop::AllEvents);
}

ConnectionState ServiceManager::getConnectionState() const {
    const ConnectionState state = connectionManager_ ? connectionManager_->getConnectionState()
                                                     : ConnectionState::Invalid;
    LOG->debug("isConnectionState: {}", enum_name::name(state));
    return state;
}

bool ServiceManager::initializeHelper() {
    LOG->debug("Start service initialize...");
    return connectionManager_ && connectionManager_->initializeHelper();
}

bool ServiceManager::isHelperConnectedEmitted() {
    return connectionManager_ && connectionManager_->initializeHelper();
}

bool ServiceManager::checkHelper() {
    LOG->debug("Start checking service...");
    if (!helper_ || !helper_->checkHelper()) {
        LOG->warn("Service not working!");
        return false;
    }
    return true;
}

bool ServiceManager::installHelper() {
    LOG->debug("Start installing service...");
    return utils::ManagerUtils::installHelper();
}

bool ServiceManager::uninstallHelper() {
    LOG->debug("Start uninstalling service...");
    return utils::ManagerUtils::uninstallHelper(false);
}

void ServiceManager::restartApplication() {
    emit restartApplication_private();
}

ISplitTunnelManager* ServiceManager::splitTunnelManager() const {
    if (!connectionManager_ || !splitTunnelManager_ || !connectionManager_->initializeHelper()) return nullptr;
    return splitTunnelManager_;
}

NetworkMonitor& ServiceManager::networkMonitor() const {
    if (!networkMonitor_) {
        LOG->error("NetworkMonitor is null");
        throw std::runtime_error("NetworkMonitor is null");
    }
    return *networkMonitor_;
}

void ServiceManager::splitTunnelWork(std::function<void(ISplitTunnelManager&)> work) {
    if (!splitTunnelManager_ || !splitLane_) return;
    ISplitTunnelManager* manager = splitTunnelManager_;
    splitLane_->post([manager, work = std::move(work)] { work(*manager); });
}

void ServiceManager::cleanupFinished() {
    LOG->debug("Start tunnel & service cleanUp...");
    splitLane_.reset();  // the work handed over runs to its end first
    linkResetting_ = false;
    stateAfterReset_.reset();
    linkSettling_ = false;
    if (splitTunnelManager_) {
        splitTunnelManager_->stop();
        splitTunnelManager_->disable();
        delete splitTunnelManager_;
        splitTunnelManager_ = nullptr;
    }
    if (connectionManager_) {
        connectionManager_->stopped();
        delete connectionManager_;
        connectionManager_ = nullptr;
    }
    if (initializeHelper_) {
        initializeHelper_->stop();
        initializeHelper_.reset();
    }
    if (helper_) {
        helper_->stopHelper();
        helper_.reset();
    }
}

void ServiceManager::onNetworkStateChanged(NetworkState state) {
    switch (state) {
        case NetworkState::NoNetwork:
            LOG->warn("No network connection detected.");
            break;
        case NetworkState::NetworkNoInternet:
            LOG->warn("Network connection detected, but no internet access.");
            break;
        case NetworkState::NetworkWithInternet:
            LOG->info("Network connection with internet access detected.");
            break;
    }
    emit networkStateChanged(state);
}

void ServiceManager::onSplitTunnelError(protocol::VpnProtocolType protocolType, ErrorEnums error) {
    LOG->error("Start SplitTunnel slot. Error type: {}", error.valueName());
    emit splitTunnelError(protocolType, error);
}

void ServiceManager::onInitHelperFinished(HelperState state) {
    if (linkResetting_) {
        stateAfterReset_ = state;
        return;
    }
    switch (state) {
        case HelperState::Connected:
            if (splitTunnelManager_) {
                startLinkReset();
                return;
            }
            break;
        case HelperState::ReinstallService:
            LOG->warn("Reinstall helper");
            if (initializeHelper_) initializeHelper_->stop();
            splitTunnelWork([](ISplitTunnelManager& manager) { manager.reset(); });
            break;
        case HelperState::Init:
        case HelperState::FailedConnect:
        case HelperState::UserCanceled:
        case HelperState::InstallFailed:
            break;
        default:
            LOG->assert_(false, fmt::format("State: {}", static_cast<int32_t>(state)));
    }
    linkSettling_ = false;
    emit initHelperFinished(state);
}

void ServiceManager::startLinkReset() {
    linkSettling_ = true;
    linkResetting_ = true;
    splitTunnelWork([this](ISplitTunnelManager& manager) {
        manager.init();
        QMetaObject::invokeMethod(
            this, [this] { linkResetEnded(); }, Qt::QueuedConnection);
    });
}

void ServiceManager::linkResetEnded() {
    if (!linkResetting_) return;  // cleaned up meanwhile
    linkResetting_ = false;
    if (stateAfterReset_) {
        const HelperState next = *stateAfterReset_;
        stateAfterReset_.reset();
        onInitHelperFinished(next);
        return;
    }
    linkSettling_ = false;
    emit initHelperFinished(HelperState::Connected);
}

void ServiceManager::onFailedConnectToHelper() {
    if (initializeHelper_) initializeHelper_->start();
    emit failedConnectToHelper();
}

void ServiceManager::onConnectionConnecting(protocol::VpnProtocolType protocolType) {
    emit connectionConnecting(protocolType);
}

void ServiceManager::onConnectionConnected(ClientCommunication::ProtocolResult successfulProtocol,
                                           QList<ClientCommunication::ProtocolResult> failedProtocols,
                                           bool isMultiProtocolMode) {
    LOG->debug("Start ConnecntionConnected slot");
    const ConnectionState state = getConnectionState();
    LOG->debug("ConnectionState: {}", enum_name::name(state));
    if (state != ConnectionState::Connected) return;
    const uint32_t cmdId = successfulProtocol.cmdId;
    splitTunnelWork([cmdId](ISplitTunnelManager& manager) { manager.setLastCmdId(cmdId); });
    emit connectionConnected(successfulProtocol, failedProtocols, isMultiProtocolMode);
}

void ServiceManager::onConnectionDisconnecting(protocol::VpnProtocolType protocolType) {
    LOG->debug("Start ConnecntionDisconnecting slot");
    emit connectionDisconnecting(protocolType);
}

void ServiceManager::onConnectionDisconnected(protocol::VpnProtocolType protocolType) {
    LOG->debug("Start ConnecntionDisconnected slot");
    emit connectionDisconnected(protocolType);
    emit finishedDisconnecting();
}

void ServiceManager::onConnectionReconnecting(protocol::VpnProtocolType protocolType) {
    LOG->debug("Start ConnecntionReconnecting slot");
    emit connectionReconnecting(protocolType);
}

void ServiceManager::onConnectionError(QList<ClientCommunication::ProtocolResult> errorProtocols,
                                       bool isMultiProtocolMode) {
    LOG->error("Start ConnectionError slot.");
    for (const auto& result : errorProtocols) LOG->error("Error type: {}", result.error.typeName());
    emit connectionError(errorProtocols, isMultiProtocolMode);
}

void ServiceManager::onConnectionCrash(protocol::VpnProtocolType protocolType, ErrorEnums error) {
    LOG->error("Start ConnectionCrash slot. Error type: {}", error.typeName());
    emit connectionCrash(protocolType, error);
}

void ServiceManager::onServicesError(ServiceError error) {
    emit servicesError(error);
}

}  // namespace vpn
