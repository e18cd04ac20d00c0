#include "connection_manager/connection_manager.h"

#include <QCoreApplication>

#include <algorithm>
#include <utility>
#include <QMetaObject>
#include <QThread>
#include <QTimer>

#include "common/global/application_paths.h"
#include "connection_manager/connection_factory.h"
#include "logger/logger.h"

namespace vpn {

using Connection::VPNConnection;
using P = protocol::VpnProtocolType;

namespace {
bool isActive(ConnectionState state) {
    return state == ConnectionState::Connecting || state == ConnectionState::Connected;
}
}  // namespace

ConnectionManager::ConnectionManager(IHelper* helper, QObject* parent)
    : QObject(parent), helper_(helper), factory_(&Connection::makeConnection) {
    // Heard whatever runs: the notice comes in order with the tools' end notices.
    if (helper_)
        connect(
            helper_, &IHelper::crashConnectVPN, this,
            [this](ServiceCommunication::CmdAnswer answer) {
                if (answer.exitCode == ExitCode::SystemSleep) onSleepNotice();
            },
            Qt::QueuedConnection);
}

ConnectionManager::~ConnectionManager() {
    stopped();
    for (auto& [thread, connection] : teardowns_) {
        thread->wait();
        delete thread;
        delete connection;
    }
    teardowns_.clear();
    // The sender reads helper_ and posts to this object: it ends first.
    if (pathSender_) {
        pathSender_->wait();
        delete pathSender_;
    }
}

uint64_t ConnectionManager::liveAttempt(const Attempt& phase) {
    if (const auto* r = std::get_if<Running>(&phase)) return r->attempt;
    if (const auto* s = std::get_if<Stopping>(&phase)) return s->attempt;
    return 0;
}

void ConnectionManager::moveTo(ConnectionState state, Attempt next) {
    const uint64_t live = liveAttempt(next);
    if (live != liveAttempt(phase_) || !std::holds_alternative<Running>(next)) disconnectSignals();
    if (live != liveAttempt(phase_)) {
        for (auto& c : wiredToEnd_) QObject::disconnect(c);
        wiredToEnd_.clear();
    }
    if (heldEnd_ && heldEnd_->attempt != live) heldEnd_.reset();
    phase_ = std::move(next);
    connectionState_ = state;
}

bool ConnectionManager::hears(uint64_t attempt, bool endReport) const {
    if (const auto* r = std::get_if<Running>(&phase_)) return r->attempt == attempt;
    if (const auto* s = std::get_if<Stopping>(&phase_)) return endReport && s->attempt == attempt;
    return false;
}

bool ConnectionManager::stopRequested() const {
    if (std::holds_alternative<Stopping>(phase_)) return true;
    const auto* e = std::get_if<Ended>(&phase_);
    return e && e->requested;
}

bool ConnectionManager::crashHandled() const {
    const auto* e = std::get_if<Ended>(&phase_);
    return e && e->crashed;
}

void ConnectionManager::defer(std::function<void()> step) {
    QMetaObject::invokeMethod(this, std::move(step), Qt::QueuedConnection);
}

void ConnectionManager::deleteConnection() {
    if (!vpnConnection_) return;
    // Whatever the old object still had queued is now stale.
    if (!std::holds_alternative<Queued>(phase_)) moveTo(Idle{});
    delete vpnConnection_.data();
    vpnConnection_.clear();
}

void ConnectionManager::tearDown(bool kill, uint32_t clearId, P protocol) {
    VPNConnection* c = vpnConnection_.data();
    vpnConnection_.clear();
    if (c) c->stopKillTimer();
    IHelper* helper = helper_;
    QThread* thread = QThread::create([c, helper, kill, clearId, protocol] {
        if (c) {
            c->halt();
            if (kill) c->funcDisconnectVPN();
        }
        if (helper) helper->clearUnblockingCmd(clearId, protocol);
    });
    teardowns_.emplace_back(thread, c);
    connect(thread, &QThread::finished, this, [this, thread] {
        const auto it = std::find_if(teardowns_.begin(), teardowns_.end(),
                                     [thread](const auto& t) { return t.first == thread; });
        if (it == teardowns_.end()) return;
        VPNConnection* c = it->second;
        teardowns_.erase(it);
        thread->wait();
        delete thread;
        delete c;
        if (!teardowns_.empty()) return;
        for (auto& step : std::exchange(afterTeardown_, {})) defer(std::move(step));
    });
    thread->start();
}

void ConnectionManager::afterTeardown(std::function<void()> step) {
    if (teardowns_.empty())
        defer(std::move(step));
    else
        afterTeardown_.push_back(std::move(step));
}

void ConnectionManager::settleDisconnected() {
    if (connectionState_ == ConnectionState::Disconnecting) moveTo(ConnectionState::Disconnected);
}

template <typename... Args>
void ConnectionManager::wire(VPNConnection* connection, void (VPNConnection::*signal)(Args...),
                             void (ConnectionManager::*slot)(Args...), bool keepOnUnwire) {
    const uint64_t attempt = lastAttempt_;
    auto c = connect(
        connection, signal, this,
        [this, attempt, slot, keepOnUnwire](Args... args) {
            // Queued before the attempt was unwired or ended: stale.
            if (!hears(attempt, keepOnUnwire)) {
                LOG->debug("Signal of an ended attempt dropped");
                return;
            }
            (this->*slot)(args...);
        },
        Qt::QueuedConnection);
    (keepOnUnwire ? wiredToEnd_ : unwiredOnStop_).push_back(c);
}

void ConnectionManager::wireAttempt(VPNConnection* c) {
    wire(c, &VPNConnection::connecting, &ConnectionManager::onConnecting, false);
    wire(c, &VPNConnection::connected, &ConnectionManager::onConnected, false);
    wire(c, &VPNConnection::disconnecting, &ConnectionManager::onDisconnecting, true);
    wire(c, &VPNConnection::disconnected, &ConnectionManager::onDisconnected, true);
    wire(c, &VPNConnection::reconnecting, &ConnectionManager::onReconnecting, false);
    wire(c, &VPNConnection::error, &ConnectionManager::onError, false);
    wire(c, &VPNConnection::crash, &ConnectionManager::onConnectionCrash, false);
    if (helper_) {
        const uint64_t attempt = lastAttempt_;
        unwiredOnStop_.push_back(connect(
            helper_, &IHelper::crashConnectVPN, this,
            [this, attempt](ServiceCommunication::CmdAnswer answer) {
                if (hears(attempt, false)) onCrashConnectVPN(answer);
            },
            Qt::QueuedConnection));
    }
}

void ConnectionManager::noteEnded(uint32_t cmdId) {
    if (cmdId == 0) return;
    endedCmdIds_.push_back(cmdId);
    if (endedCmdIds_.size() > 32) endedCmdIds_.pop_front();
}

void ConnectionManager::disconnectSignals() {
    for (auto& c : unwiredOnStop_) QObject::disconnect(c);
    unwiredOnStop_.clear();
}

bool ConnectionManager::initializeHelper() {
    LOG->debug("Starting initialize helper...");
    return helper_ && helper_->isHelperConnectedEmitted();
}

void ConnectionManager::stopped() {
    if (std::holds_alternative<Queued>(phase_)) moveTo(ConnectionState::Disconnected, Idle{});
    if (!vpnConnection_) return;
    // The kill waits for the tool's end and the daemon's give-back: it runs
    // on a teardown thread, which the destructor waits for.
    const uint32_t cmdId = vpnConnection_->cmdId();
    noteEnded(cmdId);
    moveTo(Idle{});
    tearDown(true, cmdId, currentProtocol_);
}

bool ConnectionManager::onConnectVPN(VpnServerInformation serverInformation, std::vector<P> networkProtocols) {
    // One request at a time: a request while another is queued or running is
    // refused, so nothing starts that its caller was told had not.
    if (isActive(connectionState_) || connectionState_ == ConnectionState::Disconnecting) {
        LOG->warn("connectionState_ not disconnecet, state: {}", enum_name::name(connectionState_));
        return false;
    }
    if (vpnConnection_) {
        LOG->warn("vpnConnection_ not null");
        return false;
    }
    if (networkProtocols.empty()) {
        LOG->warn("A connection request without protocols is refused");
        return false;
    }
    request_.multiProtocol = networkProtocols.size() > 1;
    request_.server = serverInformation;
    request_.results.clear();
    request_.remaining = networkProtocols;
    queueStart(serverInformation, std::move(networkProtocols));
    return true;
}

void ConnectionManager::queueStart(const VpnServerInformation& info, std::vector<P> protocols) {
    const uint64_t request = ++lastStart_;
    moveTo(ConnectionState::Connecting, Queued{request});
    currentProtocol_ = protocols.empty() ? P::Undefined : protocols.front();
    // The request's own data travels with its start: nothing later can change it.
    // The last attempt's teardown ends first.
    afterTeardown([this, request, info, protocols = std::move(protocols)] { startQueued(request, info, protocols); });
}

void ConnectionManager::startQueued(uint64_t request, const VpnServerInformation& info,
                                    const std::vector<P>& protocols) {
    const auto* queued = std::get_if<Queued>(&phase_);
    if (!queued || queued->request != request) {
        LOG->debug("A cancelled start dropped");
        return;
    }
    moveTo(Idle{});
    startAttempt(info, protocols);
}

void ConnectionManager::doConnect(const VpnServerInformation& info, const std::vector<P>& protocols) {
    if (connectionState_ != ConnectionState::Disconnected) {
        LOG->warn("Unable to connect!");
        showConnectionState();
        return;
    }
    startAttempt(info, protocols);
}

void ConnectionManager::startAttempt(const VpnServerInformation& info, const std::vector<P>& protocols) {
    if (protocols.empty()) {
        LOG->debug("networkProtocols null");
        moveTo(ConnectionState::Disconnected);
        return;
    }
    request_.remaining = protocols;
    const P protocol = request_.remaining.front();
    request_.remaining.erase(request_.remaining.begin());

    VPNConnection* connection = factory_ ? factory_(protocol, helper_, this) : nullptr;
    if (!connection) {
        if (protocol == P::Wireguard) {
            LOG->assert_(false, "Protocol Wireguard disabled");
        } else if (protocol == P::Shadowsocks) {
            LOG->assert_(false, "Protocol Shadowsocks disabled");
        } else {
            LOG->assert_(false, "Protocol Undefined");
        }
        request_.results.append({0, protocol, protocols::Protocol::ErrorProtocol});
        if (!request_.remaining.empty()) {
            LOG->info("Retrying connection with next protocol, remaining: {}", request_.remaining.size());
            queueStart(info, request_.remaining);
        } else {
            moveTo(ConnectionState::Disconnected);
            defer([this, results = request_.results, multi = request_.multiProtocol] {
                emit connectionError(results, multi);
            });
        }
        return;
    }
    vpnConnection_ = connection;
    moveTo(ConnectionState::Connecting, Running{++lastAttempt_});
    currentProtocol_ = protocol;
    wireAttempt(connection);
    connection->startConnect(info);
}

void ConnectionManager::showConnectionState() {
    switch (connectionState_) {
        case ConnectionState::Invalid:
            LOG->error("ConnectionState: 'Invalid' - The connection state is invalid.");
            break;
        case ConnectionState::Connecting:
            LOG->info("ConnectionState: 'Connecting' - Connection is currently in progress.");
            break;
        case ConnectionState::Connected:
            LOG->info("ConnectionState: 'Connected' - There is currently an active connection.");
            break;
        case ConnectionState::Disconnecting:
            LOG->info("ConnectionState: 'Disconnecting' - Disconnection is currently in progress.");
            break;
        case ConnectionState::Disconnected:
            LOG->info("ConnectionState: 'Disconnected' - No active connection.");
            break;
        case ConnectionState::Cancelled:
            LOG->info("ConnectionState: 'Cancelled' - The connection has been cancelled.");
            break;
        case ConnectionState::Cancelling:
            LOG->info("ConnectionState: 'Cancelling' - The connection is being cancelled.");
            break;
        case ConnectionState::Error:
            LOG->warn("ConnectionState: 'Error' - An error has occurred.");
            break;
        case ConnectionState::Reconnecting:
            LOG->info("ConnectionState: 'Reconnecting' - The connection is attempting to re-establish.");
            break;
        case ConnectionState::ReinstallWan:
            LOG->info("ConnectionState: 'ReinstallWan' - The WAN is being reinstalled.");
            break;
    }
}

bool ConnectionManager::onDisconnectVPN() {
    LOG->debug("Start disconnecting VPN");
    if (!isActive(connectionState_)) {
        LOG->info("VPN is disconnected...");
        return false;
    }
    request_.remaining.clear();
    if (std::holds_alternative<Queued>(phase_)) {
        // Cancelled before it started: nothing ran, and the end is reported
        // as any disconnect's, from the event loop, so a caller waiting for
        // the disconnect sees its report first.
        LOG->info("A queued connection start cancelled");
        moveTo(ConnectionState::Disconnecting, Idle{});
        afterTeardown([this, protocol = currentProtocol_] {
            deleteConnection();
            settleDisconnected();
            emit connectionDisconnected(protocol);
        });
        return true;
    }
    if (!vpnConnection_) {
        moveTo(ConnectionState::Disconnecting);
        LOG->warn("vpnConnection_ is null");
        return false;
    }
    if (heldEnd_) {
        // Its tools have already ended: the stop asked for is all that is left.
        heldEnd_.reset();
        const uint32_t cmdId = vpnConnection_->cmdId();
        moveTo(ConnectionState::Disconnecting, Stopping{lastAttempt_});
        defer([this, protocol = currentProtocol_] { emit connectionDisconnecting(protocol); });
        moveTo(ConnectionState::Disconnected, ended(false));
        noteEnded(cmdId);
        defer([this, protocol = currentProtocol_] {
            deleteConnection();
            emit connectionDisconnected(protocol);
        });
        return true;
    }
    moveTo(ConnectionState::Disconnecting, Stopping{lastAttempt_});
    // Reported at once: the stop itself may take a while (openvpn's down
    // step, the daemon's clean-up after it).
    defer([this, protocol = currentProtocol_] { emit connectionDisconnecting(protocol); });
    vpnConnection_->startDisconnect();
    // A connection that never finishes its disconnect would hold the
    // engine (and a waiting caller) in Disconnecting for good.
    QTimer::singleShot(disconnectBoundMs_, this, [this, attempt = lastAttempt_] { disconnectBoundReached(attempt); });
    return true;
}

void ConnectionManager::disconnectBoundReached(uint64_t attempt) {
    const auto* stopping = std::get_if<Stopping>(&phase_);
    if (!stopping || stopping->attempt != attempt || !vpnConnection_ ||
        connectionState_ != ConnectionState::Disconnecting)
        return;
    LOG->warn("The disconnect did not finish within {} ms; tearing it down", disconnectBoundMs_);
    const uint32_t cmdId = vpnConnection_->cmdId();
    noteEnded(cmdId);
    moveTo(ConnectionState::Disconnecting, ended(false));
    tearDown(true, cmdId, currentProtocol_);
    afterTeardown([this, protocol = currentProtocol_] {
        settleDisconnected();
        emit connectionDisconnected(protocol);
    });
}

void ConnectionManager::onRestartApplication() {
    if (initializeHelper()) {
        helper_->restarApplication(global::ApplicationInfo::applicationName(),
                                   global::ApplicationPaths::applicationDir());
    } else {
        LOG->warn("Service not working!");
    }
}

void ConnectionManager::onReconnectVPN(VpnServerInformation serverInformation, std::vector<P> networkProtocols) {
    doConnect(serverInformation, networkProtocols);
}

void ConnectionManager::onFailedConnectToHelper() {
    LOG->error("Failed to connect to helper");
    emit failedConnectToHelper();
}

void ConnectionManager::onInitializeHelper(HelperState state) {
    LOG->info("Initialize helper request (HelperState: {})", enum_name::name(state));
    if (state == HelperState::FailedConnect) {
        LOG->warn("\u0421onnection to the service has been lost.");
        if (std::holds_alternative<Queued>(phase_)) {
            // A start that had not run yet ends as a crash of its own.
            moveTo(Idle{});
            defer([this, protocol = currentProtocol_] {
                emit connectionCrash(protocol, Service::CANNOT_CONNECT_TO_SERVICE_PIPE);
            });
        } else if (isActive(connectionState_)) {
            onCrash(0, currentProtocol_, Service::CANNOT_CONNECT_TO_SERVICE_PIPE);
        }
        moveTo(ConnectionState::Disconnected);
        currentProtocol_ = P::Undefined;
        emit initFinished(HelperState::FailedConnect);
    } else if (state == HelperState::Connected) {
        if (!std::holds_alternative<Queued>(phase_)) {
            moveTo(ConnectionState::Disconnected);
            currentProtocol_ = P::Undefined;
        }
        sendApplicationPath();
    } else {
        LOG->assert_(false, fmt::format("Initialize helper: unexpect HelperState value: {}", enum_name::name(state)));
        emit initFinished(state);
    }
}

void ConnectionManager::sendApplicationPath() {
    if (pathSender_) {
        pathAgain_ = true;  // the link came up again while the last one was on its way
        return;
    }
    IHelper* helper = helper_;
    const QString dir = global::ApplicationPaths::applicationDir();
    pathSender_ = QThread::create([this, helper, dir] {
        const bool sent = helper && helper->applicationPath(dir);
        QMetaObject::invokeMethod(
            this, [this, sent] { applicationPathSent(sent); }, Qt::QueuedConnection);
    });
    pathSender_->start();
}

void ConnectionManager::applicationPathSent(bool sent) {
    pathSender_->wait();
    delete pathSender_;
    pathSender_ = nullptr;
    if (pathAgain_) {
        pathAgain_ = false;
        sendApplicationPath();
        return;
    }
    emit initFinished(sent ? HelperState::Connected : HelperState::ReinstallService);
}

void ConnectionManager::onCrashConnectVPN(ServiceCommunication::CmdAnswer answer) {
    LOG->error("Crash check: cmdId={}, executed={}, msg='{}', exitCode={}, protocol={}", answer.cmdId, answer.executed,
               answer.log, static_cast<int32_t>(answer.exitCode), enum_name::name(answer.protocol));
    if (answer.exitCode == ExitCode::SystemSleep) return;  // heard by its own receiver
    // The daemon's word on the end that waits for it.
    if (heldEnd_ && heldEnd_->attempt == lastAttempt_ && heldEnd_->cmdId == answer.cmdId) {
        releaseHeldEnd(heldEnd_->attempt);
        return;
    }
    // After the daemon's sleep notice, any end of the tunnel's tools is the sleep's.
    if (sleepAttempt_ != 0 && sleepAttempt_ == lastAttempt_) {
        endForSleep();
        return;
    }
    if (answer.exitCode != ExitCode::VPNCrash) {
        LOG->assert_(false, fmt::format("Whot is??? {} {}", enum_name::name(answer.exitCode), answer.log));
        return;
    }
    // The attempt already reported why it ended (openvpn leaves on its own
    // after a refused password): the daemon's word on that end is no crash.
    const bool endedBefore = std::find(endedCmdIds_.begin(), endedCmdIds_.end(), answer.cmdId) != endedCmdIds_.end();
    if (endedBefore || (vpnConnection_ && vpnConnection_->hasReportedEnd())) {
        LOG->debug("End notice after the attempt's own report dropped");
        return;
    }
    // An openvpn that ends before it connects is the attempt's to report: it
    // asks the daemon for openvpn's reason (its start limit ends it at the latest).
    const bool openvpn = answer.protocol == P::OpenVpnTcp || answer.protocol == P::OpenVpnUdp;
    if (openvpn && vpnConnection_ && vpnConnection_->getCurrentState() == ConnectionState::Connecting) {
        LOG->debug("End notice while openvpn connects left to the attempt");
        return;
    }
    switch (answer.protocol) {
        case P::OpenVpnTcp:
        case P::OpenVpnUdp:
        case P::Wireguard:
        case P::Shadowsocks:
        case P::IKEv2:
        case P::XRay:
            LOG->warn("Connecting VPN failed: VpnProtocolType::{}", enum_name::name(answer.protocol));
            break;
        default:
            LOG->assert_(false, "Crash reported with undefined protocol");
    }
    onCrash(answer.cmdId, answer.protocol, Process::PROCESS_CRASH);
    LOG->debug("Checking for crashes completed");
}

void ConnectionManager::onErrorReceiveIp(P protocol, ErrorEnums error) {
    onError(0, protocol, error);
}

void ConnectionManager::onConnecting(P protocol) {
    moveTo(ConnectionState::Connecting);
    defer([this, protocol] { emit connectionConnecting(protocol); });
}

void ConnectionManager::onConnected(uint32_t cmdId, P protocol) {
    if (stopRequested()) {
        LOG->debug("Signal Disconnected");
        return;
    }
    moveTo(ConnectionState::Connected);
    defer([this, result = ClientCommunication::ProtocolResult{cmdId, protocol, {}}, results = request_.results,
           multi = request_.multiProtocol] { emit connectionConnected(result, results, multi); });
}

void ConnectionManager::onDisconnecting(P protocol) {
    // A requested stop was reported as it began.
    if (!vpnConnection_ || connectionState_ == ConnectionState::Disconnecting) return;
    moveTo(ConnectionState::Disconnecting);
    defer([this, protocol] { emit connectionDisconnecting(protocol); });
}

void ConnectionManager::onDisconnected(P protocol) {
    if (!vpnConnection_) return;
    moveTo(ConnectionState::Disconnected, ended(false));
    noteEnded(vpnConnection_->cmdId());
    defer([this, protocol] {
        deleteConnection();
        emit connectionDisconnected(protocol);
    });
}

void ConnectionManager::onReconnecting(P protocol) {
    if (!vpnConnection_) return;
    moveTo(ConnectionState::Disconnecting, ended(false));
    // openvpn, started with a management hold, would wait in the daemon for
    // ever: the attempt is torn down before it is reported.
    const uint32_t cmdId = vpnConnection_->cmdId();
    noteEnded(cmdId);
    tearDown(true, cmdId, protocol);
    afterTeardown([this, protocol] {
        settleDisconnected();
        emit connectionReconnecting(protocol);
    });
}

void ConnectionManager::onError(uint32_t cmdId, P protocol, ErrorEnums error) {
    LOG->debug("cmdId: {}, protocol: {}, error: {}", cmdId, enum_name::name(protocol), error.valueName());
    if (stopRequested()) {
        LOG->debug("Signal Disconnected");
        return;
    }
    if (crashHandled()) {
        LOG->debug("Signal Crash");
        return;
    }
    if (!vpnConnection_) return;
    const bool kill = isActive(connectionState_);
    const uint32_t toolId = vpnConnection_->cmdId();
    moveTo(ConnectionState::Disconnecting, ended(false));
    noteEnded(toolId);
    request_.results.append({cmdId, protocol, error});
    const bool last = request_.remaining.empty();
    // The daemon's end of the tool may take a while: the card says so.
    if (last && kill && toolId != 0) defer([this, protocol] { emit connectionDisconnecting(protocol); });
    tearDown(kill, cmdId, protocol);
    if (!last) {
        LOG->info("Retrying connection with next protocol, remaining: {}", request_.remaining.size());
        queueStart(request_.server, request_.remaining);
    } else {
        afterTeardown([this, results = request_.results, multi = request_.multiProtocol] {
            settleDisconnected();
            emit connectionError(results, multi);
        });
    }
}

void ConnectionManager::onConnectionCrash(uint32_t cmdId, P protocol, ErrorEnums error) {
    const uint64_t attempt = liveAttempt(phase_);
    if (sleepAttempt_ != 0 && sleepAttempt_ == attempt) {
        endForSleep();
        return;
    }
    // The tools of an established tunnel end under it: that may be the
    // daemon's sleep clean-up, whose notice comes before the tools end but on
    // another connection. The verdict waits for the daemon's word on this
    // end (its notice of the tool's end, or of the sleep), a while at most.
    // IKEv2 runs no tool of the daemon's.
    if (connectionState_ == ConnectionState::Connected && helper_ && !heldEnd_ && protocol != P::IKEv2) {
        heldEnd_ = HeldEnd{attempt, cmdId, protocol, error};
        QTimer::singleShot(kEndWordMs, this, [this, attempt] { releaseHeldEnd(attempt); });
        return;
    }
    onCrash(cmdId, protocol, error);
}

void ConnectionManager::releaseHeldEnd(uint64_t attempt) {
    if (!heldEnd_ || heldEnd_->attempt != attempt) return;
    const HeldEnd held = *heldEnd_;
    heldEnd_.reset();
    if (!hears(attempt, false)) return;
    onCrash(held.cmdId, held.protocol, held.error);
}

void ConnectionManager::onSleepNotice() {
    // Only a tunnel that is up comes back after wake; a stop under way goes on.
    if (!std::holds_alternative<Running>(phase_) || connectionState_ != ConnectionState::Connected) return;
    LOG->info("The system goes to sleep: the daemon ends the tunnel");
    sleepAttempt_ = lastAttempt_;
    emit connectionSleeping(currentProtocol_);
    if (heldEnd_) {
        heldEnd_.reset();
        endForSleep();
    }
}

void ConnectionManager::endForSleep() {
    if (!vpnConnection_) return;
    // The daemon's clean-up ends the tools and clears their commands itself.
    sleepAttempt_ = 0;
    const uint32_t cmdId = vpnConnection_->cmdId();
    moveTo(ConnectionState::Disconnected, Ended{true, false});
    noteEnded(cmdId);
    defer([this, protocol = currentProtocol_] {
        deleteConnection();
        emit connectionDisconnected(protocol);
    });
}

void ConnectionManager::onCrash(uint32_t cmdId, P protocol, ErrorEnums error) {
    if (!vpnConnection_ || crashHandled()) return;
    const bool active = isActive(connectionState_);
    const uint32_t toolId = vpnConnection_->cmdId();
    moveTo(ConnectionState::Disconnecting, ended(true));
    noteEnded(toolId);
    if (active && toolId != 0) defer([this, protocol] { emit connectionDisconnecting(protocol); });
    tearDown(active, cmdId, protocol);
    afterTeardown([this, protocol, error] {
        settleDisconnected();
        emit connectionCrash(protocol, error);
    });
}

}  // namespace vpn
