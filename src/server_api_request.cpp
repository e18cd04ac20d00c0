// The request machinery every endpoint operation of ServerApi shares.
#include <QCoreApplication>
#include <QDebug>
#include <QEventLoop>
#include <QHash>
#include <QMetaEnum>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QThread>
#include <QTimer>
#include <QUrlQuery>

#include <atomic>
#include <cstdlib>
#include <functional>

#include "pretty_print.h"
#include "server_api.h"
#include "tls_trust.h"

namespace vpn {

namespace {

const char kPlatformKey[] = "macos";
const char kOversizedProperty[] = "kestravaOversized";

// Only the scheme and host of an address go into the log.
QString forLog(const QString& url) {
    const QUrl u(url, QUrl::TolerantMode);
    return u.scheme() + QStringLiteral("://") + u.host();
}

// The waits under way, each ended on its own thread through its context.
struct Abandonment {
    std::atomic<bool> on{false};
    QMutex mutex;
    QHash<QObject*, std::function<void()>> waits;
};

Abandonment& abandonment() {
    static Abandonment a;
    return a;
}

int requestTimeoutMs() {
#ifdef KESTRAVA_TEST_HOOKS
    // Tests that need a request to outlast them.
    if (const char* ms = std::getenv("KESTRAVA_TEST_REQUEST_TIMEOUT_MS")) return std::atoi(ms);
#endif
    return ServerApi::kRequestTimeoutMs;
}

}  // namespace

void ServerApi::abandonAll() {
    Abandonment& a = abandonment();
    QMutexLocker lock(&a.mutex);
    a.on = true;
    for (auto it = a.waits.cbegin(); it != a.waits.cend(); ++it)
        QMetaObject::invokeMethod(it.key(), it.value(), Qt::QueuedConnection);
}

bool ServerApi::isAbandoned() {
    return abandonment().on;
}

QSharedPointer<QNetworkAccessManager> ServerApi::networkManager() {
    if (!networkManager_) {
        networkManager_.reset(new QNetworkAccessManager);
        networkManager_->setAutoDeleteReplies(false);
        // The manager must not outlive the application object.
        const QCoreApplication* app = QCoreApplication::instance();
        if (app && app->thread() == QThread::currentThread()) qAddPostRoutine([] { networkManager_.reset(); });
    }
    return networkManager_;
}

void ServerApi::releaseThreadNetwork() {
    networkManager_.reset();
}

QString ServerApi::getApi(bool alt) {
    return apiSwitcher_.getApi(alt);
}

QString ServerApi::serviceUrl(const QString& path, const QString& scope, bool alt) {
    QString url = QStringLiteral("%1%2").arg(getApi(alt), path);
    if (!scope.isEmpty()) {
        url += QStringLiteral("?scope=%1").arg(scope);
    }
    return url;
}

void ServerApi::prepareRequest(const QString& url, QNetworkRequest& request, bool withTls,
                               const QMap<QString, QString>& extraHeaders) {
    const QUrlQuery query(url);
    request.setUrl(QUrl(query.query(QUrl::PrettyDecoded), QUrl::TolerantMode));
    // Never follow a redirect: a 302 to http would send the request in clear.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    if (withTls) {
        // Peer and host name stay verified, as the default configuration has it.
        auto tls = serviceTlsConfiguration();
        tls.setProtocol(QSsl::AnyProtocol);
        request.setSslConfiguration(tls);
    }
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setRawHeader("Accept", "application/json");
    request.setRawHeader("User-Agent", QStringLiteral("Kestrava/%1 (%2; Qt)")
                                           .arg(QCoreApplication::applicationVersion(), QLatin1String(kPlatformKey))
                                           .toLatin1());
    request.setRawHeader("x-platform-key", url.contains(QLatin1String("offer")) ? QByteArray("ios") : kPlatformKey);
    if (webSiteSwitcher_.isInList()) {
        request.setRawHeader("x-website", webSiteSwitcher_.getUrl().toLatin1());
    }
    for (auto it = extraHeaders.cbegin(); it != extraHeaders.cend(); ++it) {
        if (!it.key().isEmpty() && !it.value().isEmpty()) {
            request.setRawHeader(it.key().toLatin1(), it.value().toLatin1());
        }
    }
}

