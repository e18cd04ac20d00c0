#include "gui/update/new_version_dialog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>
#include <QThread>
#include <QUrl>

#include <cerrno>

#include "app_build_settings.h"
#include "build_constants.h"
#include "common/global/application_paths.h"
#include "common/global/standard_paths.h"
#include "gui/ui_message/ui_message.h"
#include "gui/update/image_download.h"
#include "gui/update/update_installer.h"
#include "helper/helper_checks_pause.h"
#include "i_server_api.h"
#include "server_api.h"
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

QString builtInVersion() {
    return QLatin1String(vpn::build::kAppVersion);
}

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

// Writes the whole image to a new file that no link can redirect.
bool writeImage(const QString& path, const QByteArray& image) {
    const int fd = update::createPrivateFile(path);
    if (fd < 0) return false;
    const char* data = image.constData();
    qint64 left = image.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, static_cast<size_t>(left));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::close(fd);
            return false;
        }
        data += n;
        left -= n;
    }
    return ::close(fd) == 0;
}

NewVersionDialog::Refusal causeOf(update::FetchRefusal refusal) {
    switch (refusal) {
        case update::FetchRefusal::Compressed:
            return NewVersionDialog::Compressed;
        case update::FetchRefusal::TooLarge:
            return NewVersionDialog::TooLarge;
        case update::FetchRefusal::Redirected:
            return NewVersionDialog::Redirected;
        case update::FetchRefusal::Untrusted:
            return NewVersionDialog::UntrustedServer;
        case update::FetchRefusal::Failed:
            break;
    }
    return NewVersionDialog::DownloadFailed;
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
    : vpnManager_(vpnManager), testFile_(executableFolder() + QStringLiteral("/upd.txt")) {
    qRegisterMetaType<NewVersionDialog::Actions>("NewVersionDialog::Actions");
    qRegisterMetaType<NewVersionDialog::Version>("NewVersionDialog::Version");
    if (testFile_.exists()) testFile_.open(QIODevice::ReadOnly | QIODevice::Text);
    clearLeftovers();
}

NewVersionDialog::~NewVersionDialog() {
    if (!checkThread_) return;
    // Ends the check's waits at once (a stalled host would hold the quit for
    // the whole time-out); its answer is dropped with this object.
    checkThread_->quit();
    checkThread_->wait();
    delete checkThread_;
}

#ifdef KESTRAVA_TEST_HOOKS
void NewVersionDialog::setMaxImageBytes_test(qint64 bytes) {
    maxImageBytes = bytes;
}
#endif

QString NewVersionDialog::productSiteUrl() const {
    return QLatin1String(vpn::build::kProductSiteUrl);
}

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

bool NewVersionDialog::hasForceUpdatesMoc() const {
    return testFileMark() == '2';
}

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
    return forcedBy(vpnManager_.getAPIService().receiveLastVersion());
}

