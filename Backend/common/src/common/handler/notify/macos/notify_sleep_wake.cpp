#include "notify_sleep_wake.h"

#include "common/platform/darwin/run_loop.h"
#include "logger/logger.h"

namespace iokit = darwin::iokit;

NotifySleepWake::NotifySleepWake() {
    LOG->debug("Start constructor NotifySleepWake...");
}

NotifySleepWake::~NotifySleepWake() {
    LOG->debug("Start destructor NotifySleepWake...");
    release();
}

bool NotifySleepWake::initSleepWakeNotifications(Callback callback, void* context1, void* context2) {
    LOG->debug("Start initializing NotifySleepWake...");
    WriterLock lock(lock_);
    if (registered_) return false;
    callback_ = std::move(callback);
    context1_ = context1;
    context2_ = context2;
    rootPort_ = iokit::registerForSystemPower(this, &notifyPort_, &NotifySleepWake::pwrSleepWakeCallback, &notifier_);
    if (rootPort_ == 0) return false;
    iokit::addNotificationPortToRunLoop(notifyPort_, darwin::RunLoop::main());
    registered_ = true;
    return true;
}

void NotifySleepWake::pwrSleepWakeCallback(void* context, iokit::IoObject, std::uint32_t messageType,
                                           void* messageArgument) {
    LOG->debug("Start NotifySleepWake callback invoked...");
    auto* self = static_cast<NotifySleepWake*>(context);
    if (!self) return;
    ReaderLock lock(self->lock_);
    if (self->callback_)
        self->callback_(messageType, messageArgument, self->rootPort_, self->context1_, self->context2_);
}

bool NotifySleepWake::removeSleepWakeNotifications() {
    LOG->debug("Start removing NotifySleepWake...");
    iokit::NotificationPort* port = nullptr;
    bool removed = false;
    {
        WriterLock lock(lock_);
        if (!registered_) return true;
        if (!notifyPort_) return false;
        port = notifyPort_;
        if (iokit::deregisterForSystemPower(&notifier_) == iokit::kSuccess &&
            iokit::serviceClose(rootPort_) == iokit::kSuccess) {
            registered_ = false;
            rootPort_ = 0;
            notifyPort_ = nullptr;
            notifier_ = 0;
            callback_ = nullptr;
            context1_ = nullptr;
            context2_ = nullptr;
            removed = true;
        }
    }
    // Off the run loop only after the lock is given back: a callout on another
    // thread may be waiting for it, and the removal waits for that callout.
    iokit::removeNotificationPortFromRunLoop(port);
    if (removed) iokit::notificationPortDestroy(port);
    return removed;
}

bool NotifySleepWake::isReceivingSleepWakeNotifications() {
    LOG->debug("Start checking NotifySleepWake status...");
    ReaderLock lock(lock_);
    return registered_;
}

bool NotifySleepWake::release() {
    LOG->debug("Start releasing NotifySleepWake...");
    return removeSleepWakeNotifications();
}
