#pragma once

#include <QObject>
#include <QTimer>

class NewVersionDialog;

// Repeats the update dialog's forced-update check on a timer and signals when
// a forced update exists. One check at a time: the service request behind it
// waits in a nested event loop where another timeout may arrive.
class ForceUpdateChecker : public QObject {
    Q_OBJECT
public:
    static constexpr int kIntervalMs = 20 * 60 * 1000;

    explicit ForceUpdateChecker(NewVersionDialog& dialog);

    void start();
    void stop();

signals:
    void hasForceUpdates();

public slots:
    void timerTimeout();

private:
    NewVersionDialog& dialog_;
    QTimer timer_;
    bool busy_ = false;
};
