#include "application/single_app_instance.h"

#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QLocalSocket>

#include <chrono>

#include "application/single_app_instance_p.h"
#include "common/global/common_global.h"
#include "common/global/standard_paths.h"
#include "common/utils/utils.h"
#include "logger/logger.h"

namespace {

constexpr const char* kLockFolder = "K7ZQ2WXB5D.Kestrava";
constexpr const char* kBaseName = "Kestrava-K7ZQ2WXB5D.Kestrava.helper-singleappistance";
constexpr const char* kActivate = "activate";

}  // namespace

SingleAppInstance::SingleAppInstance(QObject* parent) : QObject(parent), d_(new SingleAppInstancePrivate(this)) {
    connect(d_, &SingleAppInstancePrivate::activateRequested, this, &SingleAppInstance::anotherInstanceRunning);
}

SingleAppInstance::~SingleAppInstance() {
    delete d_;
}

bool SingleAppInstance::tryRunningApp() {
    const bool running = d_->tryRunningApp();
    if (running) d_->activateRunningInstance();
    LOG->debug("running: {}", running);
    return running;
}

bool SingleAppInstance::isRunningApp() const {
    const bool running = d_->isRunningApp();
    LOG->debug("runningApp: {}", running);
    return running;
}

void SingleAppInstance::release() const {
    d_->release();
}

void SingleAppInstance::releaseForTermination() const {
    d_->releaseForTermination();
}

QString SingleAppInstance::getRunningNameApp() const {
    const QString name = CommonGlobal::getAppName();
    LOG->debug("result: {}", name.toStdString());
    return name;
}

SingleAppInstancePrivate::SingleAppInstancePrivate(QObject* parent) : QObject(parent) {}

SingleAppInstancePrivate::~SingleAppInstancePrivate() = default;

bool SingleAppInstancePrivate::tryRunningApp() {
    if (!lock_) {
        // The termination path may read the paths and flags from another thread.
        std::lock_guard<std::timed_mutex> guard(releaseMutex_);
        // The user's own folder, shared by all of the user's processes and
        // made where nobody else can make it first. Without one there is no
        // lock all of the user's instances see: this one does not run.
        const QString tempLocation = global::StandardPaths::sharedUserTempLocation();
        if (tempLocation.isEmpty()) {
            LOG->error("No private folder of this user's own for the single-instance lock; not running");
            running_ = false;
            return true;
        }
        const QString lockFolder = QString("%1/%2").arg(tempLocation, kLockFolder);
        QDir().mkdir(lockFolder);
        LOG->debug("sockTempLocation: {}", lockFolder.toStdString());
        LOG->debug("tempLocation: {}", tempLocation.toStdString());

        if (Utils::isRunningAsAdministrator()) {
            LOG->info("The program is running as root");
            lockName_ = QString("%1_root.lock").arg(kBaseName);
            socketName_ = QString("%1_root.socket").arg(kBaseName);
        } else {
            LOG->info("The program is not running as root..");
            lockName_ = QString("%1.lock").arg(kBaseName);
            socketName_ = QString("%1.socket").arg(kBaseName);
        }
        lockPath_ = QString("%1/%2").arg(lockFolder, lockName_);
        serverPath_ = QString("%1/%2").arg(lockFolder, socketName_);
        LOG->debug("Sock: {}", lockPath_.toStdString());

        lock_ = std::make_unique<QLockFile>(lockPath_);
        lock_->setStaleLockTime(0);
        lock_->tryLock(0);
        localServer_.setSocketOptions(QLocalServer::UserAccessOption);
        connect(&localServer_, &QLocalServer::newConnection, this, &SingleAppInstancePrivate::anotherInstanceRunning,
                Qt::UniqueConnection);

        switch (lock_->error()) {
            case QLockFile::LockFailedError:
                LOG->error("SingleAppInstance detected another running instance of the application");
                running_ = false;
                return true;
            case QLockFile::NoError: {
                holdsLock_ = true;
                // A killed instance leaves its server file behind; the lock
                // is ours now, so the file is stale.
                if (QFile::exists(serverPath_)) {
                    LOG->debug("Removing stale server file: {}", serverPath_.toStdString());
                    QLocalServer::removeServer(serverPath_);
                }
                const bool listening = localServer_.listen(serverPath_);
                listening_ = listening;
                LOG->debug("localServer_ {}", listening);
                break;
            }
            default:
                LOG->debug("SingleAppInstance could not create the lock file. A new instance will be launched.");
                break;
        }
    }
    LOG->info("Program {} running!", CommonGlobal::getAppName().toStdString());
    running_ = true;
    return false;
}

bool SingleAppInstancePrivate::activateRunningInstance() {
    QLocalSocket socket;
    socket.connectToServer(serverPath_, QIODevice::ReadWrite);
    if (!socket.waitForConnected(1000)) {
        LOG->debug("SingleAppInstance could not contact the running app instance.");
        return false;
    }
    socket.write(kActivate);
    socket.flush();
    socket.waitForBytesWritten(500);
    socket.disconnectFromServer();
    return true;
}

void SingleAppInstancePrivate::anotherInstanceRunning() {
    QLocalSocket* connection = localServer_.nextPendingConnection();
    if (!connection) return;
    // One read decides: the connection is closed after it, so a message split
    // across two writes does not activate.
    connect(connection, &QLocalSocket::readyRead, this, [this, connection] {
        const QByteArray data = connection->readAll();
        if (data.contains(kActivate)) {
            LOG->debug("Received 'activate' from another instance.");
            emit activateRequested();
        }
        connection->disconnectFromServer();
        connection->deleteLater();
    });
    // A peer that leaves without a word is not kept either.
    connect(connection, &QLocalSocket::disconnected, connection, &QObject::deleteLater);
}

void SingleAppInstancePrivate::release() {
    std::lock_guard<std::timed_mutex> lock(releaseMutex_);
    // The termination path took the files away already; the process ends.
    if (releasedByPath_) return;
    localServer_.close();
    listening_ = false;
    const bool held = holdsLock_.exchange(false);
    if (lock_) {
        lock_->unlock();
        lock_.reset();
    }
    // Only a lock file of ours goes: a second instance leaves the first's alone.
    if (held && !lockPath_.isEmpty() && QFile::exists(lockPath_)) {
        QFile::remove(lockPath_);
        LOG->debug("Removed lock file: {}", lockPath_.toStdString());
    }
}

void SingleAppInstancePrivate::releaseForTermination() {
    // The GUI thread may have faulted while holding the mutex: go on without it after a while.
    std::unique_lock<std::timed_mutex> lock(releaseMutex_, std::defer_lock);
    (void)lock.try_lock_for(std::chrono::seconds(1));
    if (!holdsLock_.exchange(false)) return;
    releasedByPath_ = true;
    if (listening_.exchange(false)) unlink(QFile::encodeName(serverPath_).constData());
    unlink(QFile::encodeName(lockPath_).constData());
}

bool SingleAppInstancePrivate::checkSocketFile(const QString& path) {
    if (QFile::exists(path)) {
        LOG->info("File exists: {}", path.toStdString());
        return true;
    }
    LOG->warn("File does not exist: {}", path.toStdString());
    return false;
}

QString SingleAppInstancePrivate::findExistingSocket(const QStringList& paths) {
    for (const QString& path : paths) {
        if (QFile::exists(path)) {
            LOG->debug("Found existing socket: {}", path.toStdString());
            return path;
        }
    }
    return {};
}