bool NewVersionDialog::forcedBy(const LastVersionGettingResult& answer) {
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

void NewVersionDialog::show(bool forced) {
    isForce_ = forced;
    version_ = 2 - (forced ? 1 : 0);
    emit showUpdate(forced, isRunningApp_);
}

void NewVersionDialog::offerUpdate(const LastVersionGettingResult& answer) {
    if (checkUpdate(answer)) show(isUpdateForce(answer));
}

void NewVersionDialog::onCheckUpdate() {
    // Its answer is still to come: one click, one check, at most one box.
    if (checkThread_) return;
    IServerApi& api = vpnManager_.getAPIService();
    const bool testFileOpen = testFile_.isOpen();
    // The GUI thread does not wait: the window stays live while the service
    // is slow, and no click is held to be delivered after the answer.
    checkThread_ = QThread::create([this, &api, testFileOpen] {
        const LastVersionGettingResult first = api.receiveLastVersionOffGuiThread();
        LastVersionGettingResult second;
        if ((first.status == 0 || testFileOpen) && hasNewVersionForDevice(first))
            second = api.receiveLastVersionOffGuiThread();
        vpn::ServerApi::releaseThreadNetwork();
        QMetaObject::invokeMethod(
            this, [this, first, second] { onCheckAnswers(first, second); }, Qt::QueuedConnection);
    });
    checkThread_->start();
    emit checkingChanged();
}

void NewVersionDialog::onCheckAnswers(const LastVersionGettingResult& first, const LastVersionGettingResult& second) {
    checkThread_->wait();
    delete checkThread_;
    checkThread_ = nullptr;
    // The check is over before its answer shows.
    emit checkingChanged();
    if (checkUpdate(first)) {
        show(forcedBy(second));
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

void NewVersionDialog::onInstallNow() {
    startDownload();
}

void NewVersionDialog::startDownload() {
    if (isDownloading_) return;  // a second click while one runs
    emit showDownloadProgress(0);
    isDownloading_ = true;
    bool installed = false;
    update::ImageDownload::End end = update::ImageDownload::End::Refused;
    Refusal cause = DownloadFailed;
    {
        // The helper's checks run tools on this thread; they wait for the download.
        const HelperChecksPause pause;
        update::ImageDownload download(QUrl(updateInfo_.url), imageFilePath(), maxImageBytes);
        connect(&download, &update::ImageDownload::progress, this, [this](qint64 received, qint64 total) {
            const double fraction = total == 0 ? 1.0 : static_cast<double>(received * 100 / total) / 100.0;
            emit showDownloadProgress(fraction);
        });
        const auto cancel = connect(this, &NewVersionDialog::signalCancelDownload, &download,
                                    &update::ImageDownload::cancel);
        QString detail;
        end = download.run(&detail);
        disconnect(cancel);
        if (end == update::ImageDownload::End::Refused) {
            qWarning() << "Update download refused:" << detail;
            cause = causeOf(download.refusal());
        }
    }
    if (end != update::ImageDownload::End::Complete) removeImage();
    if (end == update::ImageDownload::End::Complete) {
        installed = installDownloadedImage();
        cause = ImageRefused;
    }
    isDownloading_ = false;
    if (installed || end == update::ImageDownload::End::Cancelled) {
        emit updateFininished(DownloadEnded, isRunningApp_);
    } else {
        emit updateError(isForce_ ? Required : Optional, isRunningApp_, cause);
    }
}

bool NewVersionDialog::saveReceivedData(QByteArray image) {
    const QString path = imageFilePath();
    if (path.isEmpty()) return false;
    if (!update::ensurePrivateFolder(QFileInfo(path).path()) || !writeImage(path, image)) {
        qWarning() << "Cannot write the update image";
        removeImage();
        return false;
    }
    image.clear();
    return installDownloadedImage();
}

bool NewVersionDialog::installDownloadedImage() {
    QString detail;
    const bool ok = update::installImage(
        imageFilePath(), global::ApplicationPaths::appRootDir(),
        [](const QString& version) {
            LastVersionGettingResult candidate;
            candidate.version = version;
            return hasNewVersionForDevice(candidate);
        },
        &detail);
    if (!ok) qWarning() << "Update not installed:" << detail;
    // Installed or refused, the image has served.
    removeImage();
    return ok;
}

void NewVersionDialog::removeImage() {
    const QString path = imageFilePath();
    if (path.isEmpty()) return;
    ::unlink(QFile::encodeName(path).constData());
    ::rmdir(QFile::encodeName(QFileInfo(path).path()).constData());
}

void NewVersionDialog::clearLeftovers() {
    const QString path = imageFilePath();
    struct stat st {};
    if (path.isEmpty() || ::lstat(QFile::encodeName(path).constData(), &st) != 0) return;
    // An image is only left by a run that ended before its installation did:
    // its volume may still be attached.
    update::detachVolumesOf(path);
    removeImage();
}
