#include "gui/update/new_version_dialog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <QStringList>
#include <QUrl>

#include <cerrno>
#include <memory>
#include <utility>

#include "app_build_settings.h"
#include "build_constants.h"
#include "common/global/application_paths.h"
#include "common/global/standard_paths.h"
#include "gui/ui_message/ui_message.h"
#include "gui/update/update_installer.h"
#include "i_server_api.h"
#include "vpn_manager.h"

namespace {

#ifdef KESTRAVA_TEST_HOOKS
qint64 maxImageBytes = NewVersionDialog::kMaxImageBytes;
#else
constexpr qint64 maxImageBytes = NewVersionDialog::kMaxImageBytes;
#endif

QString executableFolder() {
    const QString dir = global::ApplicationPaths::applicationDir();
    return dir.isEmpty() ? QCoreApplication::applicationDirPath() : dir;
}

// The most the announced size reserves at once.
constexpr qint64 kReserveCapBytes = qint64(512) << 20;

QString builtInVersion() { return QLatin1String(vpn::build::kAppVersion); }

// The text before the second-last "."; empty when there are fewer than two.
QString cutBeforeSecondLastDot(const QString& version, bool* cut) {
    *cut = false;
    bool seenOne = false;
    for (int i = version.size() - 1; i >= 0; --i) {
        if (version.at(i) != QLatin1Char('.')) continue;
        if (seenOne) {
            *cut = true;
            return version.left(i);
        }
        seenOne = true;
    }
    return {};
}

// A private folder of the user's, made 0700 when missing and refused when it
// is a link or someone else's.
bool ensurePrivateFolder(const QString& path) {
    const QByteArray p = QFile::encodeName(path);
    if (::mkdir(p.constData(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st {};
    if (::lstat(p.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
    return (st.st_mode & 077) == 0 || ::chmod(p.constData(), 0700) == 0;
}

// Writes the whole image to a new file that no link can redirect.
bool writeImage(const QString& path, const QByteArray& image) {
    const QByteArray p = QFile::encodeName(path);
    if (::unlink(p.constData()) != 0 && errno != ENOENT) return false;
    const int fd = ::open(p.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const char* data = image.constData();
    qint64 left = image.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, static_cast<size_t>(left));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::close(fd);
            ::unlink(p.constData());
            return false;
        }
        data += n;
        left -= n;
    }
    return ::close(fd) == 0;
}

}  // namespace

bool hasNewVersionForDevice(const LastVersionGettingResult& answer) {
    static const QRegularExpression digits(QStringLiteral("\\d+"));
    const QStringList local = builtInVersion().split(QLatin1Char('.'));
    const QStringList server = answer.version.split(QLatin1Char('.'));
    qDebug() << "Versions: built-in" << builtInVersion() << "server" << answer.version;
    int next = 0;
    for (const QString& part : server) {
        if (!digits.match(part).hasMatch()) return false;
        const qlonglong s = part.toLongLong();
        if (next >= local.size()) {
            if (s != 0) return true;
            continue;
        }
        const QString& mine = local.at(next++);
        if (!digits.match(mine).hasMatch()) return true;
        const qlonglong l = mine.toLongLong();
        qDebug() << "Compare" << s << l;
        if (s > l) return true;
        if (s < l) return false;
    }
    return false;
}

NewVersionDialog::NewVersionDialog(vpn::VpnManager& vpnManager)
    : vpnManager_(vpnManager),
      testFile_(executableFolder() + QStringLiteral("/upd.txt")) {
    qRegisterMetaType<NewVersionDialog::Actions>("NewVersionDialog::Actions");
    qRegisterMetaType<NewVersionDialog::Version>("NewVersionDialog::Version");
    if (testFile_.exists()) testFile_.open(QIODevice::ReadOnly | QIODevice::Text);
}

NewVersionDialog::~NewVersionDialog() = default;

#ifdef KESTRAVA_TEST_HOOKS
void NewVersionDialog::setMaxImageBytes_test(qint64 bytes) { maxImageBytes = bytes; }
#endif

QString NewVersionDialog::productSiteUrl() const { return QLatin1String(vpn::build::kProductSiteUrl); }

QString NewVersionDialog::imageFilePath() {
    const QString temp = global::StandardPaths::userTempLocation();
    if (temp.isEmpty()) return {};
    return temp + QStringLiteral("/zorvikupdate/Kestrava.dmg");
}

char NewVersionDialog::testFileMark() const {
    if (!testFile_.isOpen() || !testFile_.seek(0)) return 0;
    char c = 0;
    return testFile_.getChar(&c) ? c : 0;
}

bool NewVersionDialog::hasForceUpdatesMoc() const { return testFileMark() == '2'; }

bool NewVersionDialog::hasNewVersionForDeviceMoc() const {
    const char c = testFileMark();
    return c == '1' || c == '2';
}

bool NewVersionDialog::isUpdateForce(const LastVersionGettingResult& answer) const {
    if (testFile_.isOpen()) return hasForceUpdatesMoc();
    const QString mine = builtInVersion();
    if (mine.isEmpty() || answer.version.isEmpty()) return false;
    bool cutMine = false, cutTheirs = false;
    const QString a = cutBeforeSecondLastDot(mine, &cutMine);
    const QString b = cutBeforeSecondLastDot(answer.version, &cutTheirs);
    return cutMine && cutTheirs && !a.isEmpty() && !b.isEmpty() && a != b;
}

bool NewVersionDialog::checkUpdate() {
    return checkUpdate(vpnManager_.getAPIService().receiveLastVersion());
}

bool NewVersionDialog::checkUpdate(const LastVersionGettingResult& answer) {
    if ((answer.status == 0 || testFile_.isOpen()) && hasNewVersionForDevice(answer)) {
        updateInfo_ = answer;
        return true;
    }
    return false;
}

bool NewVersionDialog::checkForceUpdate() {
    const LastVersionGettingResult answer = vpnManager_.getAPIService().receiveLastVersion();
    if (testFile_.isOpen()) return hasForceUpdatesMoc();
    if (answer.status != 0) return false;
    updateInfo_ = answer;
    return hasNewVersionForDevice(answer) && isUpdateForce(answer);
}

void NewVersionDialog::setProgressIndicatorVisibility(bool visible) {
    if (visible) {
        emit showDownloadProgress(0);
    } else {
        emit resetWindow();
    }
}

void NewVersionDialog::onCheckUpdate() {
    if (checkUpdate()) {
        const bool forced = checkForceUpdate();
        isForce_ = forced;
        version_ = 2 - (forced ? 1 : 0);
        emit showUpdate(forced, isRunningApp_);
        return;
    }
    UIMessage::information(tr("title.you_have_actual_version"), tr("message.you_have_actual_version"));
}

void NewVersionDialog::onCancelInstall() {
    if (isDownloading_) {
        emit signalCancelDownload();
        return;
    }
    emit updateFininished(isForce_ ? ForcedUpdateDeclined : OptionalUpdateDeclined, isRunningApp_);
}

void NewVersionDialog::onInstallNow() { startDownload(); }

void NewVersionDialog::startDownload() {
    if (isDownloading_) return;  // a second click while one runs
    emit showDownloadProgress(0);
    isDownloading_ = true;

    const QUrl url(updateInfo_.url);
    bool ok = url.isValid() && url.scheme() == QLatin1String("https");
    bool cancelled = false;
    QByteArray image;
    if (!ok) qWarning() << "Update address refused: not https";
    if (ok) {
        auto manager = std::make_unique<QNetworkAccessManager>();
        QNetworkRequest request(url);
        request.setSslConfiguration(QSslConfiguration::defaultConfiguration());
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        std::unique_ptr<QNetworkReply> reply(manager->get(request));
        QEventLoop loop;
        const auto fail = [&] {
            ok = false;
            reply->abort();
            loop.quit();
        };
        connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
        connect(reply.get(), &QNetworkReply::errorOccurred, &loop, [&](QNetworkReply::NetworkError code) {
            if (code < 100) fail();
        });
        const auto cancel = connect(this, &NewVersionDialog::signalCancelDownload, &loop, [&] {
            cancelled = true;
            fail();
        });
        connect(reply.get(), &QNetworkReply::metaDataChanged, &loop, [&] {
            // Only a 200 counts: an error page or a redirect is not fetched further.
            const QVariant http = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            if (http.isValid() && http.toInt() != 200) {
                qWarning() << "Update download refused: HTTP" << http.toInt();
                fail();
                return;
            }
            const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
            if (length.isValid() && length.toLongLong() > maxImageBytes) {
                qWarning() << "Update image announced too large:" << length.toLongLong();
                fail();
            } else if (length.isValid() && length.toLongLong() > 0) {
                // No more than a real image needs on a server's word alone.
                image.reserve(static_cast<int>(qMin(length.toLongLong(), kReserveCapBytes)));
            }
        });
        connect(reply.get(), &QNetworkReply::readyRead, &loop, [&] {
            if (!ok) return;
            if (image.size() + reply->bytesAvailable() > maxImageBytes) {
                qWarning() << "Update image too large";
                fail();
                return;
            }
            image += reply->readAll();
        });
        connect(reply.get(), &QNetworkReply::downloadProgress, &loop, [this](qint64 received, qint64 total) {
            const double fraction = total == 0 ? 1.0 : static_cast<double>(received * 100 / total) / 100.0;
            emit showDownloadProgress(fraction);
        });
        if (!reply->isFinished()) loop.exec();
        disconnect(cancel);
        if (ok) {
            if (image.size() + reply->bytesAvailable() > maxImageBytes) {
                ok = false;
            } else {
                image += reply->readAll();
            }
        }
        const int http = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (ok && (reply->error() != QNetworkReply::NoError || http != 200)) {
            qWarning() << "Update download refused: HTTP" << http << reply->errorString();
            ok = false;
        }
    }
    bool installed = false;
    if (ok) installed = saveReceivedData(std::move(image));
    isDownloading_ = false;
    if (installed || cancelled) {
        emit updateFininished(DownloadEnded, isRunningApp_);
    } else {
        emit updateError(isForce_ ? Required : Optional, isRunningApp_);
    }
}

bool NewVersionDialog::saveReceivedData(QByteArray image) {
    const QString path = imageFilePath();
    if (path.isEmpty()) return false;
    const QString folder = QFileInfo(path).path();
    if (!ensurePrivateFolder(folder) || !writeImage(path, image)) {
        qWarning() << "Cannot write the update image";
        return false;
    }
    image.clear();
    QString detail;
    const bool ok = update::installImage(
        path, global::ApplicationPaths::appRootDir(),
        [](const QString& version) {
            LastVersionGettingResult candidate;
            candidate.version = version;
            return hasNewVersionForDevice(candidate);
        },
        &detail);
    if (!ok) qWarning() << "Update not installed:" << detail;
    return ok;
}