void ServerApi::addToken(QNetworkRequest& request) {
    const QString token = getToken();
    request.setRawHeader("Authorization", QStringLiteral("Bearer %1").arg(token).toLatin1());
    qDebug() << "Token added to the request";
}

std::pair<QNetworkReply*, QSharedPointer<QNetworkAccessManager>> ServerApi::sendRequest(
    const QString& url, OperationType operation, const QJsonObject& body, bool useToken, bool withTls,
    const QMap<QString, QString>& extraHeaders) {
    QNetworkRequest request;
    prepareRequest(url, request, withTls, extraHeaders);
    if (useToken) {
        addToken(request);
    }
    auto manager = networkManager();
    // No connection is reused between requests. Clearing the cache under a
    // request still waiting (this one is started inside its wait) would
    // orphan that request, so then the peer is asked to close instead.
    if (requestsInFlight_ == 0) {
        manager->clearConnectionCache();
    }
    request.setRawHeader("Connection", "close");
    qDebug() << "JSON request:" << prettyPrint::prettyPrintJsonQt(body);
    QNetworkReply* reply = nullptr;
    switch (operation) {
        case OperationType::Post:
            reply = manager->post(request, QJsonDocument(body).toJson());
            break;
        case OperationType::Put:
            reply = manager->put(request, QJsonDocument(body).toJson());
            break;
        case OperationType::Get:
        default:
            reply = manager->get(request);
            break;
    }
    // Flow control: the transfer pauses while this much is unread.
    reply->setReadBufferSize(kReadChunkBytes);
    return {reply, manager};
}

void ServerApi::waitForReply(QNetworkReply* reply, int milliseconds) {
    waitForReply(reply, milliseconds, nullptr);
}

void ServerApi::waitForReply(QNetworkReply* reply, int milliseconds, QByteArray* body) {
    if (reply == nullptr || reply->isFinished()) {
        return;
    }
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    // Once this wait ends a reply itself, the cancellation it causes is not
    // the reply's error.
    bool ending = false;
    auto end = [&] {
        ending = true;
        timer.stop();
        reply->abort();
        loop.quit();
    };
    auto checkSize = [&](qint64 received, qint64 total) {
        if (!ending && (received > kMaxReplyBytes || total > kMaxReplyBytes)) {
            qDebug() << "Reply too large, aborted";
            reply->setProperty(kOversizedProperty, true);
            setLastNetError(QNetworkReply::OperationCanceledError);
            end();
        }
    };
    const auto c1 = connect(reply, &QNetworkReply::finished, &loop, [&] {
        qDebug() << "Finished request";
        timer.stop();
        loop.quit();
    });
    const auto c2 = connect(reply, &QNetworkReply::sslErrors, &loop, [](const QList<QSslError>& errors) {
        // Not ignored: the handshake fails.
        qDebug() << "SSL ERROR!" << errors;
    });
    const auto c3 = connect(reply, &QNetworkReply::errorOccurred, &loop, [&](QNetworkReply::NetworkError code) {
        if (ending) {
            return;
        }
        qDebug() << "OpenSSL was used for the Qt build " << QSslSocket::sslLibraryBuildVersionString();
        qDebug() << "SSL is supported " << (QSslSocket::supportsSsl() ? "true" : "false");
        qDebug() << "Network error:" << QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(code);
        // finished follows on its own; an abort from inside the reply's error
        // report would finish it a second time.
        setLastNetError(code);
    });
    const auto c4 = connect(reply, &QNetworkReply::downloadProgress, &loop, checkSize);
    // Taking the data as it comes frees the reply's bounded buffer, so the
    // transfer goes on while no more than the limit is held.
    const auto c6 = connect(reply, &QNetworkReply::readyRead, &loop, [&] {
        if (body == nullptr || ending) {
            return;
        }
        body->append(reply->readAll());
        checkSize(body->size(), -1);
    });
    const auto c5 = connect(reply, &QNetworkReply::metaDataChanged, &loop, [&] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid()) {
            checkSize(0, length.toLongLong());
        }
    });
    connect(&timer, &QTimer::timeout, &loop, [&] {
        qDebug() << "Network timeout";
        end();
        setLastNetError(QNetworkReply::TimeoutError);
    });
    const auto abandon = [&] {
        if (ending) {
            return;
        }
        qDebug() << "Request abandoned";
        end();
        setLastNetError(QNetworkReply::OperationCanceledError);
    };
    Abandonment& a = abandonment();
    {
        QMutexLocker lock(&a.mutex);
        if (!a.on) {
            // The timer lives on this thread: the abandonment runs here.
            a.waits.insert(&timer, abandon);
        }
    }
    if (a.on) {
        abandon();
    }
    timer.start(milliseconds);
    if (!ending) {
        loop.exec();
    }
    {
        QMutexLocker lock(&a.mutex);
        a.waits.remove(&timer);
    }
    for (const auto& c : {c1, c2, c3, c4, c5, c6}) {
        disconnect(c);
    }
}

