#include "gui/update/image_download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QDebug>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>

#include <cerrno>
#include <memory>

namespace update {

namespace {

// Every byte to the descriptor; false on any failure (a full disk).
bool writeAll(int fd, const char* data, qint64 size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, static_cast<size_t>(size));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= n;
    }
    return true;
}

// For an unknown total the bar cannot move; a report per this many bytes
// still shows that data arrives.
constexpr qint64 kUnsizedReportBytes = qint64(1) << 20;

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

void ImageDownload::cancel() { emit cancelRequested(); }

ImageDownload::End ImageDownload::run(QString* detail) {
    received_ = 0;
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

    QNetworkAccessManager manager;
    QNetworkRequest request(url_);
    request.setSslConfiguration(QSslConfiguration::defaultConfiguration());
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // Bytes as sent: a compressed body would be inflated past any count.
    request.setRawHeader("Accept-Encoding", "identity");
    std::unique_ptr<QNetworkReply> reply(manager.get(request));
    reply->setReadBufferSize(kReadBufferBytes);

    End end = End::Complete;
    qint64 total = -1;
    qint64 reported = -1;
    QByteArray buffer(static_cast<int>(kReadBufferBytes), Qt::Uninitialized);
    QEventLoop loop;
    const auto refuse = [&](End how, const QString& why) {
        if (end != End::Complete) return;
        end = how;
        *detail = why;
        reply->abort();
        loop.quit();
    };
    const auto drain = [&] {
        while (end == End::Complete) {
            const qint64 n = reply->read(buffer.data(), buffer.size());
            if (n <= 0) break;
            received_ += n;
            if (received_ > maxBytes_) {
                refuse(End::Refused, QStringLiteral("the image passes %1 bytes").arg(maxBytes_));
            } else if (!writeAll(fd, buffer.constData(), n)) {
                refuse(End::Refused, QStringLiteral("cannot write the image"));
            }
        }
        const bool due = total > 0 ? received_ * 100 / total != reported * 100 / total
                                   : received_ / kUnsizedReportBytes != reported / kUnsizedReportBytes;
        if (end == End::Complete && (due || reported < 0)) {
            reported = received_;
            emit progress(received_, total);
        }
    };
    connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    connect(reply.get(), &QNetworkReply::errorOccurred, &loop, [&](QNetworkReply::NetworkError code) {
        refuse(End::Refused, QStringLiteral("network error %1: %2").arg(code).arg(reply->errorString()));
    });
    connect(this, &ImageDownload::cancelRequested, &loop, [&] { refuse(End::Cancelled, QStringLiteral("cancelled")); });
    connect(reply.get(), &QNetworkReply::metaDataChanged, &loop, [&] {
        // Only a 200 counts: an error page or a redirect is not fetched further.
        const QVariant http = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (http.isValid() && http.toInt() != 200) {
            refuse(End::Refused, QStringLiteral("HTTP %1").arg(http.toInt()));
            return;
        }
        const QByteArray encoding = reply->rawHeader("Content-Encoding").trimmed().toLower();
        if (!encoding.isEmpty() && encoding != "identity") {
            refuse(End::Refused, QStringLiteral("content encoding \"%1\"").arg(QString::fromLatin1(encoding)));
            return;
        }
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (!length.isValid()) return;
        total = length.toLongLong();
        if (total > maxBytes_) refuse(End::Refused, QStringLiteral("announced %1 bytes").arg(total));
    });
    connect(reply.get(), &QNetworkReply::readyRead, &loop, drain);
    if (!reply->isFinished()) loop.exec();
    drain();
    if (end == End::Complete) {
        const int http = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (reply->error() != QNetworkReply::NoError || http != 200) {
            end = End::Refused;
            *detail = QStringLiteral("HTTP %1 %2").arg(http).arg(reply->errorString());
        } else if (total >= 0 && received_ != total) {
            end = End::Refused;
            *detail = QStringLiteral("%1 bytes of %2").arg(received_).arg(total);
        }
    }
    const bool closed = ::close(fd) == 0;
    if (end == End::Complete && !closed) {
        end = End::Refused;
        *detail = QStringLiteral("cannot write the image");
    }
    if (end != End::Complete) ::unlink(QFile::encodeName(path_).constData());
    return end;
}

}  // namespace update
