#include "system_event_notifier_mac.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <csignal>

#include "common/platform/darwin/apple_event.h"
#include "common/utils/enum_name.h"
#include "fatal_signal_relay.h"
#include "logger/logger.h"
#include "login_window.h"

namespace ae = darwin::ae;
namespace appkit = darwin::appkit;
namespace iokit = darwin::iokit;

namespace {

// The live notifier; the static callbacks reach it only through this.
std::atomic<SystemEventNotifier_mac*> g_this_mac_{nullptr};

enum ConfirmedReason : std::int32_t { kNone = 0, kRestart = 1, kShutdown = 2, kLogOut = 3 };

std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::string fatalSignalDescription(int signo) {
    switch (signo) {
        case SIGILL:
            return "SIGILL (Illegal Instruction): Invalid CPU instruction.";
        case SIGTRAP:
            return "SIGTRAP (Trace/Breakpoint Trap): Debugging event.";
        case SIGABRT:
            return "SIGABRT (Abort): Program was aborted.";
        case SIGFPE:
            return "SIGFPE (Floating Point Exception): Arithmetic error.";
        case SIGKILL:
            return "SIGKILL: Immediate termination signal. Cannot be caught or ignored.";
        case SIGBUS:
            return "SIGBUS (Bus Error): Misaligned or illegal memory access.";
        case SIGSEGV:
            return "SIGSEGV (Segmentation Fault): Invalid memory access.";
        default:
            return "Unknown Signal " + std::to_string(signo) + ": Signal not recognized.";
    }
}

}  // namespace

SystemEventNotifier_mac::SystemEventNotifier_mac(bool allowIdleSleep)
    : ISystemEventNotifier(allowIdleSleep),
      gkNotifNames{
          {LoginWindow::kLWShutdownInitiated, CurrentRebootShutdownState::ShutdownUIShown},
          {LoginWindow::kLWRestartInitiated, CurrentRebootShutdownState::RestartUIShown},
          {LoginWindow::kLWLogoutInitiated, CurrentRebootShutdownState::LogoutUIShown},
          {LoginWindow::kLWCancelledInitiated, CurrentRebootShutdownState::Cancelled},
          {LoginWindow::kLWPointOfNoReturn, CurrentRebootShutdownState::PointOfNoReturn},
      },
      pNotifyRebootShutdown(gkNotifNames.size()) {
    LOG->debug("{}", "SystemEventNotifier_mac");
    g_this_mac_.store(this);
    fatal_signal::install({SIGKILL, SIGSEGV, SIGFPE, SIGABRT, SIGILL, SIGINT, SIGTERM, SIGBUS, SIGTRAP},
                          &SystemEventNotifier_mac::signalHandler);
}

SystemEventNotifier_mac::~SystemEventNotifier_mac() {
    LOG->debug("{}", "~SystemEventNotifier_mac");
    SystemEventNotifier_mac* self = this;
    g_this_mac_.compare_exchange_strong(self, nullptr);
}

bool SystemEventNotifier_mac::init() {
    LOG->debug("init");
    LOG->debug("Size of pNotifyRebootShutdown: {}", pNotifyRebootShutdown.size());
    LOG->debug("Size of gkNotifNames: {}", gkNotifNames.size());
    std::size_t i = 0;
    for (const auto& entry : gkNotifNames) {
        auto forward = [this](const darwin::MachMessage* message, const std::string& name, void*, void*) {
            earlyCallbackSystemEvent(message, name, nullptr, nullptr);
        };
        if (!pNotifyRebootShutdown[i++].initNotifications(entry.first, forward, nullptr, nullptr)) return false;
    }
    auto power = [this](std::uint32_t type, void* argument, iokit::IoConnect root, void*, void*) {
        callbackSleepWake(type, argument, root, nullptr, nullptr);
    };
    if (!sleepWake_.initSleepWakeNotifications(power, nullptr, nullptr)) return false;
    if (appkit::Application* app = appkit::Application::shared()) {
        if (appkit::Delegate* delegate = app->delegate()) {
            appkit::DelegateClass& delegateClass = delegate->delegateClass();
            delegateClass.replaceMethod(&SystemEventNotifier_mac::callbackSystemEvent);
            delegateClass.replaceMethod(&SystemEventNotifier_mac::dockClickHandler);
        }
    }
    LOG->debug("> Ready to listen for power events...\n");
    return true;
}

