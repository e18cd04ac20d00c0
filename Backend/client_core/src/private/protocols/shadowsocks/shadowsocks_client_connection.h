#pragma once

#include <boost/system/error_code.hpp>

#include <QString>

#include <atomic>
#include <cstdint>

#include "protocols/vpn_connection.h"

namespace Connection {

// Shadowsocks in tun mode through the daemon, after the Xray connection's
// pattern: start the client, poll until it reports ready, start the bridge.
// Nothing in the product creates it (the manager refuses the protocol).
class ShadowSocksConnection : public VPNConnection {
    Q_OBJECT
public:
    static constexpr int kReadyLimitMs = 40000;
    static constexpr int kTunnelPort = 51820;

    ShadowSocksConnection(QObject* parent, IHelper* helper);
    ~ShadowSocksConnection() override;

    void startConnectVPN(const VpnServerInformation& info) override;
    void runConnectVPN() override;
    void funcDisconnectVPN() override;

    IHelper::ExecuteError runShadowSocks(const QString& config, const QString& remoteIp, uint32_t& cmdId);
    IHelper::ExecuteError runShadowSocksWintunTunnel(uint32_t& cmdId);
    void funcRunShadowSocks();
    void funcRunShadowSocksPremium();
    static QString hostAddrStrFromCfg(const QString& config);
    void funcConnectToShadowSocks(const boost::system::error_code& ec);
    void funcConnectToShadowSocksPremium(const boost::system::error_code& ec);

public slots:
    void onKillControllerTimer() override;

private:
    // The link's senders; null without a link.
    IHelper* link() const;
    void poll();
    int readyLimitMs() const;

    bool tunMode_ = false;
    QString config_;
    std::atomic<uint32_t> tunnelCmdId_{0};
};

}  // namespace Connection
