#include "client_mac_platform.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QSslConfiguration>
#include <QTimer>
#include <QUrl>

#include "app_build_settings.h"
#include "logger/logger.h"
#include "common/platform/darwin/app_kit_version.h"
#include "platform/darwin/appearance.h"
#include "platform/darwin/authorization.h"
#include "platform/darwin/bundle_info.h"
#include "platform/darwin/main_bundle.h"
#include "tls_trust.h"

namespace {

// NSAppKitVersionNumber10_14: the first system with a dark appearance.
constexpr double kAppKitWithDarkAppearance = 1671;

constexpr char kAdminRight[] = "system.privilege.admin";
constexpr darwin::AuthorizationFlags kAdminFlags = darwin::kAuthorizationFlagInteractionAllowed |
                                                   darwin::kAuthorizationFlagExtendRights |
                                                   darwin::kAuthorizationFlagPreAuthorize;

// The administrator's consent; null when refused or cancelled.
darwin::AuthorizationRef askAdministrator(darwin::OSStatus* status) {
    darwin::AuthorizationRef authorization = nullptr;
    *status = darwin::authorizationCreate({{kAdminRight, 0}}, kAdminFlags, &authorization);
    return *status == darwin::errAuthorizationSuccess ? authorization : nullptr;
}

void release(darwin::AuthorizationRef authorization) {
    if (authorization) darwin::authorizationFree(authorization, darwin::kAuthorizationFlagDestroyRights);
}

struct Outcome {
    bool started = false;
    bool succeeded = false;  // exited with 0
    int exitCode = -1;
    QByteArray output;
};

// Runs program with the caller's own rights and waits for its end.
Outcome runAsCaller(const QString& program, const QStringList& arguments, bool readOutput) {
    Outcome outcome;
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    if (!readOutput) process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start();
    if (!process.waitForStarted(-1)) return outcome;
    outcome.started = true;
    process.waitForFinished(-1);
    if (process.exitStatus() == QProcess::NormalExit) outcome.exitCode = process.exitCode();
    outcome.succeeded = outcome.exitCode == 0;
    // Lines in pieces as the system's reader takes them.
    while (readOutput && !process.atEnd()) outcome.output += process.readLine(1024);
    return outcome;
}

}  // namespace

bool PopoverWindow::isAppRun() {
    darwin::OSStatus status = 0;
    darwin::AuthorizationRef authorization = askAdministrator(&status);
    if (!authorization) {
        LOG->warn("Do cmd failure: launchctl list");
        LOG->warn("failure! {}", status);
        return false;
    }
    const Outcome listed = runAsCaller(QStringLiteral("/bin/launchctl"), {QStringLiteral("list")}, true);
    release(authorization);
    return listed.succeeded && QString::fromUtf8(listed.output).contains("zorvikvpnd", Qt::CaseInsensitive);
}

bool PopoverWindow::runAppScript(const QString& command, const QString&) {
    const QStringList words = QProcess::splitCommand(command);
    darwin::OSStatus status = 0;
    darwin::AuthorizationRef authorization = words.isEmpty() ? nullptr : askAdministrator(&status);
    const Outcome run = authorization ? runAsCaller(words.first(), words.mid(1), false) : Outcome{};
    release(authorization);
    if (!run.succeeded) {
        LOG->warn("Do cmd failure: {}", command.toStdString());
        LOG->warn("failure! {}", run.started ? "exit code " + std::to_string(run.exitCode) : std::to_string(status));
        return false;
    }
    LOG->info("success!");
    return true;
}

bool PopoverWindow::runC(const QString& path, const QString& argument) {
    darwin::OSStatus status = 0;
    darwin::AuthorizationRef authorization = askAdministrator(&status);
    if (!authorization) {
        LOG->error("Copy Rights Unsuccessful: {}", status);
        return false;
    }
    const Outcome run = runAsCaller(path, {path, argument}, false);
    if (!run.succeeded) {
        LOG->error("Error: {}", run.started ? darwin::errAuthorizationToolExecuteFailure : status);
        release(authorization);
        return false;
    }
    QElapsedTimer waited;
    waited.start();
    for (qint64 left = 500; left > 0; left = 500 - waited.elapsed())
        QCoreApplication::processEvents(QEventLoop::AllEvents, static_cast<int>(qMin<qint64>(left, 100)));
    release(authorization);
    return true;
}

QString execCmd(const QString& command) {
    const QStringList words = QProcess::splitCommand(command);
    if (words.isEmpty()) return {};
    QProcess process;
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(words.first(), words.mid(1));
    if (!process.waitForStarted(-1)) return {};
    process.waitForFinished(-1);
    QString text;
    while (!process.atEnd()) text += QString::fromUtf8(process.readLine(1024));
    return text;
}

QByteArray getKastil() {
    return {};
}
QByteArray additionalData() {
    return {};
}
QByteArray primaryData() {
    return {};
}

namespace vpn {

MacPlatform::MacPlatform(const QString& storeHost)
    : storeHost_(storeHost.isEmpty() ? QString::fromLatin1(build::kStoreLookupHost) : storeHost) {}

LastVersionGettingResult MacPlatform::receiveLastStoreVersion() {
    LastVersionGettingResult result;
    result.status = 1;

    const std::optional<QVariantMap> info = darwin::copyInfoDictionaryForUrl(darwin::mainBundlePath());
    const QString bundleId = info ? info->value(QStringLiteral("CFBundleIdentifier")).toString() : QString();
    QUrl url(QStringLiteral("https://%1/lookup").arg(storeHost_));
    // Every character that could end the value is escaped ("+" too).
    url.setQuery(QStringLiteral("bundleId=%1&entity=desktopSoftware")
                     .arg(QString::fromLatin1(QUrl::toPercentEncoding(bundleId))));

    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QSslConfiguration tls = vpn::serviceTlsConfiguration();
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    request.setSslConfiguration(tls);

    QNetworkAccessManager manager;
    QNetworkReply* reply = manager.get(request);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // A reply that grows past any real one counts as none.
    bool tooBig = false;
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [&tooBig, reply](qint64 received, qint64 total) {
        if (received > kMaxStoreReplyBytes || total > kMaxStoreReplyBytes) {
            tooBig = true;
            reply->abort();
        }
    });
    QTimer::singleShot(kStoreTimeoutMs, reply, &QNetworkReply::abort);
    if (!reply->isFinished()) loop.exec(QEventLoop::ExcludeUserInputEvents);

    const int code = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray body = tooBig ? QByteArray() : reply->readAll();
    reply->deleteLater();
    if (body.isEmpty() || code != 200) {
        LOG->warn("Ошибка получения информации с Mac AppStore ({})", code);
        return result;
    }
    const QJsonObject answer = QJsonDocument::fromJson(body).object();
    if (answer.value(QStringLiteral("resultCount")).toInt(-1) == 1) {
        result.version = answer.value(QStringLiteral("results")).toArray().at(0).toObject().value("version").toString();
        result.status = 0;
    }
    return result;
}

bool MacPlatform::runSystemCommand(const QString&, const QStringList&) {
    return false;
}

QVector<NetworkAdapterSettings> MacPlatform::networkAdapterSettings() {
    return {};
}

bool MacPlatform::isDarkTheme() {
    if (darwin::appKitVersionNumber() < kAppKitWithDarkAppearance) {
        LOG->warn("Changing the theme works with macOS 10.14 and later.");
        return false;
    }
    return darwin::appearance::effectiveAppearanceName() == QLatin1String(darwin::appearance::kDarkAqua);
}

}  // namespace vpn
