#pragma once

#include <QString>

#include <memory>
#include <mutex>

#include "protocols/plugin/connection_plugin.h"
#include "protocols/vpn_connection.h"

namespace Connection {

// A protocol connection run by an application extension through one
// tunnel-provider driver; the driver's signals become the base's. The
// driver slot is shared by all instances of a class: each new instance
// replaces it, and an instance that goes empties it only while it still
// holds the driver that instance made.
class ProviderConnection : public VPNConnection {
    Q_OBJECT
public:
    bool isDisconnected() const override;
    void funcDisconnectVPN() override;

public slots:
    void onKillControllerTimer() override;
    void onConnected();
    void onConnecting();
    void onDisconnecting();
    void onDisconnected();
    void onReconnecting();
    void onError(vpn::ErrorEnums error);

protected:
    using Slot = std::shared_ptr<ConnectionPlugin>;
    ProviderConnection(protocol::VpnProtocolType protocol, IHelper* helper, QObject* parent, Slot& slot);
    // Stops the wait of this thread in whichever driver it is in, ends the
    // thread, and lets go of the slot when it still holds this instance's driver.
    void stopDriverAndWait();
    // The slot's driver for the length of a call (it may be replaced meanwhile).
    Slot driver() const { return std::atomic_load(&slot_); }
    // Runs the start chain on this thread in the slot's driver.
    void connectDriver(const QString& name);

private:
    Slot& slot_;
    std::weak_ptr<ConnectionPlugin> own_;
    std::mutex insideMutex_;
    Slot inside_;  // the driver this thread waits in, while it does
};

class OpenVPNConnectionPlugin : public ProviderConnection {
    Q_OBJECT
public:
    static constexpr const char* kBundleIdentifier = "K7ZQ2WXB5D.Kestrava.OpenVPNTunnel";

    OpenVPNConnectionPlugin(protocol::VpnProtocolType protocol, IHelper* helper, QObject* parent = nullptr);
    ~OpenVPNConnectionPlugin() override;

    void startConnectVPN(const VpnServerInformation& info) override;
    void runConnectVPN() override;
    static QString generateServerAddress(const QString& configuration);
    darwin::ne::TunnelProviderProtocol providerProtocol();

private:
    QString title_;
    QString serverAddress_;
    QString configuration_;
    bool extensionName_ = false;
};

class XrayConnectionPlugin : public ProviderConnection {
    Q_OBJECT
public:
    static constexpr const char* kBundleIdentifier = "K7ZQ2WXB5D.Kestrava.XrayTunnel";

    XrayConnectionPlugin(IHelper* helper, QObject* parent = nullptr);
    ~XrayConnectionPlugin() override;

    void startConnectVPN(const VpnServerInformation& info) override;
    void runConnectVPN() override;
    QString hostAddrStrFromCfg(const QString& config) const;
    darwin::ne::TunnelProviderProtocol providerProtocol();

private:
    QString title_;
    QString host_;
    QString city_;
    QString ipAddress_;
    QString userName_;
    QString config_;
    int32_t port_ = 0;
};

}  // namespace Connection
