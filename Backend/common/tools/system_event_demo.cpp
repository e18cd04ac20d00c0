// system-event-demo [--socket PATH] [--no-idle-sleep]
// Runs the system-event notifier on the main run loop and prints every event
// it reports. Post events to it from a second shell with post-system-event.

#include <unistd.h>

#include <iostream>
#include <string>

#include "common/handler/notify/system_event_notifier.h"
#include "common/platform/darwin/app_kit.h"
#include "common/utils/enum_name.h"

namespace appkit = darwin::appkit;

namespace {

void print(const std::string& line) {
    std::cout << line << std::endl;
}

void connect(boost::signals2::signal<void()>& signal, const char* name) {
    signal.connect([name] { print(std::string("event: ") + name); });
}

}  // namespace

int main(int argc, char** argv) {
    std::string path = appkit::Application::defaultEventChannelPath();
    bool allowIdleSleep = true;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--socket" && i + 1 < argc) {
            path = argv[++i];
        } else if (arg == "--no-idle-sleep") {
            allowIdleSleep = false;
        } else {
            std::cerr << "usage: system-event-demo [--socket PATH] [--no-idle-sleep]\n";
            return 2;
        }
    }

    appkit::Application& app = appkit::Application::sharedApplication();
    app.setDelegate(appkit::Delegate::plainObject());
    std::string error;
    if (!app.openEventChannel(path, &error)) {
        std::cerr << "system-event-demo: " << error << "\n";
        return 1;
    }

    SystemEventNotifier notifier(allowIdleSleep);
    notifier.handlerSigterm.connect(
        [](int code, const std::string& message, ISystemEventNotifier::OSPlatform platform) {
            print("event: handlerSigterm code=" + std::to_string(code) +
                  " platform=" + std::string(enum_name::name(platform)) + "\n" + message);
        });
    notifier.handleDockClickEvent.connect([](bool active) {
        print(std::string("event: handleDockClickEvent isActiveWindow=") + (active ? "true" : "false"));
    });
    connect(notifier.handleDockEventQuitApplication, "handleDockEventQuitApplication");
    connect(notifier.earlySystemCanSleep, "earlySystemCanSleep");
    connect(notifier.systemWillNotSleepVetoed, "systemWillNotSleepVetoed");
    connect(notifier.systemWillEnterSleep, "systemWillEnterSleep");
    connect(notifier.earlySystemWakeUpNotification, "earlySystemWakeUpNotification");
    connect(notifier.systemFullyAwakeNotification, "systemFullyAwakeNotification");
    connect(notifier.earlyRestartRequestInitiated, "earlyRestartRequestInitiated");
    connect(notifier.restartRequestConfirmed, "restartRequestConfirmed");
    connect(notifier.earlyShutdownRequestInitiated, "earlyShutdownRequestInitiated");
    connect(notifier.shutdownRequestConfirmed, "shutdownRequestConfirmed");
    connect(notifier.earlyLogoutRequestInitiated, "earlyLogoutRequestInitiated");
    connect(notifier.logoutRequestConfirmed, "logoutRequestConfirmed");
    connect(notifier.shutdownRequestCancelledByUser, "shutdownRequestCancelledByUser");
    connect(notifier.canSystemPowerOff, "canSystemPowerOff");
    connect(notifier.canDevicePowerOff, "canDevicePowerOff");
    connect(notifier.deviceWillNotPowerOff, "deviceWillNotPowerOff");
    connect(notifier.deviceWillPowerOn, "deviceWillPowerOn");
    connect(notifier.deviceHasPoweredOff, "deviceHasPoweredOff");
    if (!notifier.init()) {
        std::cerr << "system-event-demo: the notifier could not register\n";
        return 1;
    }

    print("system-event-demo " + std::to_string(getpid()) + " listening on " + path);
    print("post events with: post-system-event --socket " + path + " WORD   (--help lists the words)");
    app.run();
    return 0;
}