bool ServerApi::isOversized(const QNetworkReply* reply) {
    return reply != nullptr && reply->property(kOversizedProperty).toBool();
}

QByteArray ServerApi::makeRequestAndSend(const QString& url, OperationType operation, const QJsonObject& body,
                                         bool useToken, bool withTls, const QMap<QString, QString>& extraHeaders) {
    setLastNetError(QNetworkReply::NoError);
    auto sent = sendRequest(url, operation, body, useToken, withTls, extraHeaders);
    QNetworkReply* reply = sent.first;
    qDebug() << "Request: " << forLog(url);
    QByteArray answer;
    ++requestsInFlight_;
    waitForReply(reply, requestTimeoutMs(), &answer);
    --requestsInFlight_;
    if (isOversized(reply)) {
        answer.clear();
    } else if (reply->isOpen()) {
        answer += reply->readAll();
    }
    const auto error = getLastNetError();
    // The wait is over and no signal of the reply is being delivered.
    delete reply;
    if (error == QNetworkReply::AuthenticationRequiredError && useToken && isTokenExpired()) {
        clearToken();
        qDebug() << "Token cleared!";
    }
    return answer;
}

QByteArray ServerApi::request(const QString& url, OperationType operation, const QJsonObject& body, bool useToken,
                              bool withTls, const QMap<QString, QString>& extraHeaders) {
    refreshTokenIfNeed();
    return makeRequestAndSend(url, operation, body, useToken, withTls, extraHeaders);
}

void ServerApi::setLastNetError(QNetworkReply::NetworkError error) {
    QMutexLocker lock(&lastNetErrorMutex_);
    lastNetError_ = error;
}

QNetworkReply::NetworkError ServerApi::getLastNetError() const {
    QMutexLocker lock(&lastNetErrorMutex_);
    return lastNetError_;
}

bool ServerApi::tryParseJson(const QByteArray& body, QJsonDocument& document, RequestResult& result) {
    if (body.isEmpty()) {
        result.status = 1;
        result.message = QStringLiteral("Fail");
        return false;
    }
    QJsonParseError error{};
    document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError) {
        result.status = 4;
        result.message = QString::fromLatin1(body.constData(),
                                             static_cast<int>(qstrnlen(body.constData(), body.size())));
        return false;
    }
    return true;
}

bool ServerApi::parseResponseStatus(const QJsonObject& object, RequestResult& result) {
    const int code = object.contains(QLatin1String("status_code")) ? object.value(QLatin1String("status_code")).toInt()
                                                                   : 0;
    const bool failed = object.contains(QLatin1String("error")) || object.contains(QLatin1String("message")) ||
                        code == 429;
    if (!failed) {
        result.status = 0;
        return true;
    }
    result.status = code == 401 ? 7 : code == 429 ? 6 : 1;
    if (object.contains(QLatin1String("message"))) {
        result.message = object.value(QLatin1String("message")).toString();
    }
    if (object.contains(QLatin1String("error"))) {
        result.message = object.value(QLatin1String("error")).toString();
    }
    return false;
}

}  // namespace vpn
