#pragma once

#include <boost/system/error_code.hpp>

#include <QElapsedTimer>
#include <QHostAddress>
#include <QList>
#include <QString>

#include <cstdint>

#include "protocols/vpn_connection.h"

namespace Connection {

// The first server address of an Xray-style profile (the first outbound's
// "servers", else "vnext"); empty with the reason when there is none.
QString serverAddressOfProfile(const QString& config, QString& problem);

// An Xray profile through the daemon: xray (a SOCKS5 proxy on 127.0.0.1
// port 10801), then the tun-to-SOCKS bridge on utun123, the interface up
// and its route checked, then DNS and routes into the tunnel. Each waiting
// stage polls the daemon on the connection's loop for up to 10 s.
class XrayConnection : public VPNConnection {
    Q_OBJECT
public:
    struct AdapterInfo {
        uint64_t index = 0;
        QList<QHostAddress> addresses;
        QString interfaceName;
    };

    static constexpr const char* WT_NAME_TUN = "utun123";
    static constexpr const char* WT_DESTINATION = "10.255.0.1";
    static constexpr const char* kSocksHost = "127.0.0.1";
    static constexpr int kSocksPort = 10801;
    static constexpr int kStageLimitMs = 10000;

    XrayConnection(IHelper* helper, QObject* parent = nullptr);
    ~XrayConnection() override;

    void startConnectVPN(const VpnServerInformation& info) override;
    void runConnectVPN() override;
    void funcDisconnectVPN() override;

    static QString hostAddrStrFromCfg(const QString& config);
    static QString resolveHostToIp(const QString& host);
    void funcConnectToXray(const boost::system::error_code& error);
    void funcRunWintunTunnel(const boost::system::error_code& error);
    void funcConnectWintunTunnel(const boost::system::error_code& error);
    AdapterInfo getAdapterInfo(const QString& unused = {}, unsigned long unusedIndex = 0);

    IHelper::ExecuteError runXray(const QString& config, const QString& remoteIp, uint32_t& cmdId,
                                  QString* refusal = nullptr);
    IHelper::ExecuteError runWintunTunnel(uint32_t& cmdId);
    IHelper::ExecuteError updateDnsXrayWintunTunnel(uint32_t cmdId, unsigned long value);
    IHelper::ExecuteError runWintunTunnelRoutes(uint32_t cmdId);

public slots:
    void onKillControllerTimer() override;

private:
    void fail(const vpn::ErrorEnums& error);
    void next(void (XrayConnection::*poll)(const boost::system::error_code&));
    // The stage's limit; a test build reads its own from the named variable.
    int stageLimitMs(const char* testVariable) const;

    QString config_;
    std::atomic<uint32_t> tunnelCmdId_{0};
    QElapsedTimer tunnelTimer_;
};

}  // namespace Connection
