#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/platform/darwin/mach_port.h"
#include "reader_writer_lock.h"

// One registration for one Darwin notification name, delivered on the main
// run loop. Passes its own address as the callout's context, so it must not
// move while registered.
class NotifyRebootShutdown {
public:
    using Callback = std::function<void(const darwin::MachMessage* message, const std::string& name, void* context1,
                                        void* context2)>;

    NotifyRebootShutdown();
    ~NotifyRebootShutdown();
    NotifyRebootShutdown(const NotifyRebootShutdown&) = delete;
    NotifyRebootShutdown& operator=(const NotifyRebootShutdown&) = delete;

    bool initNotifications(const std::string& name, Callback callback, void* context1, void* context2);
    // With serverMayBeGone, a cancellation refused because the notification
    // server is already gone counts as done (late in a restart or shutdown).
    bool removeNotifications(bool serverMayBeGone);
    bool release();

    static void onCallback(darwin::MachPortReceiver* port, const darwin::MachMessage* message, long size, void* info);

private:
    ReaderWriterLock lock_;
    bool registered_ = false;
    std::string name_;
    int token_ = 0;
    darwin::MachPortName port_ = 0;
    // The port's receiver on the main run loop (the Mach-port object with its run-loop source).
    std::unique_ptr<darwin::MachPortReceiver> receiver_;
    Callback callback_;
    void* context1_ = nullptr;
    void* context2_ = nullptr;
};
