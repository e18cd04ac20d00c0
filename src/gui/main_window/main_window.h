#pragma once

#include <QObject>
#include <QPointer>
#include <QSize>

#ifdef KESTRAVA_TEST_HOOKS
#include <functional>
#endif

class QCoreApplication;
class QQuickWindow;

namespace vpn {
class ServiceManager;
class VpnManager;
}  // namespace vpn

// The main window's back-end: the window itself, and what the system and the
// Dock ask of it (quit with its confirmation, sleep and wake, restart,
// shutdown and log-out). GUI thread only.
class MainWindow : public QObject {
    Q_OBJECT
public:
    MainWindow(vpn::ServiceManager& serviceManager, vpn::VpnManager& vpnManager, QObject* parent = nullptr);

    void setMainWindowPtr(QObject* window);
    QQuickWindow* mainWindowPtr() const;
    void forceExitFromProgram();
    void endExitProgram();
    // The first step of every way out: the windows leave the screen and the
    // network's requests are abandoned, so nothing after waits on either.
    static void takeWindowsDown();
    void currentThemeMode();
    void showInTaskbar() {}
    void hideFromTaskbar() {}

    bool isApplicationActive() const { return isApplicationActive_; }
    bool isForcedExit() const { return forcedExit_; }

#ifdef KESTRAVA_TEST_HOOKS
    // Replaces the immediate process exit of a confirmed quit.
    static void setExitHook_test(std::function<void(int)> hook);
#endif

signals:
    void sizeChanged(QSize size, QSize oldSize);
    void aboutToClose();
    // Every confirmed way out, before the process ends: what must not outlive
    // it (the credentials file) goes here, in any state of a connection.
    void leaving();
    void setRunningInDarkMode(bool status);
    void reconnected();
    void onDisconnect(bool cleanServerInformation = true);

public slots:
    void onProgramTermination();
    void onExitFromProgram();
    void onHandleDockClickEvent();
    void onHandleDockEventQuitApplication();
    void onRestartRequestConfirmed();
    void onShutdownRequestConfirmed();
    void onEarlyLogoutRequestInitiated();
    void onEarlyRestartRequestInitiated();
    void onEarlyShutdownRequestInitiated();
    void onLogoutRequestConfirmed();
    void onShutdownRequestCancelledByUser();
    void onSystemWillEnterSleep();
    void onSystemWillPowerOn();
    void onSystemFullyAwakeNotification();
    void onAppCloseRequest();
    void onApplicationActive();
    void onApplicationInactive();
    void onConnectViaLink();
    void onRaiseWindow();

private:
    QCoreApplication* application_;
    QPointer<QQuickWindow> mainWindow_;
    vpn::VpnManager& vpnManager_;
    bool isApplicationActive_ = false;
    vpn::ServiceManager& serviceManager_;
    bool forcedExit_ = false;
};
