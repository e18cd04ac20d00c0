#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QMutex>
#include <QObject>

#include <memory>

#include "i_server_api.h"
#include "isettings.h"

namespace vpn {

// The client of the service's web endpoints. Every operation runs on the
// calling (GUI) thread and waits for its reply in a nested event loop.
class ServerApi : public QObject, public IServerApi, public std::enable_shared_from_this<ServerApi> {
    Q_OBJECT
public:
    ServerApi(ISettings& settings, bool startLoader, QObject* parent = nullptr);

    std::shared_ptr<IServerApi> clone() override;
    IpGettingResult receiveIp() override;
    QString getToken() const override;
    QDateTime getTokenModifyDt() const override;
    void setToken(const QString& token) override;
    LastVersionGettingResult receiveLastVersion() override;
    bool isThereInternet(int seconds) override;
    bool waitForInternetStarted(int seconds) override;
    ShadowSocksConnectionResult getSSConnect(const QString& link) override;
    AppConfigGettingResult receiveAppConfig(const QString& locale) override;
    QString serviceUrl(const QString& path, const QString& scope, bool alt) override;
    bool checkHasSslHandshakeError() override;
    bool isBlockedDueTorrents() override;

    static ShadowSocksConnectionResult tryParseSSConnection(const QByteArray& link);
    static ShadowSocksConnectionResult tryParseVlessConnection(const QByteArray& link);

signals:
    void tokenRefreshed(QString token);
    void ipRefreshed(IpGettingResult result);

public slots:
    void onApiLoaded();

private:
    // The body an address answers with; empty when nothing arrived.
    QByteArray fetchLink(const QString& address);

    ISettings& settings_;
    QString token_;
    mutable QMutex tokenMutex_;
    QDateTime tokenModifyDt_;
};

}  // namespace vpn
