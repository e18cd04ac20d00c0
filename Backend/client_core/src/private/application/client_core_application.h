#pragma once

#include <QApplication>

#include <string>

#include "common/handler/notify/i_system_event_notifier.h"

class SystemEventNotifier;
class SingleAppInstance;

// The base of the client's application object. It owns the system-event
// notifier and the single-instance guard, turns the system's events (sleep
// and wake, log-out, restart and shutdown, Dock click and quit) into Qt
// signals, and runs the termination path on a fatal or terminating signal.
class ClientCoreApplication : public QApplication {
    Q_OBJECT
public:
    ClientCoreApplication(int& argc, char** argv);
    ~ClientCoreApplication() override;

    // True when another instance already runs for this user (it has been
    // asked to come forward).
    bool tryRunningApp();
    bool isRunningApp() const;
    bool isExitWithRestart() const;
    void release();
    void exit(int code);

    // Runs on the notifier's reporter thread while the GUI thread goes on;
    // the process ends after it returns.
    void onClientHandlerSigterm(int code, const std::string& message, ISystemEventNotifier::OSPlatform platform);
    // Called last by the termination path, on the same thread.
    virtual void clientHandlerSigterm(int code, const QString& message, ISystemEventNotifier::OSPlatform platform) = 0;

signals:
    void activateFromAnotherInstance();
    void earlySystemCanSleep();
    void systemWillNotSleepVetoed();
    void systemWillEnterSleep();
    void earlySystemWakeUpNotification();
    void systemFullyAwakeNotification();
    void handleDockClickEvent(bool isActiveWindow);
    void handleDockEventQuitApplication();
    void earlyRestartRequestInitiated();
    void restartRequestConfirmed();
    void earlyShutdownRequestInitiated();
    void shutdownRequestConfirmed();
    void earlyLogoutRequestInitiated();
    void logoutRequestConfirmed();
    void shutdownRequestCancelledByUser();
    // Named after the notifier's power-off events, which are not bridged:
    // nothing emits these.
    void canDevicePowerOff();
    void deviceWillNotPowerOff();
    void canSystemPowerOff();
    void deviceWillPowerOn();
    void deviceHasPoweredOff();

private:
    SystemEventNotifier* notifier_ = nullptr;
    SingleAppInstance* singleAppInstance_ = nullptr;
};

Q_DECLARE_TYPEINFO(ISystemEventNotifier::OSPlatform, Q_MOVABLE_TYPE);
Q_DECLARE_METATYPE(ISystemEventNotifier::OSPlatform)
