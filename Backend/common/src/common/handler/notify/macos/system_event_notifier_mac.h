#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "common/handler/notify/i_system_event_notifier.h"
#include "common/platform/darwin/app_kit.h"
#include "common/platform/darwin/io_power.h"
#include "common/platform/darwin/mach_port.h"
#include "notify_reboot_shutdown.h"
#include "notify_sleep_wake.h"
#include "reader_writer_lock.h"

// What the login window last announced.
enum class CurrentRebootShutdownState : std::int32_t {
    Unknown = 0,
    ShutdownUIShown = 1,
    RestartUIShown = 2,
    LogoutUIShown = 3,
    Cancelled = 4,
    PointOfNoReturn = 5,
};

// The macOS notifier: login-window notifications, power messages, the
// application delegate's quit and reopen requests, and the fatal-signal
// handler. One instance per process.
class SystemEventNotifier_mac : public ISystemEventNotifier {
public:
    explicit SystemEventNotifier_mac(bool allowIdleSleep);
    ~SystemEventNotifier_mac() override;

    bool init() override;
    // Must not be called from a slot of a login-window or power signal.
    bool release() override;

    bool isExitWithRestart() const { return exitWithRestart_; }
    void setExitWithRestart() { exitWithRestart_ = true; }

    boost::signals2::signal<void()> canSystemPowerOff;
    boost::signals2::signal<void()> canDevicePowerOff;
    boost::signals2::signal<void()> deviceWillNotPowerOff;
    boost::signals2::signal<void()> deviceWillPowerOn;
    boost::signals2::signal<void()> deviceHasPoweredOff;

    // Entered only by their event sources.
    static darwin::appkit::TerminateReply callbackSystemEvent(void* receiver, const char* selector,
                                                              darwin::appkit::Application* sender);
    static bool dockClickHandler(void* receiver, const char* selector, darwin::appkit::Application* sender,
                                 bool hasVisibleWindows);
    void earlyCallbackSystemEvent(const darwin::MachMessage* message, const std::string& name, void* context1,
                                  void* context2);
    CurrentRebootShutdownState portNameToState(const std::string& name) const;
    void callbackSleepWake(std::uint32_t messageType, void* messageArgument, darwin::iokit::IoConnect root,
                           void* context1, void* context2);
    // Runs on the reporter thread, never in signal context.
    static void signalHandler(int signo);

private:
    std::map<std::string, CurrentRebootShutdownState> gkNotifNames;
    std::vector<NotifyRebootShutdown> pNotifyRebootShutdown;
    CurrentRebootShutdownState prevState_ = CurrentRebootShutdownState::Unknown;
    // 0 none, 1 restart, 2 shutdown, 3 log-out; under lock_.
    std::int32_t confirmedReason_ = 0;
    ReaderWriterLock lock_;
    NotifySleepWake sleepWake_;
    bool exitWithRestart_ = false;
};
