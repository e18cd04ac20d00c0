#pragma once

#include <cstdint>
#include <functional>

#include "common/platform/darwin/io_power.h"
#include "reader_writer_lock.h"

// The registration for system power messages, delivered on the main run
// loop. Answering a sleep question is the callback's duty. Passes its own
// address as the callout's context, so it must not move while registered.
class NotifySleepWake {
public:
    using Callback = std::function<void(std::uint32_t messageType, void* messageArgument, darwin::iokit::IoConnect root,
                                        void* context1, void* context2)>;

    NotifySleepWake();
    ~NotifySleepWake();
    NotifySleepWake(const NotifySleepWake&) = delete;
    NotifySleepWake& operator=(const NotifySleepWake&) = delete;

    bool initSleepWakeNotifications(Callback callback, void* context1, void* context2);
    bool removeSleepWakeNotifications();
    bool isReceivingSleepWakeNotifications();
    bool release();

    static void pwrSleepWakeCallback(void* context, darwin::iokit::IoObject service, std::uint32_t messageType,
                                     void* messageArgument);

private:
    ReaderWriterLock lock_;
    bool registered_ = false;
    darwin::iokit::IoConnect rootPort_ = 0;
    darwin::iokit::NotificationPort* notifyPort_ = nullptr;
    darwin::iokit::IoObject notifier_ = 0;
    Callback callback_;
    void* context1_ = nullptr;
    void* context2_ = nullptr;
};
