#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <mutex>

class SingleAppInstancePrivate : public QObject {
    Q_OBJECT
public:
    explicit SingleAppInstancePrivate(QObject* parent = nullptr);
    ~SingleAppInstancePrivate() override;

    bool tryRunningApp();
    bool activateRunningInstance();
    void release();
    void releaseForTermination();
    bool isRunningApp() const { return running_; }

    static bool checkSocketFile(const QString& path);
    QString findExistingSocket(const QStringList& paths);

    // Known once tryRunningApp() ran.
    const QString& lockPath() const { return lockPath_; }
    const QString& serverPath() const { return serverPath_; }

signals:
    void activateRequested();

public slots:
    void anotherInstanceRunning();

private:
    bool running_ = false;
    QString lockName_;
    QString socketName_;
    QString lockPath_;
    // The server listens at a full path in the user's own folder: a bare name
    // would land in the shared temporary folder, where another user can take it.
    QString serverPath_;
    std::unique_ptr<QLockFile> lock_;
    QLocalServer localServer_;

    // What the termination path needs, readable from any thread.
    std::timed_mutex releaseMutex_;
    std::atomic<bool> holdsLock_{false};
    std::atomic<bool> listening_{false};
    std::atomic<bool> releasedByPath_{false};
};
