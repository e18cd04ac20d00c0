#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <atomic>
#include <memory>

#include "common/global/shared_types.h"

// One step of a connection built from small steps: a subclass supplies the
// action; the phase travels with the states reported after it.
class VpnCommand : public QObject {
    Q_OBJECT
public:
    VpnCommand(const void* phase, bool isFinal, QObject* parent = nullptr);

    virtual bool execute() = 0;
    bool start();
    bool isFinalCommand() const { return final_; }
    const void* getPhase() const { return phase_; }
    void logMessage(const QString& message);
    void randomDelay(int minSeconds, int maxSeconds);
    bool shouldFail(int percent);

signals:
    void sendLogMessage(QString message);

private:
    const void* phase_;
    bool final_;
};

// Runs queued steps one after another on its own thread, stopping at the
// first failure or on cancellation, and reports connection states.
class VpnWorker : public QObject {
    Q_OBJECT
public:
    explicit VpnWorker(QObject* parent = nullptr);
    ~VpnWorker() override;

    void enqueueCommand(std::shared_ptr<VpnCommand> command);
    void cleanup();
    bool isCancellationRequested() const { return cancel_.load(); }

public slots:
    void requestConnection();
    void requestCancellation();
    void requestProcessQueue();
    void requestDisconnect();
    void onProcessEnqueueCommand(std::shared_ptr<VpnCommand> cmd);
    void onProcessQueue();
    void onProcessDisconnectQueue();

signals:
    void runProcessQueue();
    void runProcessDisconnectQueue();
    void runCleanup();
    void runEnqueueCommand(std::shared_ptr<VpnCommand> cmd);
    void statusChanged(vpn::ConnectionState status, const void* enumType);
    void finished();
    void logMessage(QString message);

private:
    bool runStep(const std::shared_ptr<VpnCommand>& command);

    std::atomic<bool> cancel_{false};
    QList<std::shared_ptr<VpnCommand>> taskQueue_;
};
