// The client's start-up as far as the application runtime goes, for tests:
// prints one line per event it sees.
//   kestrava-test-app [--window]
// "running <event channel>" once it runs; "already running" (exit code 1)
// when another instance does; then the name of every Qt signal of the
// application base as it fires, "raise" when asked to come forward,
// "sigterm <code>" on a termination signal (exit code 1).
#include <unistd.h>

#include <QTimer>
#include <QWidget>

#include <cstdio>

#include "kestrava_application.h"
#include "platform/darwin/qt_main_run_loop.h"

namespace {

void say(const QString& line) {
    std::printf("%s\n", line.toLocal8Bit().constData());
    std::fflush(stdout);
}

template <typename Signal>
void print(KestravaApplication& app, Signal signal, const char* name) {
    QObject::connect(&app, signal, [name] { say(name); });
}

}  // namespace

int main(int argc, char** argv) {
    KestravaApplication app(argc, argv);
    if (app.runningApp()) {
        say("already running");
        return 1;
    }
    using A = ClientCoreApplication;
    print(app, &A::activateFromAnotherInstance, "activateFromAnotherInstance");
    print(app, &A::earlySystemCanSleep, "earlySystemCanSleep");
    print(app, &A::systemWillNotSleepVetoed, "systemWillNotSleepVetoed");
    print(app, &A::systemWillEnterSleep, "systemWillEnterSleep");
    print(app, &A::earlySystemWakeUpNotification, "earlySystemWakeUpNotification");
    print(app, &A::systemFullyAwakeNotification, "systemFullyAwakeNotification");
    print(app, &A::handleDockEventQuitApplication, "handleDockEventQuitApplication");
    print(app, &A::earlyRestartRequestInitiated, "earlyRestartRequestInitiated");
    print(app, &A::restartRequestConfirmed, "restartRequestConfirmed");
    print(app, &A::earlyShutdownRequestInitiated, "earlyShutdownRequestInitiated");
    print(app, &A::shutdownRequestConfirmed, "shutdownRequestConfirmed");
    print(app, &A::earlyLogoutRequestInitiated, "earlyLogoutRequestInitiated");
    print(app, &A::logoutRequestConfirmed, "logoutRequestConfirmed");
    print(app, &A::shutdownRequestCancelledByUser, "shutdownRequestCancelledByUser");
    print(app, &A::canDevicePowerOff, "canDevicePowerOff");
    print(app, &A::deviceWillNotPowerOff, "deviceWillNotPowerOff");
    print(app, &A::canSystemPowerOff, "canSystemPowerOff");
    print(app, &A::deviceWillPowerOn, "deviceWillPowerOn");
    print(app, &A::deviceHasPoweredOff, "deviceHasPoweredOff");
    QObject::connect(&app, &A::handleDockClickEvent,
                     [](bool active) { say(QString("handleDockClickEvent(%1)").arg(active ? "true" : "false")); });
    print(app, &KestravaApplication::raise, "raise");
    // Runs on the reporter thread; the process ends right after.
    QObject::connect(
        &app, &KestravaApplication::crashHandlerSigterm, &app,
        [](int code, const QString&, ISystemEventNotifier::OSPlatform) { say(QString("sigterm %1").arg(code)); },
        Qt::DirectConnection);

    if (app.arguments().contains("--window")) {
        auto* window = new QWidget;
        window->setAttribute(Qt::WA_DeleteOnClose);
        QObject::connect(&app, &QGuiApplication::lastWindowClosed, [] { say("last window closed"); });
        window->show();
        QTimer::singleShot(0, window, [window] { window->close(); });
    }
    say("running " + darwin::qt::eventChannelPath());
    const int code = app.exec();
    app.release();
    return code;
}
