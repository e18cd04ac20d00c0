#pragma once

#include <QObject>

#include "helper/i_helper.h"

class QThread;
class QTimer;

// Brings the helper link up at start and after it was lost: tries 10 ms
// after start and every 500 ms after a failure, on timers of the GUI
// thread. Each try checks the installed helper on a worker thread and
// starts the link on the GUI thread once the check passed.
class InitializeHelper : public QObject {
    Q_OBJECT
public:
    InitializeHelper(QObject* parent, IHelper* helper);
    ~InitializeHelper() override;

    void start();
    void stop();
    void printHelperVersion();

signals:
    // Each try's check (true too when the link is found up at start).
    void helperChecked(bool passed);

public slots:
    void handleHelperInit();
    void onTimerControlHelper();

private:
    void startControlTimer(int intervalMs);
    void startAttempt();
    void onChecked(bool passed);

    IHelper* helper_;
    bool stop_ = false;
    QThread* check_ = nullptr;  // the running check, if any
};
