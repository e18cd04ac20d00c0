#pragma once

#include <atomic>
#include <string>

#include "macos/system_event_notifier_mac.h"

// The program's notifier: the macOS notifier plus the fatal-signal report.
class SystemEventNotifier final : public SystemEventNotifier_mac {
public:
    explicit SystemEventNotifier(bool allowIdleSleep);
    ~SystemEventNotifier() override;

    // Logs the message with the stack trace of the thread that faulted (or,
    // for a signal sent from outside, of the reporting thread) and hands both
    // to handlerSigterm's slots.
    void systemEventHandler(int code, const std::string& message, OSPlatform platform) override;
};

// The live notifier; handlerSigterm is emitted through it.
extern std::atomic<SystemEventNotifier*> g_system_event_this_;
