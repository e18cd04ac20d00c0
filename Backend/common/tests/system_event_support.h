#pragma once

#include <string>
#include <vector>

#include "common/handler/notify/system_event_notifier.h"
#include "common/platform/darwin/run_loop.h"

// Runs the main run loop until nothing more is waiting.
inline void drainMainLoop() {
    while (darwin::RunLoop::main().processPending() > 0) {
    }
}

// Notes the name of every signal the notifier emits, in order.
class EventRecorder {
public:
    explicit EventRecorder(SystemEventNotifier& notifier) {
        notifier.handleDockClickEvent.connect([this](bool active) {
            events.push_back(std::string("handleDockClickEvent(") + (active ? "true" : "false") + ")");
        });
        note(notifier.handleDockEventQuitApplication, "handleDockEventQuitApplication");
        note(notifier.earlySystemCanSleep, "earlySystemCanSleep");
        note(notifier.systemWillNotSleepVetoed, "systemWillNotSleepVetoed");
        note(notifier.systemWillEnterSleep, "systemWillEnterSleep");
        note(notifier.earlySystemWakeUpNotification, "earlySystemWakeUpNotification");
        note(notifier.systemFullyAwakeNotification, "systemFullyAwakeNotification");
        note(notifier.earlyRestartRequestInitiated, "earlyRestartRequestInitiated");
        note(notifier.restartRequestConfirmed, "restartRequestConfirmed");
        note(notifier.earlyShutdownRequestInitiated, "earlyShutdownRequestInitiated");
        note(notifier.shutdownRequestConfirmed, "shutdownRequestConfirmed");
        note(notifier.earlyLogoutRequestInitiated, "earlyLogoutRequestInitiated");
        note(notifier.logoutRequestConfirmed, "logoutRequestConfirmed");
        note(notifier.shutdownRequestCancelledByUser, "shutdownRequestCancelledByUser");
        note(notifier.canSystemPowerOff, "canSystemPowerOff");
        note(notifier.canDevicePowerOff, "canDevicePowerOff");
        note(notifier.deviceWillNotPowerOff, "deviceWillNotPowerOff");
        note(notifier.deviceWillPowerOn, "deviceWillPowerOn");
        note(notifier.deviceHasPoweredOff, "deviceHasPoweredOff");
    }

    std::vector<std::string> events;

private:
    void note(boost::signals2::signal<void()>& signal, const char* name) {
        signal.connect([this, name] { events.push_back(name); });
    }
};
