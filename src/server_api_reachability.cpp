#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QTimer>
#include <QUrlQuery>

#include <memory>

#include "app_build_settings.h"
#include "pretty_print.h"
#include "server_api.h"
#include "tls_trust.h"

namespace vpn {

namespace {

QString cdnBaseUrl() {
    return QStringLiteral("https://") + QLatin1String(build::kCdnHost);
}

}  // namespace

bool ServerApi::isThereInternet(int seconds) {
    qDebug() << "Is there inet?";
    QNetworkAccessManager manager;
    const QUrl url(cdnBaseUrl() + QStringLiteral("/status.json"));
    qDebug() << url;
    QNetworkRequest request(url);
    QSslConfiguration tls = serviceTlsConfiguration();
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    request.setSslConfiguration(tls);
    std::unique_ptr<QNetworkReply> reply(manager.get(request));
    reply->setReadBufferSize(kReadChunkBytes);
    QByteArray body;
    waitForReply(reply.get(), seconds * 1000, &body);
    if (isOversized(reply.get())) {
        body.clear();
    } else if (reply->isOpen()) {
        body += reply->readAll();
    }
    const bool result = !body.isEmpty();
    qDebug() << " Result:" << (result ? "true" : "false");
    return result;
}

bool ServerApi::waitForInternetStarted(int seconds) {
    const QDateTime start = QDateTime::currentDateTime();
    QElapsedTimer sinceAttempt;
    bool attempted = false;
    for (;;) {
        if (isAbandoned()) {
            return false;
        }
        const qint64 spent = start.secsTo(QDateTime::currentDateTime());
        qDebug() << "spentTime > timeoutSec" << spent << ">" << seconds;
        if (spent > seconds) {
            qWarning() << "Internet is not started";
            return false;
        }
        if (attempted && sinceAttempt.elapsed() < 1000) {
            // Wait out the rest of the second between attempts with events running.
            QEventLoop pause;
            QTimer::singleShot(static_cast<int>(1000 - sinceAttempt.elapsed()), &pause, &QEventLoop::quit);
            pause.exec();
            continue;
        }
        if (isThereInternet(seconds)) return true;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
        attempted = true;
        sinceAttempt.start();
    }
}

namespace {

// The same re-serialisation of the address every request gets.
QUrl probeUrl(const QString& url) {
    return QUrl(QUrlQuery(url).query(QUrl::PrettyDecoded), QUrl::TolerantMode);
}

}  // namespace

bool ServerApi::checkHasSslHandshakeError() {
    setLastNetError(QNetworkReply::NoError);
    const QUrl url = probeUrl(serviceUrl(QStringLiteral("/connection/ssl/check"), QString(), false));
    qDebug() << "Check ssl url:" << url.host();
    QNetworkRequest request(url);
    auto tls = serviceTlsConfiguration();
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