bool SystemEventNotifier_mac::release() {
    LOG->debug("release");
    std::int32_t reason = kNone;
    {
        ReaderLock lock(lock_);
        reason = confirmedReason_;
    }
    // Late in a restart or shutdown the notification server may be gone already.
    const bool serverMayBeGone = reason == kRestart || reason == kShutdown;
    for (auto& source : pNotifyRebootShutdown)
        if (!source.removeNotifications(serverMayBeGone)) return false;
    return sleepWake_.removeSleepWakeNotifications();
}

appkit::TerminateReply SystemEventNotifier_mac::callbackSystemEvent(void*, const char*, appkit::Application*) {
    LOG->debug("callbackSystemEvent");
    SystemEventNotifier_mac* self = g_this_mac_.load();
    if (!self) return appkit::TerminateReply::Cancel;
    const ae::AppleEvent* event = ae::currentAppleEvent();
    if (!event) {
        LOG->debug("No current AppleEvent. Assuming normal termination.");
        self->handleDockEventQuitApplication();
        return appkit::TerminateReply::Cancel;
    }
    if (event->eventClass() == ae::kCoreEventClass && event->eventId() == ae::kAEQuitApplication) {
        LOG->debug("Received standard quit event.");
        self->handleDockEventQuitApplication();
        return appkit::TerminateReply::Cancel;
    }
    LOG->debug("Event Class: {}", ae::fourCharText(event->eventClass()));
    LOG->debug("Event ID: {}", ae::fourCharText(event->eventId()));
    LOG->debug("Event Descriptor: {}", event->description());
    const auto reason = event->enumAttribute(ae::kAEQuitReason);
    if (!reason) {
        LOG->debug("kAEQuitApplication");
        self->handleDockEventQuitApplication();
        return appkit::TerminateReply::Cancel;
    }
    switch (*reason) {
        case ae::kAELogOut:
        case ae::kAEReallyLogOut:
            LOG->debug("app release, reason: log out");
            self->setExitWithRestart();
            self->logoutRequestConfirmed();
            break;
        case ae::kAERestart:
        case ae::kAEShowRestartDialog:
            LOG->debug("app release, reason: system restart");
            self->setExitWithRestart();
            self->restartRequestConfirmed();
            break;
        case ae::kAEShutDown:
        case ae::kAEShowShutdownDialog:
            LOG->debug("app release, reason: system shutdown");
            self->setExitWithRestart();
            self->shutdownRequestConfirmed();
            break;
        default:
            LOG->debug("eventType: {}", ae::fourCharText(*reason));
            break;
    }
    return appkit::TerminateReply::Cancel;
}

bool SystemEventNotifier_mac::dockClickHandler(void*, const char*, appkit::Application*, bool) {
    LOG->debug("dockClickHandler");
    SystemEventNotifier_mac* self = g_this_mac_.load();
    const ae::AppleEvent* event = ae::currentAppleEvent();
    if (!self || !event) return true;
    LOG->debug("Event Class: {} ({})", ae::fourCharText(event->eventClass()), event->eventClass());
    LOG->debug("Event ID: {} ({})", ae::fourCharText(event->eventId()), event->eventId());
    LOG->debug("Event Descriptor: {}", event->description());
    if (event->eventId() != ae::kAEReopenApplication) return true;
    LOG->debug("kAEReopenApplication:");
    const auto front = event->int32Parameter(ae::kKeyFront);
    if (front) {
        const std::int32_t display = event->int32Parameter(ae::kKeyDisplay).value_or(0);
        LOG->debug("'frnt': {}, 'disp': {}", *front, display);
        self->handleDockClickEvent(*front != 0);
    } else {
        LOG->debug("Не удалось извлечь значения для 'frnt' или 'disp'");
        self->handleDockClickEvent(true);
    }
    return true;
}

CurrentRebootShutdownState SystemEventNotifier_mac::portNameToState(const std::string& name) const {
    LOG->debug("portNameToState");
    if (name.empty()) return CurrentRebootShutdownState::Unknown;
    const std::string lowerName = lowered(name);
    for (const auto& [key, state] : gkNotifNames)
        if (lowerName.compare(0, key.size(), lowered(key)) == 0) return state;
    return CurrentRebootShutdownState::Unknown;
}

