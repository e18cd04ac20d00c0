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

#include <memory>

#include "app_build_settings.h"
#include "server_api.h"

namespace vpn {

namespace {

QString cdnBaseUrl() { return QStringLiteral("https://") + QLatin1String(build::kCdnHost); }

// Waits in a nested event loop for the reply to finish or the time to pass;
// an unfinished reply is aborted.
void waitFor(QNetworkReply* reply, int timeoutMs) {
    if (!reply->isFinished()) {
        QEventLoop loop;
        QTimer timer;
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        timer.start(qMax(0, timeoutMs));
        loop.exec();
    }
    if (!reply->isFinished()) reply->abort();
}

}  // namespace

bool ServerApi::isThereInternet(int seconds) {
    qDebug() << "Is there inet?";
    QNetworkAccessManager manager;
    const QUrl url(cdnBaseUrl() + QStringLiteral("/status.json"));
    qDebug() << url;
    QNetworkRequest request(url);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    request.setSslConfiguration(tls);
    std::unique_ptr<QNetworkReply> reply(manager.get(request));
    waitFor(reply.get(), seconds * 1000);
    const QByteArray body = reply->readAll();
    const bool result = !body.isEmpty();
    qDebug() << " Result:" << (result ? "true" : "false");
    return result;
}

bool ServerApi::waitForInternetStarted(int seconds) {
    const QDateTime start = QDateTime::currentDateTime();
    QElapsedTimer sinceAttempt;
    bool attempted = false;
    for (;;) {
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

// Not built yet: no probe answers.
bool ServerApi::checkHasSslHandshakeError() { return false; }
bool ServerApi::isBlockedDueTorrents() { return false; }

}  // namespace vpn
