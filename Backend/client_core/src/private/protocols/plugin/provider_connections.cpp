#include "protocols/plugin/provider_connections.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "logger/logger.h"
#include "protocols/ovpn/openvpn_connection.h"
#include "protocols/xray/xray_client_connection.h"

namespace Connection {

using vpn::protocols::OpenVPNError;
using vpn::protocols::XrayError;
namespace ne = darwin::ne;

namespace {

// One driver per class, replaced by each new instance; read and replaced
// atomically, since connection threads read it. A driver released while a
// thread may still be inside it goes on the main thread later.
std::shared_ptr<ConnectionPlugin> g_openvpnDriver;
std::shared_ptr<ConnectionPlugin> g_xrayDriver;

std::shared_ptr<ConnectionPlugin> makeDriver(protocol::VpnProtocolType protocol) {
    return std::shared_ptr<ConnectionPlugin>(new ConnectionPlugin(protocol), [](ConnectionPlugin* p) {
        if (QThread::currentThread() == p->thread())
            delete p;
        else
            p->deleteLater();
    });
}

}  // namespace

ProviderConnection::ProviderConnection(protocol::VpnProtocolType protocol, IHelper* helper, QObject* parent, Slot& slot)
    : VPNConnection(protocol, helper, parent), slot_(slot) {
    const Slot mine = makeDriver(protocol);
    own_ = mine;
    // A thread still waiting in the old driver stops waiting.
    if (Slot old = std::atomic_exchange(&slot_, mine)) old->onStopThread();
    ConnectionPlugin* d = mine.get();
    connect(d, &ConnectionPlugin::pluginConnecting, this, &ProviderConnection::onConnecting);
    connect(d, &ConnectionPlugin::pluginConnected, this, &ProviderConnection::onConnected);
    connect(d, &ConnectionPlugin::pluginDisconnecting, this, &ProviderConnection::onDisconnecting);
    connect(d, &ConnectionPlugin::pluginDisconnected, this, &ProviderConnection::onDisconnected);
    connect(d, &ConnectionPlugin::pluginReconnecting, this, &ProviderConnection::onReconnecting);
    connect(d, &ConnectionPlugin::pluginError, this, &ProviderConnection::onError);
    connect(this, &VPNConnection::stopThread, d, &ConnectionPlugin::onStopThread);
}

void ProviderConnection::stopDriverAndWait() {
    stop_.exchange(true);
    // The thread may be waiting in a driver's start chain, which needs this
    // (main) thread to go on: the stop ends that wait; repeated, since a
    // connect that starts now clears it. That driver may be a newer
    // instance's, and this instance's own may be gone.
    while (!wait(50)) {
        Slot d;
        {
            std::lock_guard<std::mutex> lock(insideMutex_);
            d = inside_;
        }
        if (d) d->onStopThread();
    }
    // A newer instance's driver stays with it.
    Slot mine = own_.lock();
    if (mine) std::atomic_compare_exchange_strong(&slot_, &mine, Slot{});
    stopAndWait();
}

void ProviderConnection::connectDriver(const QString& name) {
    const Slot d = driver();
    if (!d) return;
    {
        // Known before the check of stop_, so that a stop that comes later reaches it.
        std::lock_guard<std::mutex> lock(insideMutex_);
        inside_ = d;
    }
    if (!stop_) d->connectPlugin(name);
    std::lock_guard<std::mutex> lock(insideMutex_);
    inside_.reset();
}

bool ProviderConnection::isDisconnected() const {
    Slot d = driver();
    return d ? d->isDisconnected() : true;
}

void ProviderConnection::funcDisconnectVPN() {
    LOG->debug("funcDisconnectVPN");
    if (Slot d = driver()) d->disconnectPlugin();
}

void ProviderConnection::onKillControllerTimer() {
    funcDisconnectVPN();
    killTimer_.stop();
}

void ProviderConnection::onConnected() {
    emit connected(0, protocolType_);
}
void ProviderConnection::onConnecting() {
    emit connecting(protocolType_);
}
void ProviderConnection::onDisconnecting() {
    emit disconnecting(protocolType_);
}
void ProviderConnection::onDisconnected() {
    emit disconnected(protocolType_);
}
void ProviderConnection::onReconnecting() {
    emit reconnecting(protocolType_);
}
void ProviderConnection::onError(vpn::ErrorEnums error) {
    emit this->error(0, protocolType_, error);
}

OpenVPNConnectionPlugin::OpenVPNConnectionPlugin(protocol::VpnProtocolType protocol, IHelper* helper, QObject* parent)
    : ProviderConnection(protocol, helper, parent, g_openvpnDriver) {
    LOG->debug("OpenVPNConnectionPlugin - name appex: {}", "openvpn");
}

OpenVPNConnectionPlugin::~OpenVPNConnectionPlugin() {
    LOG->debug("Start Wait ~OpenVPNConnectionPlugin");
    stopDriverAndWait();
    LOG->debug("Close Wait ~OpenVPNConnectionPlugin");
}

void OpenVPNConnectionPlugin::startConnectVPN(const VpnServerInformation& info) {
    LOG->debug("startConnectVPN");
    configuration_ = protocolType_ == protocol::VpnProtocolType::OpenVpnTcp ? info.openVpnConfigTcp
                                                                            : info.openVpnConfig;
    extensionName_ = info.extensionName;
}

QString OpenVPNConnectionPlugin::generateServerAddress(const QString& configuration) {
    for (const QString& line : configuration.split('\n')) {
        if (!line.startsWith("remote")) continue;
        const QStringList pieces = line.split(' ', Qt::SkipEmptyParts);
        if (pieces.size() < 3) continue;
        LOG->debug("Server: {}, Port: {}", pieces[1].toStdString(), pieces[2].toStdString());
        return QString("%1:%2").arg(pieces[1], pieces[2]);
    }
    return {};
}

ne::TunnelProviderProtocol OpenVPNConnectionPlugin::providerProtocol() {
    LOG->debug("OpenVPNConnectionPlugin::saveProviderProtocol");
    ne::TunnelProviderProtocol p;
    p.disconnectOnSleep = false;
    p.providerBundleIdentifier = kBundleIdentifier;
    p.serverAddress = serverAddress_;
    p.providerConfiguration = QVariantMap{
        {"configuration", configuration_},         {"title", title_}, {"masksPrivateData", true}, {"shouldDebug", true},
        {"appGroup", ConnectionPlugin::kAppGroup},
    };
    if (Slot d = driver()) d->setProviderProtocol(p);
    return p;
}

void OpenVPNConnectionPlugin::runConnectVPN() {
    serverAddress_ = generateServerAddress(configuration_);
    if (serverAddress_.isEmpty()) {
        LOG->warn("Error: serverAddress = null");
        emit error(0, protocolType_, OpenVPNError::CONFIG);
        return;
    }
    title_ = QString("%1 %2").arg(extensionName_ ? "openvpn" : "OpenVPN",
                                  protocolType_ == protocol::VpnProtocolType::OpenVpnTcp ? "TCP" : "UDP");
    providerProtocol();
    connectDriver(title_);
}

XrayConnectionPlugin::XrayConnectionPlugin(IHelper* helper, QObject* parent)
    : ProviderConnection(protocol::VpnProtocolType::XRay, helper, parent, g_xrayDriver) {
    LOG->debug("XrayConnectionPlugin - name appex: {}", "xray");
}

XrayConnectionPlugin::~XrayConnectionPlugin() {
    LOG->debug("Start Wait ~XrayConnectionPlugin");
    stopDriverAndWait();
    LOG->debug("Close Wait ~XrayConnectionPlugin");
}

void XrayConnectionPlugin::startConnectVPN(const VpnServerInformation& info) {
    host_ = info.serverHost;
    city_ = info.city;
    userName_ = info.userName;
    config_ = info.xrayConfig;
    port_ = info.port;
}

QString XrayConnectionPlugin::hostAddrStrFromCfg(const QString& config) const {
    QJsonParseError parseError{};
    QJsonDocument::fromJson(config.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        LOG->error("Failed to parse JSON configuration. Invalid JSON format: {}.",
                   parseError.errorString().toStdString());
        return {};
    }
    QString problem;
    const QString address = serverAddressOfProfile(config, problem);
    if (!problem.isEmpty()) LOG->warn("{}", problem.toStdString());
    return address;
}

ne::TunnelProviderProtocol XrayConnectionPlugin::providerProtocol() {
    LOG->debug("XrayController::saveProviderProtocol");
    const QHostAddress address(hostAddrStrFromCfg(config_));
    if (!address.isNull()) host_ = address.toString();
    ne::TunnelProviderProtocol p;
    p.disconnectOnSleep = false;
    p.providerBundleIdentifier = kBundleIdentifier;
    p.serverAddress = ipAddress_;
    p.providerConfiguration = QVariantMap{
        {"host", host_},       {"ipAddress", ipAddress_},
        {"port", port_},       {"userName", userName_},
        {"city", city_},       {"config", config_},
        {"title", title_},     {"masksPrivateData", true},
        {"shouldDebug", true}, {"appGroup", ConnectionPlugin::kAppGroup},
    };
    if (Slot d = driver()) d->setProviderProtocol(p);
    return p;
}

void XrayConnectionPlugin::runConnectVPN() {
    const QHostAddress address(hostAddrStrFromCfg(config_));
    if (address.isNull() || address.toString().isEmpty()) {
        LOG->error("Can't get host address from config");
        LOG->error("hostAddr: {}", address.toString().toStdString());
        emit error(0, protocolType_, XrayError::ErrorConfig);
        return;
    }
    ipAddress_ = address.toString();
    title_ = "xray";
    providerProtocol();
    connectDriver(title_);
}

}  // namespace Connection
