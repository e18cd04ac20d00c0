#include "api_loader.h"

#include <QDebug>
#include <QDeadlineTimer>
#include <QThread>
#include <QTimer>

#include "aes_cbc.h"
#include "app_build_settings.h"

namespace vpn {

namespace {

QByteArray loaderKey() {
    return QByteArray::fromBase64(QByteArray(build::kLoaderKey));
}
QByteArray loaderIv() {
    return QByteArray::fromBase64(QByteArray(build::kLoaderIv));
}

}  // namespace

QString ApiLoader::encodeStamp(const QDateTime& time) {
    const QByteArray plain = QByteArray::number(time.toUTC().toSecsSinceEpoch() * build::kLoaderFactor);
    return QString::fromLatin1(aes::encrypt256Cbc(plain, loaderKey(), loaderIv()).toBase64());
}

QDateTime ApiLoader::decodeStamp(const QString& stamp) {
    const QByteArray plain = aes::decrypt256Cbc(QByteArray::fromBase64(stamp.toLatin1()), loaderKey(), loaderIv());
    bool ok = false;
    const qint64 n = plain.toLongLong(&ok);
    if (!ok) {
        return {};
    }
    return QDateTime::fromSecsSinceEpoch(n / build::kLoaderFactor);
}

ApiLoader::ApiLoader(ServerApi& api, ISettings& settings, QObject* parent)
    : QObject(parent), api_(api), settings_(settings), timer_(new QTimer), thread_(new QThread) {
    timer_->setInterval(60000);
    const QString stamp = settings_.getTgApiLastUpdated();
    if (!stamp.isEmpty()) {
        const QDateTime time = decodeStamp(stamp);
        if (time.isValid() && time < QDateTime::currentDateTime()) {
            lastUpdated_ = time;
        }
    }
    timer_->moveToThread(thread_.get());
    connect(timer_.get(), &QTimer::timeout, this, &ApiLoader::onTimeOut, Qt::DirectConnection);
    connect(this, &ApiLoader::terminating, timer_.get(), &QTimer::stop, Qt::QueuedConnection);
    connect(thread_.get(), &QThread::started, timer_.get(), qOverload<>(&QTimer::start));
    connect(thread_.get(), &QThread::finished, this, [] { qDebug() << "Account Loader thread is finished!"; });
}

ApiLoader::~ApiLoader() {
    stop();
}

void ApiLoader::start() {
    // The timer runs exactly while its thread does; the thread is the one
    // this (GUI) thread may ask.
    if (thread_->isRunning()) {
        return;
    }
    qDebug() << "ApiLoader start timer";
    stopped_ = false;
    onTimeOut();
    thread_->start(QThread::InheritPriority);
}

void ApiLoader::onTimeOut() {
    qDebug() << "ApiLoader::onTimeOut()";
    if (stopped_) {
        return;
    }
    const QDateTime now = QDateTime::currentDateTime();
    {
        QMutexLocker lock(&lastUpdatedMutex_);
        if (lastUpdated_.isValid() && lastUpdated_.secsTo(now) < 300) {
            return;
        }
        lastUpdated_ = now;
    }
    const QString stamp = encodeStamp(now);
    // The preference store belongs to the GUI thread, where this object lives.
    if (QThread::currentThread() == thread()) {
        settings_.setTgApiLastUpdated(stamp);
    } else {
        QMetaObject::invokeMethod(
            this, [this, stamp] { settings_.setTgApiLastUpdated(stamp); }, Qt::QueuedConnection);
    }
    emit loaded();
}

void ApiLoader::stop() {
    stopped_.exchange(true);
    emit terminating();
    if (!thread_->isRunning()) {
        return;
    }
    // The timer stops on its own thread before that thread is told to end.
    QMetaObject::invokeMethod(timer_.get(), &QTimer::stop, Qt::BlockingQueuedConnection);
    thread_->quit();
    // onTimeOut is short and checks the stop flag, so the thread ends; it is
    // waited for, never terminated.
    if (!thread_->wait(QDeadlineTimer(30000))) {
        qWarning() << "Api Loader thread is slow to stop";
        thread_->wait();
    }
    qDebug() << "Api Loader thread exit OK";
}

QDateTime ApiLoader::getLastUpdated() const {
    QMutexLocker lock(&lastUpdatedMutex_);
    return lastUpdated_;
}

}  // namespace vpn
