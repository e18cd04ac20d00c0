#pragma once

#include <QObject>
#include <QString>

class SingleAppInstancePrivate;

// Keeps the client to one instance per user: the first takes a lock file in
// the user's own temporary folder and listens on a local socket beside it; a
// later one finds the lock taken and asks the first to come forward.
class SingleAppInstance : public QObject {
    Q_OBJECT
public:
    explicit SingleAppInstance(QObject* parent = nullptr);
    ~SingleAppInstance() override;

    // True when another instance holds the lock (it has been asked to
    // activate); false when this one may run.
    bool tryRunningApp();
    bool isRunningApp() const;
    // Closes the server, gives the lock back and removes the lock file.
    void release() const;
    // Any thread, for the termination path while the GUI thread goes on: gives
    // the lock back by removing the lock and server files by path, and touches
    // no object of the GUI thread.
    void releaseForTermination() const;
    QString getRunningNameApp() const;

    SingleAppInstancePrivate* privatePart() const { return d_; }

signals:
    void anotherInstanceRunning();

private:
    SingleAppInstancePrivate* d_;
};
