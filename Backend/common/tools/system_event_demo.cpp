// system-event-demo [--socket PATH] [--no-idle-sleep]
// Runs the system-event notifier on the main run loop and prints every event
// it reports. Post events to it from a second shell with post-system-event.
// Without --socket the channel lives in a fresh folder inside the user's
// private temporary folder. SIGTERM and SIGINT end the demo with exit code 0;
// the socket goes at the end, and so does a folder the demo made for it.

#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

#include "common/handler/notify/system_event_notifier.h"
#include "common/platform/darwin/app_kit.h"
#include "common/platform/darwin/user_temp.h"
#include "common/utils/enum_name.h"

namespace appkit = darwin::appkit;

namespace {

void print(const std::string& line) {
    std::cout << line << std::endl;
}

void connect(boost::signals2::signal<void()>& signal, const char* name) {
    signal.connect([name] { print(std::string("event: ") + name); });
}

std::string parentOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

bool exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Blocked before any thread starts, so every thread inherits the mask and
    // only the waiter below takes them: they end the demo instead of going
    // to the notifier's fatal-signal report.
    sigset_t endings;
    sigemptyset(&endings);
    sigaddset(&endings, SIGTERM);
    sigaddset(&endings, SIGINT);
    pthread_sigmask(SIG_BLOCK, &endings, nullptr);

    std::string path;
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

    // The folder to remove at the end: the demo's own fresh one, or the
    // named socket's folder when the channel makes it.
    std::string madeFolder;
    if (path.empty()) {
        const QString base = darwin::userTempFolder();
        std::string pattern = QFile::encodeName(base).toStdString() + "/system-event-demo.XXXXXX";
        if (base.isEmpty() || !mkdtemp(pattern.data())) {
            std::cerr << "system-event-demo: no private folder for the channel: " << std::strerror(errno) << "\n";
            return 1;
        }
        madeFolder = pattern;
        path = madeFolder + "/events";
    } else if (!exists(parentOf(path))) {
        madeFolder = parentOf(path);
    }

    appkit::Application& app = appkit::Application::sharedApplication();
    app.setDelegate(appkit::Delegate::plainObject());
    std::string error;
    if (!app.openEventChannel(path, &error)) {
        std::cerr << "system-event-demo: " << error << "\n";
        if (!madeFolder.empty()) rmdir(madeFolder.c_str());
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

    std::atomic<bool> ending{false};
    std::thread waiter([&] {
        int signo = 0;
        if (sigwait(&endings, &signo) != 0 || ending.load()) return;
        print(std::string("system-event-demo: ") + strsignal(signo) + ", ending");
        app.terminate();
    });

    print("system-event-demo " + std::to_string(getpid()) + " listening on " + path);
    print("post events with: post-system-event --socket " + path + " WORD   (--help lists the words)");
    app.run();

    // The loop also ends on a posted quit; the waiter then gets a signal of our own.
    ending.store(true);
    pthread_kill(waiter.native_handle(), SIGTERM);
    waiter.join();
    app.closeEventChannel();
    if (!madeFolder.empty()) rmdir(madeFolder.c_str());
    return 0;
}
