#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QMutex>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QSharedPointer>
#include <QUrl>

#include <memory>
#include <utility>

#include "api_switcher.h"
#include "i_server_api.h"
#include "i_settings.h"

class QNetworkAccessManager;

namespace vpn {

class ApiLoader;

// The HTTP method of a request.
enum class OperationType : int { Get = 1, Post = 2, Put = 3 };

// The client of the service's web endpoints. Every operation runs on the
// calling (GUI) thread and waits for its reply in a nested event loop.
class ServerApi : public QObject, public IServerApi, public std::enable_shared_from_this<ServerApi> {
    Q_OBJECT
public:
    // A reply body above this is aborted and counts as no reply.
    static constexpr qint64 kMaxReplyBytes = 4 * 1024 * 1024;
    // How long an API request waits for its reply.
    static constexpr int kRequestTimeoutMs = 10000;
    // What a reply of sendRequest holds unread before its transfer pauses.
    static constexpr qint64 kReadChunkBytes = 256 * 1024;

    ServerApi(ISettings& settings, bool startLoader, QObject* parent = nullptr);
    ~ServerApi() override;

    std::shared_ptr<IServerApi> clone() override;
    IpGettingResult receiveIp() override;
    QString getToken() const override;
    QDateTime getTokenModifyDt() const override;
    void setToken(const QString& token) override;
    LastVersionGettingResult receiveLastVersion() override;
    LastVersionGettingResult receiveLastVersionOffGuiThread() override;
    bool isThereInternet(int seconds) override;
    bool waitForInternetStarted(int seconds) override;
    ShadowSocksConnectionResult getSSConnect(const QString& link) override;
    AppConfigGettingResult receiveAppConfig(const QString& locale) override;
    QString serviceUrl(const QString& path, const QString& scope, bool alt) override;
    bool checkHasSslHandshakeError() override;
    bool isBlockedDueTorrents() override;

    // Restores a token together with the time it last changed.
    void setToken(const QString& token, const QDateTime& modified);

    static ShadowSocksConnectionResult tryParseSSConnection(const QByteArray& link);
    static ShadowSocksConnectionResult tryParseVlessConnection(const QByteArray& link);

    // Request machinery.
    QString getApi(bool alt);
    void prepareRequest(const QString& url, QNetworkRequest& request, bool withTls,
                        const QMap<QString, QString>& extraHeaders);
    void addToken(QNetworkRequest& request);
    std::pair<QNetworkReply*, QSharedPointer<QNetworkAccessManager>> sendRequest(
        const QString& url, OperationType operation, const QJsonObject& body, bool useToken, bool withTls,
        const QMap<QString, QString>& extraHeaders);
    // Runs a nested event loop until the reply ends, fails or times out. A
    // reply that grows past kMaxReplyBytes is aborted (isOversized).
    void waitForReply(QNetworkReply* reply, int milliseconds);
    // The same, taking the body into *body as it arrives.
    void waitForReply(QNetworkReply* reply, int milliseconds, QByteArray* body);
    static bool isOversized(const QNetworkReply* reply);
    // Ends the calling thread's manager; a worker thread calls it before it
    // ends, while its event dispatcher still exists.
    static void releaseThreadNetwork();
    // The program is on its way out: every request that waits, on any
    // thread, ends now as if cancelled, and any later one ends at once. For
    // the rest of the process.
    static void abandonAll();
    static bool isAbandoned();
    QByteArray makeRequestAndSend(const QString& url, OperationType operation, const QJsonObject& body, bool useToken,
                                  bool withTls, const QMap<QString, QString>& extraHeaders = {});
    QByteArray request(const QString& url, OperationType operation, const QJsonObject& body, bool useToken,
                       bool withTls, const QMap<QString, QString>& extraHeaders = {});
    void setLastNetError(QNetworkReply::NetworkError error);
    QNetworkReply::NetworkError getLastNetError() const;

    // Reply readers: they fill the status and message of any result record.
    static bool tryParseJson(const QByteArray& body, QJsonDocument& document, RequestResult& result);
    static bool parseResponseStatus(const QJsonObject& object, RequestResult& result);
    template <class Record>
    static bool tryParseJson(const QByteArray& body, QJsonDocument& document, Record& record) {
        return withStatus(record, [&](RequestResult& r) { return tryParseJson(body, document, r); });
    }
    template <class Record>
    static bool parseResponseStatus(const QJsonObject& object, Record& record) {
        return withStatus(record, [&](RequestResult& r) { return parseResponseStatus(object, r); });
    }

    // Update manifest.
    struct DecodedData {
        int status = 8;
        QString message;
        QByteArray data;
    };
    struct B64Envelope {
        int status = 8;
        QString message;
        QJsonObject inner;
    };
    struct AesEnvelope {
        int status = 8;
        QString message;
        QString iv;
        QString value;
    };
    static DecodedData decodeCryptedData(const QByteArray& body, int type);
    static B64Envelope tryParseB64Encoded(const QByteArray& body);
    static AesEnvelope tryParseAESEncoded(const QByteArray& body);

    // Token, configuration and IP information.
    void refreshTokenIfNeed();
    bool isTokenExpired();
    bool checkToken();
    bool refreshToken();
    static AppConfigGettingResult tryParseAppConfig(const QByteArray& body);
    bool isGapiOk(const QUrl& url);
    static IpGettingResult processReceiveIpDataNewVersion(const QByteArray& body);

    // Service status probe.
    struct ServiceStatus {
        int status = 8;
        QString message;
        bool isOk = false;
    };
    bool isServiceOk(const QUrl& url);
    static ServiceStatus tryParseServiceIsOk(const QByteArray& body);

    static bool isOpenVpnAllowed();
    static bool isIKEv2Allowed();
    static bool isSsAllowed();
    static bool isXRayAllowed();
    static void setIsOpenVpnAllowed(bool on);
    static void setIsIKEv2Allowed(bool on);
    static void setIsSsAllowed(bool on);
    static void setIsXRayAllowed(bool on);

    ApiLoader& loader() { return *loader_; }

signals:
    void tokenRefreshed(QString token);
    void ipRefreshed(IpGettingResult result);

public slots:
    void onApiLoaded();

private:
    template <class Record, class F>
    static bool withStatus(Record& record, F&& f) {
        RequestResult r{record.status, record.message};
        const bool ok = f(r);
        record.status = r.status;
        record.message = r.message;
        return ok;
    }
    // The manager every request through makeRequestAndSend shares; made on
    // first use, gone with the application object.
    static QSharedPointer<QNetworkAccessManager> networkManager();
    void clearToken();

    ISettings& settings_;
    QString token_;
    mutable QMutex lastNetErrorMutex_;
    QNetworkReply::NetworkError lastNetError_ = QNetworkReply::NoError;
    QDateTime tokenModifyDt_;
    ApiSwitcher apiSwitcher_;
    std::unique_ptr<ApiLoader> loader_;
    mutable QMutex tokenMutex_;
    WebSiteSwitcher webSiteSwitcher_;

    // One manager per thread: a manager serves only its own thread.
    static thread_local QSharedPointer<QNetworkAccessManager> networkManager_;
    static thread_local int requestsInFlight_;
    static bool isOpenVpnAllowed_;
    static bool isIKEv2Allowed_;
    static bool isSsAllowed_;
    static bool isXRayAllowed_;
};

}  // namespace vpn
