#include "server_api.h"

#include <QDebug>
#include <QNetworkAccessManager>
#include <QSslConfiguration>
#include <QUrlQuery>

#include <memory>

#include "app_build_settings.h"
#include "pretty_print.h"

namespace vpn {

// Not built yet: no probe answers.
bool ServerApi::isThereInternet(int) { return false; }
bool ServerApi::waitForInternetStarted(int) { return false; }

namespace {

// The same re-serialisation of the address every request gets.
QUrl probeUrl(const QString& url) { return QUrl(QUrlQuery(url).query(QUrl::PrettyDecoded), QUrl::TolerantMode); }

}  // namespace

bool ServerApi::checkHasSslHandshakeError() {
    setLastNetError(QNetworkReply::NoError);
    const QUrl url = probeUrl(serviceUrl(QStringLiteral("/connection/ssl/check"), QString(), false));
    qDebug() << "Check ssl url:" << url.host();
    QNetworkRequest request(url);
    auto tls = QSslConfiguration::defaultConfiguration();
    tls.setProtocol(QSsl::AnyProtocol);
    request.setSslConfiguration(tls);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setRawHeader("Accept", "application/json");
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    std::unique_ptr<QNetworkAccessManager> manager(new QNetworkAccessManager);
    std::unique_ptr<QNetworkReply> reply(manager->get(request));
    waitForReply(reply.get(), 80000);
    const QByteArray body = reply->isOpen() ? reply->readAll() : QByteArray();
    const auto error = getLastNetError();
    qDebug() << "Check BACK request reply:" << body.size() << "bytes";
    qDebug() << "Possible error:" << reply->errorString();
    return error == QNetworkReply::SslHandshakeFailedError;
}

bool ServerApi::isBlockedDueTorrents() {
    const QUrl url = probeUrl(QStringLiteral("http://%1/null.txt").arg(QLatin1String(build::kProbeAddress)));
    std::unique_ptr<QNetworkAccessManager> manager(new QNetworkAccessManager);
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    std::unique_ptr<QNetworkReply> reply(manager->get(request));
    waitForReply(reply.get(), kRequestTimeoutMs);
    const QUrl target = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
    qDebug() << "REDIRECTED URL:" << target;
    qDebug() << "Possible error:" << reply->errorString();
    return target.isValid();
}

bool ServerApi::isServiceOk(const QUrl& url) {
    const QByteArray body = makeRequestAndSend(url.toString(), OperationType::Get, QJsonObject(), false, true);
    const ServiceStatus status = tryParseServiceIsOk(body);
    return status.isOk && status.status == 0;
}

ServerApi::ServiceStatus ServerApi::tryParseServiceIsOk(const QByteArray& body) {
    ServiceStatus result;
    QJsonDocument document;
    if (!tryParseJson(body, document, result)) {
        return result;
    }
    qDebug() << "reasons response:" << prettyPrint::prettyPrintJsonQt(document);
    const QJsonObject object = document.object();
    if (!parseResponseStatus(object, result)) {
        return result;
    }
    result.isOk = object.value(QLatin1String("service")).toString().toLower() == QLatin1String("ok");
    result.status = 0;
    return result;
}

}  // namespace vpn
