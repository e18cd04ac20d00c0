#include "server_api.h"

#include <QDebug>
#include <QNetworkAccessManager>
#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

#include "api_loader.h"

namespace vpn {

namespace {

// Standard and URL-safe Base64 alike; characters outside both alphabets are
// skipped and missing padding is accepted.
QByteArray decodeUserInfo(const QString& text) {
    QByteArray bytes = text.toLatin1();
    bytes.replace('-', '+').replace('_', '/');
    return QByteArray::fromBase64(bytes);
}

// A SIP002 plugin ("name;opt=value;flag"): v2ray-plugin in its websocket
// mode is xray's own ws transport; any other cannot be run here.
void readPlugin(const QString& plugin, ShadowSocksConnectionResult& result) {
    const QStringList parts = plugin.split(';');
    const QString name = parts.value(0).trimmed();
    if (name.isEmpty()) return;
    auto refuse = [&result](const QString& what) {
        result.refusal = ShadowSocksConnectionResult::UnsupportedOption;
        result.detail = what;
    };
    if (name != QLatin1String("v2ray-plugin") && name != QLatin1String("xray-plugin"))
        return refuse(QStringLiteral("plugin=%1").arg(name));
    QString path = QStringLiteral("/"), host = QStringLiteral("cloudfront.com");  // the plugin's defaults
    bool tls = false;
    for (const QString& option : parts.mid(1)) {
        const QString key = option.section('=', 0, 0), value = option.section('=', 1);
        if (key == QLatin1String("path"))
            path = value;
        else if (key == QLatin1String("host"))
            host = value;
        else if (key == QLatin1String("tls"))
            tls = true;
        else if (key == QLatin1String("mode") && value != QLatin1String("websocket"))
            return refuse(QStringLiteral("plugin=%1;mode=%2").arg(name, value));
    }
    result.type = QStringLiteral("ws");
    result.path = path;
    result.host = host;
    if (tls) {
        result.security = QStringLiteral("tls");
        result.sni = host;
    }
}

void readQuery(const QString& query, ShadowSocksConnectionResult& result) {
    QString plugin;
    for (const QString& pair : query.split('&')) {
        const int eq = pair.indexOf('=');
        const QString key = eq < 0 ? pair : pair.left(eq);
        const QString value = eq < 0 ? QString() : QUrl::fromPercentEncoding(pair.mid(eq + 1).toUtf8());
        if (key == QLatin1String("type"))
            result.type = value;
        else if (key == QLatin1String("security"))
            result.security = value;
        else if (key == QLatin1String("plugin"))
            plugin = value;
    }
    readPlugin(plugin, result);
}

}  // namespace

thread_local QSharedPointer<QNetworkAccessManager> ServerApi::networkManager_;
thread_local int ServerApi::requestsInFlight_ = 0;
bool ServerApi::isOpenVpnAllowed_ = false;
bool ServerApi::isIKEv2Allowed_ = false;
bool ServerApi::isSsAllowed_ = false;
bool ServerApi::isXRayAllowed_ = false;

ServerApi::ServerApi(ISettings& settings, bool startLoader, QObject* parent)
    : QObject(parent),
      settings_(settings),
      apiSwitcher_(settings),
      loader_(std::make_unique<ApiLoader>(*this, settings)),
      webSiteSwitcher_(settings) {
    if (startLoader) {
        connect(loader_.get(), &ApiLoader::loaded, this, &ServerApi::onApiLoaded);
        loader_->start();
    }
}

ServerApi::~ServerApi() = default;

std::shared_ptr<IServerApi> ServerApi::clone() {
    // Only an object that a shared pointer owns can hand out another owner.
    const std::weak_ptr<ServerApi> self = weak_from_this();
    return self.lock();
}

QString ServerApi::getToken() const {
    QMutexLocker lock(&tokenMutex_);
    return token_;
}

QDateTime ServerApi::getTokenModifyDt() const {
    QMutexLocker lock(&tokenMutex_);
    return tokenModifyDt_;
}

void ServerApi::setToken(const QString& token) {
    QMutexLocker lock(&tokenMutex_);
    token_ = token;
    tokenModifyDt_ = QDateTime::currentDateTime();
}

void ServerApi::setToken(const QString& token, const QDateTime& modified) {
    QMutexLocker lock(&tokenMutex_);
    token_ = token;
    tokenModifyDt_ = modified;
}

void ServerApi::clearToken() {
    setToken(QString());
    emit tokenRefreshed(QString());
}

void ServerApi::onApiLoaded() {}

bool ServerApi::isOpenVpnAllowed() {
    return isOpenVpnAllowed_;
}
bool ServerApi::isIKEv2Allowed() {
    return isIKEv2Allowed_;
}
bool ServerApi::isSsAllowed() {
    return isSsAllowed_;
}
bool ServerApi::isXRayAllowed() {
    return isXRayAllowed_;
}
void ServerApi::setIsOpenVpnAllowed(bool on) {
    isOpenVpnAllowed_ = on;
}
void ServerApi::setIsIKEv2Allowed(bool on) {
    isIKEv2Allowed_ = on;
}
void ServerApi::setIsSsAllowed(bool on) {
    isSsAllowed_ = on;
}
void ServerApi::setIsXRayAllowed(bool on) {
    isXRayAllowed_ = on;
}

ShadowSocksConnectionResult ServerApi::getSSConnect(const QString& link) {
    ShadowSocksConnectionResult result;
    QByteArray data = link.toUtf8();
    if (!link.startsWith(QLatin1String("ss")) && !link.startsWith(QLatin1String("vless"))) {
        // Only an https address is fetched, and only the API host gets the token.
        const QUrl address(link, QUrl::StrictMode);
        if (!address.isValid() || address.scheme() != QLatin1String("https") || address.host().isEmpty()) {
            qCritical() << "getSSConnect"
                        << "refuses an address that is not https";
            return result;
        }
        const QString apiHost = QUrl(getApi(false)).host();
        const bool useToken = !apiHost.isEmpty() && address.host().compare(apiHost, Qt::CaseInsensitive) == 0;
        refreshTokenIfNeed();
        const QByteArray body = makeRequestAndSend(link, OperationType::Get, QJsonObject(), useToken, true);
        data = QByteArray(body.constData(), static_cast<int>(qstrnlen(body.constData(), body.size())));
    }
    if (data.startsWith("ss")) {
        result = tryParseSSConnection(data);
    } else if (data.startsWith("vless")) {
        result = tryParseVlessConnection(data);
    } else {
        qCritical() << "getSSConnect"
                    << "data for url"
                    << "has unknown format:";
        return result;
    }
    return result;
}

ShadowSocksConnectionResult ServerApi::tryParseSSConnection(const QByteArray& link) {
    ShadowSocksConnectionResult result;
    result.status = 1;
    const QString text = QString::fromUtf8(link.constData(), static_cast<int>(qstrnlen(link.constData(), link.size())));
    if (!text.startsWith(QLatin1String("ss://"))) {
        qCritical() << "Error: Invalid string format, should start with 'ss://'";
        return result;
    }
    // Whatever else stops the reading, the key is not in the form that is read.
    result.refusal = ShadowSocksConnectionResult::UnreadForm;
    const QString rest = text.mid(5);
    const int at = rest.indexOf('@');
    if (at < 0) {
        qCritical() << "Error: Invalid string format, '@' is missing";
        return result;
    }
    // SIP002: the user info is percent-encoded, Base64 of "method:password"
    // or, for the 2022 ciphers, the two as they are.
    const QString rawInfo = QUrl::fromPercentEncoding(rest.left(at).toUtf8());
    result.userInfoPlain = rawInfo.contains(':');
    const QString userInfo = result.userInfoPlain ? rawInfo : QString::fromUtf8(decodeUserInfo(rawInfo));
    const int colon = userInfo.indexOf(':');
    if (colon < 0) {
        qCritical() << "Error: Invalid base64 string format, ':' is missing";
        return result;
    }
    const QString serverPart = rest.mid(at + 1);
    auto refuse = [&result](ShadowSocksConnectionResult::Refusal why, const QString& detail) {
        result.refusal = why;
        result.detail = detail;
        return result;
    };
    static const QRegularExpression serverEnd(QStringLiteral("[/?#]"));
    if (serverPart.startsWith('[')) {
        const int close = serverPart.indexOf(']');
        return refuse(ShadowSocksConnectionResult::Ipv6Host, close < 0 ? serverPart : serverPart.left(close + 1));
    }
    const int portColon = serverPart.indexOf(':');
    if (portColon < 0) {
        qCritical() << "Error: Invalid string format, ':' for port is missing";
        return result;
    }
    result.refusal = ShadowSocksConnectionResult::NotRefused;
    const QString portPart = serverPart.mid(portColon + 1);
    const int q = portPart.indexOf('?');
    const int h = portPart.indexOf('#');
    QString portText = portPart;
    QString tag;
    if (h >= 0 && (q < 0 || h < q)) {
        portText = portPart.left(h);
        tag = portPart.mid(h + 1);
    } else if (q >= 0) {
        portText = portPart.left(q);
        const QString query = h >= 0 ? portPart.mid(q + 1, h - q - 1) : portPart.mid(q + 1);
        if (h >= 0) tag = portPart.mid(h + 1);
        readQuery(query, result);
    }
    result.tag = QUrl::fromPercentEncoding(tag.toUtf8());
    if (portText.endsWith('/')) portText.chop(1);  // "host:port/?plugin=..."
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,5}$"));
    const int port = digits.match(portText).hasMatch() ? portText.toInt() : 0;
    const QString address = serverPart.left(portColon);
    if (address.isEmpty() || port < 1 || port > 65535)
        return refuse(ShadowSocksConnectionResult::BadServer, serverPart.left(serverPart.indexOf(serverEnd)));
    if (result.refusal != ShadowSocksConnectionResult::NotRefused) return result;
    result.serverPort = port;
    result.method = userInfo.left(colon);
    result.password = userInfo.mid(colon + 1);
    result.address = address;
    result.status = 0;
    return result;
}

