#pragma once

#include <QDateTime>
#include <QObject>

#include <vector>

#include "connection_manager/connection_records.h"
#include "i_server_api.h"
#include "i_settings.h"
#include "platform_injector.h"

namespace vpn {

class ServiceManager;

// The narrow object through which the hub and the screens reach the
// connection engine, the service API and the preferences. GUI thread only.
class VpnManager : public QObject {
    Q_OBJECT
public:
    VpnManager(ServiceManager& serviceManager, IServerApi& api, ISettings& settings);

    IServerApi& getAPIService();
    ISettings& settings();
    IPlatform* platform();

    bool isLastConnected() const;
    void setLastConnected(bool on);
    bool isProgramTermination() const;
    void turnOnIsProgramTermination();

    bool isConnected();
    // False when the engine refused to start (helper link down, or not disconnected).
    bool connectVPN(const VpnServerInformation& server, protocol::VpnProtocolType protocol);
    // Returns once the engine has finished disconnecting.
    void disconnectVPN();
    bool waitForInternetStarted(int seconds) const;
    bool receiveIp(int timeoutMs);
    void updateUnsecuredInfo(const IpGettingResult& result);
    bool isSpecLocation();
    bool isSpecLocationProto() const;

public slots:
    void onIpRefreshed(IpGettingResult result);
    void onTokenRefreshed(QString token);

signals:
    void connecting(protocol::VpnProtocolType protocol);
    void connected(protocol::VpnProtocolType protocol);
    void disconnected(protocol::VpnProtocolType protocol);
    void disconnecting(protocol::VpnProtocolType protocol);
    void reconnecting(protocol::VpnProtocolType protocol);
    void error(protocol::VpnProtocolType protocol, vpn::ErrorEnums error);
    void servicesError(vpn::ServiceError error);
    void initHelperFinished(vpn::HelperState state);
    void failedConnectToHelper();
    void ipRefreshed();

private:
    struct SpareResult {
        int status = 8;
        QString text1;
        QString text2;
        QString text3;
        int value = -1;
    };

    IServerApi* api_;
    PlatformInjector injector_;
    IPlatform* platform_;
    ISettings* settings_;
    IpGettingResult ipResult_;
    IpGettingResult unsecuredIpResult_;
    SpareResult spare_;
    bool lastConnected_ = false;
    bool programTermination_ = false;
    QDateTime stamp_;
    ServiceManager& serviceManager_;
};

}  // namespace vpn
