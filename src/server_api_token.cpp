// The bearer token's check and refresh, the application configuration and
// the IP information.
#include <QDebug>

#include "pretty_print.h"
#include "server_api.h"

namespace vpn {

void ServerApi::refreshTokenIfNeed() {
    const QDateTime modified = getTokenModifyDt();
    const QString token = getToken();
    if (token.isEmpty()) {
        return;
    }
    if (modified.isValid() && modified.secsTo(QDateTime::currentDateTime()) < 301) {
        return;
    }
    if (refreshToken() || checkToken()) {
        return;
    }
    clearToken();
    qDebug() << "Clear invalid token";
}

bool ServerApi::isTokenExpired() {
    qDebug() << "Check is token expired";
    if (getToken().isEmpty()) {
        qDebug() << "Token is empty";
        return false;
    }
    return !checkToken();
}

bool ServerApi::checkToken() {
    const QByteArray body = makeRequestAndSend(serviceUrl(QStringLiteral("/token/check"), QString(), false),
                                               OperationType::Post, QJsonObject(), true, true);
    RequestResult result;
    QJsonDocument document;
    // No usable answer keeps the token.
    if (!tryParseJson(body, document, result)) {
        return true;
    }
    const QJsonObject object = document.object();
    if (!parseResponseStatus(object, result)) {
        return result.status != 7;
    }
    const QJsonObject data = object.value(QLatin1String("data")).toObject();
    if (data.contains(QLatin1String("is_valid"))) {
        const QJsonValue valid = data.value(QLatin1String("is_valid"));
        return valid.isBool() ? valid.toBool() : true;
    }
    return true;
}

bool ServerApi::refreshToken() {
    const QByteArray body = makeRequestAndSend(serviceUrl(QStringLiteral("/token/refresh"), QString(), false),
                                               OperationType::Get, QJsonObject(), true, true);
    RequestResult result;
    QJsonDocument document;
    if (!tryParseJson(body, document, result)) {
        return false;
    }
    const QJsonObject object = document.object();
    if (!parseResponseStatus(object, result)) {
        return false;
    }
    const QJsonObject data = object.value(QLatin1String("data")).toObject();
    if (!data.contains(QLatin1String("token"))) {
        return false;
    }
    const QString token = data.value(QLatin1String("token")).toString();
    setToken(token);
    emit tokenRefreshed(token);
    qDebug() << "Token refreshed";
    return true;
}

AppConfigGettingResult ServerApi::receiveAppConfig(const QString& locale) {
    QMap<QString, QString> headers;
    if (!locale.isEmpty()) {
        headers.insert(QStringLiteral("x-locale"), locale.toLower());
    }
    refreshTokenIfNeed();
    const QByteArray body = makeRequestAndSend(serviceUrl(QStringLiteral("/app/config"), QString(), false),
                                               OperationType::Get, QJsonObject(), true, true, headers);
    const AppConfigGettingResult result = tryParseAppConfig(body);
    qDebug() << "config" << result.feedbackUrl;
    return result;
}

AppConfigGettingResult ServerApi::tryParseAppConfig(const QByteArray& body) {
    AppConfigGettingResult result;
    QJsonDocument document;
    if (!tryParseJson(body, document, result)) {
        return result;
    }
    qDebug() << "reasons response:" << prettyPrint::prettyPrintJsonQt(document);
    const QJsonObject object = document.object();
    if (!parseResponseStatus(object, result)) {
        return result;
    }
    const QJsonObject data = object.value(QLatin1String("data")).toObject();
    if (data.isEmpty()) {
        result.status = 4;
        qCritical() << "ERROR: Node Info Incorrect Json Format!";
        return result;
    }
    result.trustpilotUrl = data.value(QLatin1String("trustpilot_url")).toString();
    result.feedbackUrl = data.value(QLatin1String("feedback_url")).toString();
    const QJsonValue adPerDay = data.value(QLatin1String("ad_per_day"));
    if (!adPerDay.isUndefined() && !adPerDay.isNull()) {
        result.adPerDay = adPerDay.toInt();
    }
    const QJsonValue adShowsDelay = data.value(QLatin1String("ad_shows_delay"));
    if (!adShowsDelay.isUndefined() && !adShowsDelay.isNull()) {
        result.adShowsDelay = adShowsDelay.toInt();
    }
    result.status = 0;
    return result;
}

IpGettingResult ServerApi::receiveIp() {
    IpGettingResult result;
    result.status = 0;
    result.hasIp = true;
    result.ip = QStringLiteral("127.0.0.1");
    result.countryCode = QStringLiteral("qwe");
    result.countryName = QStringLiteral("qwe");
    return result;
}

bool ServerApi::isGapiOk(const QUrl& url) {
    refreshTokenIfNeed();
    const QByteArray body = makeRequestAndSend(QStringLiteral("%1/ip").arg(url.toString()), OperationType::Get,
                                               QJsonObject(), false, true);
    const IpGettingResult result = processReceiveIpDataNewVersion(body);
    return result.status == 0 && !result.countryCode.isEmpty();
}

IpGettingResult ServerApi::processReceiveIpDataNewVersion(const QByteArray& body) {
    IpGettingResult result;
    qDebug() << "IP JSON response: " << prettyPrint::prettyPrintJsonQt(body);
    QJsonDocument document;
    if (!tryParseJson(body, document, result)) {
        return result;
    }
    const QJsonObject object = document.object();
    if (!parseResponseStatus(object, result)) {
        return result;
    }
    result.ip = object.value(QLatin1String("ip")).toString();
    result.hasIp = true;
    result.countryCode = object.value(QLatin1String("country_code")).toString().toLower();
    result.countryName = object.value(QLatin1String("country_name")).toString();
    result.city = object.value(QLatin1String("city")).toString();
    return result;
}

}  // namespace vpn
