#include "gui/update/image_download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QSslCertificate>
#include <QSslConfiguration>

#include <cerrno>
#include <string>
#include <thread>

#include "gui/update/https_fetch.h"
#include "tls_trust.h"

namespace update {

namespace {

// The CAs the client trusts besides the system's store, which the transfer
// reads itself: the default configuration's list. Where Qt reads the store on
// demand (here) the list holds just what was added; where Qt lists the store
// into it (a Mac's keychain) it holds both, and the transfer is given both.
std::string extraCaPem() {
    std::string pem;
    for (const QSslCertificate& cert : vpn::serviceTlsConfiguration().caCertificates())
        pem += cert.toPem().toStdString();
    return pem;
}

}  // namespace

bool ensurePrivateFolder(const QString& path) {
    const QByteArray p = QFile::encodeName(path);
    if (::mkdir(p.constData(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st {};
    if (::lstat(p.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
    return (st.st_mode & 077) == 0 || ::chmod(p.constData(), 0700) == 0;
}

int createPrivateFile(const QString& path) {
    const QByteArray p = QFile::encodeName(path);
    if (::unlink(p.constData()) != 0 && errno != ENOENT) return -1;
    return ::open(p.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

ImageDownload::ImageDownload(const QUrl& url, const QString& path, qint64 maxBytes)
    : url_(url), path_(path), maxBytes_(maxBytes) {}

void ImageDownload::cancel() {
    if (stop_) *stop_ = true;
}

ImageDownload::End ImageDownload::run(QString* detail) {
    received_ = 0;
    refusal_ = FetchRefusal::Failed;
    if (!url_.isValid() || url_.scheme() != QLatin1String("https")) {
        *detail = QStringLiteral("the address is not https");
        return End::Refused;
    }
    if (path_.isEmpty() || !ensurePrivateFolder(QFileInfo(path_).path())) {
        *detail = QStringLiteral("no private folder for the image");
        return End::Refused;
    }
    const int fd = createPrivateFile(path_);
    if (fd < 0) {
        *detail = QStringLiteral("cannot create the image file");
        return End::Refused;
    }

    FetchRequest request;
    request.url = url_.toString(QUrl::FullyEncoded).toStdString();
    request.extraCaPem = extraCaPem();
    request.maxBytes = maxBytes_;
    FetchCounters counters;
    FetchEnd fetched = FetchEnd::Refused;
    std::string why;
    qint64 shown = -1;
    QEventLoop loop;
    // The transfer blocks its thread; this one only shows where it is.
    std::thread worker([&] {
        fetched = fetchToFile(
            request, fd, counters,
            [&](int64_t received, int64_t total) {
                QMetaObject::invokeMethod(
                    this,
                    [this, &shown, received, total] {
                        shown = received;
                        emit progress(received, total);
                    },
                    Qt::QueuedConnection);
            },
            &why, &refusal_);
        QMetaObject::invokeMethod(
            &loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
    });
    stop_ = &counters.stop;
    loop.exec();
    // Back early only when the program is on its way out: the transfer is
    // abandoned rather than waited for.
    counters.stop = true;
    worker.join();
    stop_ = nullptr;
    received_ = counters.received;

    End end = fetched == FetchEnd::Complete    ? End::Complete
              : fetched == FetchEnd::Cancelled ? End::Cancelled
                                               : End::Refused;
    *detail = QString::fromStdString(why);
    // The last share, whatever the thresholds let through.
    if (end == End::Complete && received_ != shown) emit progress(received_, counters.total);
    const bool closed = ::close(fd) == 0;
    if (end == End::Complete && !closed) {
        end = End::Refused;
        *detail = QStringLiteral("cannot write the image");
    }
    if (end != End::Complete) ::unlink(QFile::encodeName(path_).constData());
    return end;
}

}  // namespace update
