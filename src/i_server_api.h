#pragma once

#include <QDateTime>
#include <QMetaType>
#include <QString>

#include <memory>

#include "api_results.h"

// What an access link describes once parsed.
struct ShadowSocksConnectionResult {
    int status = 8;
    QString message;
    int inboundPort = 10801;
    bool inboundIsUdp = true;
    QString inboundProtocol = QStringLiteral("socks");
    QString outboundProtocol = QStringLiteral("shadowsocks");
    QString address;
    int serverPort = -1;
    int localPort = -1;
    QString password;
    QString method;
    QString type;
    QString security;
    QString tag;
    QString uuid;
    QString flow;
    QString fingerprint;
    QString sni;
    QString pbk;
    QString sid;
    QString mode;
    QString path;
    QString host;            // ws: the Host header
    QString serviceName;     // grpc
    bool multiMode = false;  // grpc "mode=multi"
    // Why a link that was read cannot connect here (status 1); detail names
    // the part of the link.
    // UnreadForm: an ss:// link whose user info or server is not where the
    // form that is read has it (a key Base64-encoded as a whole).
    enum Refusal { NotRefused, Ipv6Host, BadServer, UnsupportedOption, UnreadForm };
    Refusal refusal = NotRefused;
    QString detail;
    bool userInfoPlain = false;  // the ss:// method and password were not Base64-encoded
};

// The service's web endpoints as the rest of the client sees them.
class IServerApi {
public:
    virtual ~IServerApi() = default;
    virtual std::shared_ptr<IServerApi> clone() = 0;
    virtual IpGettingResult receiveIp() = 0;
    virtual QString getToken() const = 0;
    virtual QDateTime getTokenModifyDt() const = 0;
    virtual void setToken(const QString& token) = 0;
    virtual LastVersionGettingResult receiveLastVersion() = 0;
    // The same, called on a worker thread: an object whose state belongs to
    // the GUI thread (its token, its host switchers) asks through one of its own.
    virtual LastVersionGettingResult receiveLastVersionOffGuiThread() { return receiveLastVersion(); }
    virtual bool isThereInternet(int seconds) = 0;
    virtual bool waitForInternetStarted(int seconds) = 0;
    virtual bool checkHasSslHandshakeError() = 0;
    virtual AppConfigGettingResult receiveAppConfig(const QString& locale) = 0;
    virtual bool isBlockedDueTorrents() = 0;
    // An "ss://" or vless link, or an address that serves one.
    virtual ShadowSocksConnectionResult getSSConnect(const QString& link) = 0;
    virtual QString serviceUrl(const QString& path, const QString& scope, bool alt) = 0;
};

Q_DECLARE_METATYPE(IpGettingResult)
