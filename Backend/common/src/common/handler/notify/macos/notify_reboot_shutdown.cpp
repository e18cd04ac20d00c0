#include "notify_reboot_shutdown.h"

#include "common/platform/darwin/notify_center.h"
#include "common/platform/darwin/run_loop.h"
#include "logger/logger.h"

NotifyRebootShutdown::NotifyRebootShutdown() {
    LOG->debug("Start constructor NotifyRebootShutdown...");
}

NotifyRebootShutdown::~NotifyRebootShutdown() {
    LOG->debug("Start destructor NotifyRebootShutdown...");
    release();
}

bool NotifyRebootShutdown::initNotifications(const std::string& name, Callback callback, void* context1,
                                             void* context2) {
    LOG->debug("Start initializing Notification...");
    if (name.empty()) return false;
    WriterLock lock(lock_);
    if (registered_) return false;
    callback_ = std::move(callback);
    context1_ = context1;
    context2_ = context2;
    const int flags = port_ != 0 ? darwin::notify::kReuse : 0;
    if (darwin::notify::registerMachPort(name, &port_, flags, &token_) != darwin::notify::kStatusOk) return false;
    name_ = name;
    receiver_ = darwin::MachPortReceiver::create(port_, &NotifyRebootShutdown::onCallback, this);
    if (!receiver_) return false;
    if (!receiver_->addToRunLoop(darwin::RunLoop::main())) {
        receiver_.reset();
        return false;
    }
    registered_ = true;
    return true;
}

void NotifyRebootShutdown::onCallback(darwin::MachPortReceiver*, const darwin::MachMessage* message, long, void* info) {
    LOG->debug("Start callback Notification...");
    auto* self = static_cast<NotifyRebootShutdown*>(info);
    if (!self) {
        LOG->assert_(false, "pThis = nullptr");
        return;
    }
    ReaderLock lock(self->lock_);
    if (self->callback_) self->callback_(message, self->name_, self->context1_, self->context2_);
}

bool NotifyRebootShutdown::removeNotifications(bool serverMayBeGone) {
    LOG->debug("Start removing Notification...");
    std::unique_ptr<darwin::MachPortReceiver> receiver;
    {
        WriterLock lock(lock_);
        if (!registered_) return true;
        if (token_ != 0) {
            const std::uint32_t status = darwin::notify::cancel(token_);
            const bool gone = status == darwin::notify::kStatusServerNotFound && serverMayBeGone;
            if (status != darwin::notify::kStatusOk && !gone) return false;
            token_ = 0;
        }
        receiver = std::move(receiver_);
        registered_ = false;
        name_.clear();
        port_ = 0;
        callback_ = nullptr;
        context1_ = nullptr;
        context2_ = nullptr;
    }
    // Off the run loop only after the lock is given back: a callout on another
    // thread may be waiting for it, and the removal waits for that callout.
    receiver.reset();
    return true;
}

bool NotifyRebootShutdown::release() {
    LOG->debug("Start removing Notification...");
    return removeNotifications(false);
}
