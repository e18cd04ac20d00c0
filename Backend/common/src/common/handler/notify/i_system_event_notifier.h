#pragma once

#include <boost/signals2/signal.hpp>

#include <cstdint>
#include <string>

// The system's events as signals: log-out, restart and shutdown, sleep and
// wake, the application's quit and reopen requests, and fatal signals. All
// but handlerSigterm arrive on the main run loop; slots run on the emitting
// thread, in connection order.
class ISystemEventNotifier {
public:
    enum class OSPlatform : std::int32_t { Windows = 0, Apple = 1 };

    explicit ISystemEventNotifier(bool allowIdleSleep) : allowIdleSleep_(allowIdleSleep) {}
    virtual ~ISystemEventNotifier() = 0;
    ISystemEventNotifier(const ISystemEventNotifier&) = delete;
    ISystemEventNotifier& operator=(const ISystemEventNotifier&) = delete;

    virtual bool init() = 0;
    virtual void systemEventHandler(int code, const std::string& message, OSPlatform platform) = 0;
    virtual bool release() = 0;

    boost::signals2::signal<void(int code, const std::string& message, OSPlatform platform)> handlerSigterm;
    boost::signals2::signal<void(bool isActiveWindow)> handleDockClickEvent;
    boost::signals2::signal<void()> handleDockEventQuitApplication;
    boost::signals2::signal<void()> earlySystemCanSleep;
    boost::signals2::signal<void()> systemWillNotSleepVetoed;
    boost::signals2::signal<void()> systemWillEnterSleep;
    boost::signals2::signal<void()> earlySystemWakeUpNotification;
    boost::signals2::signal<void()> systemFullyAwakeNotification;
    boost::signals2::signal<void()> earlyRestartRequestInitiated;
    boost::signals2::signal<void()> restartRequestConfirmed;
    boost::signals2::signal<void()> earlyShutdownRequestInitiated;
    boost::signals2::signal<void()> shutdownRequestConfirmed;
    boost::signals2::signal<void()> earlyLogoutRequestInitiated;
    boost::signals2::signal<void()> logoutRequestConfirmed;
    boost::signals2::signal<void()> shutdownRequestCancelledByUser;

protected:
    // Whether the system may idle-sleep when it asks.
    bool allowIdleSleep_;
};

inline ISystemEventNotifier::~ISystemEventNotifier() = default;
