#pragma once

#include <QObject>

#include "helper/ihelper.h"

class QTimer;

// Brings the helper link up at start and after it was lost: tries
// startHelper 10 ms after start and every 500 ms after a failure, on
// timers of the GUI thread.
class InitializeHelper : public QObject {
    Q_OBJECT
public:
    InitializeHelper(QObject* parent, IHelper* helper);
    ~InitializeHelper() override;

    void start();
    void stop();
    void printHelperVersion();

public slots:
    void handleHelperInit();
    void onTimerControlHelper();

private:
    void startControlTimer(int intervalMs);
    void startAttempt();

    IHelper* helper_;
    bool stop_ = false;
};