ShadowSocksConnectionResult ServerApi::tryParseVlessConnection(const QByteArray& link) {
    ShadowSocksConnectionResult result;
    result.status = 1;
    const QUrl url(QString::fromUtf8(link.constData(), static_cast<int>(qstrnlen(link.constData(), link.size()))),
                   QUrl::TolerantMode);
    if (!url.isValid()) {
        qCritical() << "Invalid URL:";
        return result;
    }
    if (url.userInfo().isEmpty()) {
        qCritical() << "Missing user info in URL:";
        return result;
    }
    result.outboundProtocol = url.scheme().toLower();
    result.uuid = url.userInfo();
    result.address = url.host(QUrl::FullyDecoded);
    result.serverPort = url.port(-1);
    if (result.uuid.isEmpty() || result.address.isEmpty() || result.serverPort < 0) {
        qCritical() << "Missing essential connection details (uuid, address, or serverPort):";
        return result;
    }
    const QUrlQuery query(url);
    result.flow = query.queryItemValue(QStringLiteral("flow"));
    result.type = query.queryItemValue(QStringLiteral("type"));
    result.security = query.queryItemValue(QStringLiteral("security"));
    result.fingerprint = query.queryItemValue(QStringLiteral("fp"));
    result.sni = query.queryItemValue(QStringLiteral("sni"));
    result.pbk = query.queryItemValue(QStringLiteral("pbk"));
    result.sid = query.queryItemValue(QStringLiteral("sid"));
    result.mode = query.queryItemValue(QStringLiteral("mode"));
    result.path = query.queryItemValue(QStringLiteral("path"), QUrl::FullyDecoded);
    result.tag = url.fragment(QUrl::FullyDecoded);
    result.host = query.queryItemValue(QStringLiteral("host"), QUrl::FullyDecoded);
    result.serviceName = query.queryItemValue(QStringLiteral("serviceName"), QUrl::FullyDecoded);
    // The transports the generated document carries; REALITY does not run over ws.
    const QString transport = result.type.toLower();
    static const QStringList carried = {"", "tcp", "xhttp", "ws", "grpc"};
    if (!carried.contains(transport)) {
        qCritical() << "Unsupported transport:" << result.type;
        result.refusal = ShadowSocksConnectionResult::UnsupportedOption;
        result.detail = QStringLiteral("type=%1").arg(result.type);
        return result;
    }
    if (transport == QLatin1String("ws") && result.security == QLatin1String("reality")) {
        result.refusal = ShadowSocksConnectionResult::UnsupportedOption;
        result.detail = QStringLiteral("type=ws&security=reality");
        return result;
    }
    if (transport == QLatin1String("grpc")) result.multiMode = result.mode == QLatin1String("multi");
    if (result.security != QLatin1String("tls") && (result.pbk.isEmpty() || result.sni.isEmpty())) {
        qCritical() << "Missing essential connection details (sni, pbk):";
        result.uuid.clear();
        result.address.clear();
        result.serverPort = -1;
        return result;
    }
    if (result.type == QLatin1String("xhttp") &&
        (result.path.isEmpty() || result.mode.isEmpty() || result.security.isEmpty())) {
        qCritical() << "Missing essential connection details for xhttp (path, mode, security):";
        return result;
    }
    result.status = 0;
    return result;
}

}  // namespace vpn