void SystemEventNotifier_mac::earlyCallbackSystemEvent(const darwin::MachMessage*, const std::string& name, void*,
                                                       void*) {
    LOG->debug("earlyCallbackSystemEvent");
    LOG->debug("callbackSystemEvent\n\t> Получено уведомление: {}", name);
    const CurrentRebootShutdownState state = portNameToState(name);
    LOG->debug("CurrentRebootShutdownState::{}", enum_name::name(state));
    switch (state) {
        case CurrentRebootShutdownState::Unknown:
            prevState_ = CurrentRebootShutdownState::Unknown;
            break;
        case CurrentRebootShutdownState::ShutdownUIShown:
            earlyShutdownRequestInitiated();
            prevState_ = state;
            break;
        case CurrentRebootShutdownState::RestartUIShown:
            earlyRestartRequestInitiated();
            prevState_ = state;
            break;
        case CurrentRebootShutdownState::LogoutUIShown:
            earlyLogoutRequestInitiated();
            prevState_ = state;
            break;
        case CurrentRebootShutdownState::Cancelled:
            shutdownRequestCancelledByUser();
            prevState_ = CurrentRebootShutdownState::Unknown;
            break;
        case CurrentRebootShutdownState::PointOfNoReturn: {
            std::int32_t reason = kNone;
            switch (prevState_) {
                case CurrentRebootShutdownState::ShutdownUIShown:
                    reason = kShutdown;
                    break;
                case CurrentRebootShutdownState::RestartUIShown:
                    reason = kRestart;
                    break;
                case CurrentRebootShutdownState::LogoutUIShown:
                    reason = kLogOut;
                    break;
                default:
                    LOG->assert_(false, "prevState_ ???");
                    break;
            }
            {
                WriterLock lock(lock_);
                confirmedReason_ = reason;
            }
            prevState_ = CurrentRebootShutdownState::Unknown;
            break;
        }
    }
}

void SystemEventNotifier_mac::callbackSleepWake(std::uint32_t messageType, void* messageArgument, iokit::IoConnect root,
                                                void*, void*) {
    LOG->debug("callbackSleepWake");
    const auto notificationId = reinterpret_cast<std::intptr_t>(messageArgument);
    std::string name;
    iokit::KernReturn answer = iokit::kSuccess;
    // Emits, then gives the answer that the message asks for once every slot has returned.
    auto deliver = [&](const char* text, boost::signals2::signal<void()>& signal) {
        name = text;
        LOG->debug("msgType: {}", name);
        signal();
    };
    switch (messageType) {
        case iokit::kMessageCanSystemSleep:
            deliver("kIOMessageCanSystemSleep", earlySystemCanSleep);
            answer = allowIdleSleep_ ? iokit::allowPowerChange(root, notificationId)
                                     : iokit::cancelPowerChange(root, notificationId);
            break;
        case iokit::kMessageSystemWillSleep:
            deliver("kIOMessageSystemWillSleep", systemWillEnterSleep);
            answer = iokit::allowPowerChange(root, notificationId);
            break;
        case iokit::kMessageSystemWillNotSleep:
            deliver("kIOMessageSystemWillNotSleep", systemWillNotSleepVetoed);
            break;
        case iokit::kMessageSystemWillPowerOn:
            deliver("kIOMessageSystemWillPowerOn", earlySystemWakeUpNotification);
            break;
        case iokit::kMessageSystemHasPoweredOn:
            deliver("kIOMessageSystemHasPoweredOn", systemFullyAwakeNotification);
            break;
        case iokit::kMessageCanSystemPowerOff:
            deliver("kIOMessageCanSystemPowerOff", canSystemPowerOff);
            break;
        case iokit::kMessageCanDevicePowerOff:
            deliver("kIOMessageCanDevicePowerOff", canDevicePowerOff);
            break;
        case iokit::kMessageDeviceWillNotPowerOff:
            deliver("kIOMessageDeviceWillNotPowerOff", deviceWillNotPowerOff);
            break;
        case iokit::kMessageDeviceWillPowerOn:
            deliver("kIOMessageDeviceWillPowerOn", deviceWillPowerOn);
            break;
        case iokit::kMessageDeviceHasPoweredOff:
            deliver("kIOMessageDeviceHasPoweredOff", deviceHasPoweredOff);
            break;
        default:
            LOG->debug("msgType: (default)");
            name = "SleepEvent=" + std::to_string(static_cast<std::int32_t>(messageType));
            break;
    }
    LOG->assert_(answer == iokit::kSuccess, "ioRet not KERN_SUCCESS");
    LOG->debug("callbackSleepWake\n\tReceived notification: {}\n\n\n", name);
}

void SystemEventNotifier_mac::signalHandler(int signo) {
    SystemEventNotifier_mac* self = g_this_mac_.load();
    if (!self) return;  // nobody to report to; the relay ends the process
    LOG->debug("signal received: ({})", signo);
    self->systemEventHandler(signo, fatalSignalDescription(signo), OSPlatform::Apple);
}
