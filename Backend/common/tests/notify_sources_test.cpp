#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

#include "common/handler/notify/macos/notify_reboot_shutdown.h"
#include "common/handler/notify/macos/notify_sleep_wake.h"
#include "common/handler/notify/macos/reader_writer_lock.h"
#include "common/platform/darwin/io_power.h"
#include "common/platform/darwin/notify_center.h"
#include "log_capture_fixture.h"
#include "system_event_support.h"

namespace iokit = darwin::iokit;

namespace {
const std::string kName = "com.example.kestrava.test";
}

TEST(ReaderWriterLock, ProbesReportBusyAndLeaveAFreeLockFree) {
    ReaderWriterLock lock;
    EXPECT_EQ(lock.WasReaderLocked(), 0);
    EXPECT_EQ(lock.WasWriterLocked(), 0);

    std::promise<void> held, done;
    std::thread writer([&] {
        WriterLock w(lock);
        held.set_value();
        done.get_future().wait();
    });
    held.get_future().wait();
    EXPECT_EQ(lock.WasReaderLocked(), 1);
    EXPECT_EQ(lock.WasWriterLocked(), 1);
    done.set_value();
    writer.join();

    {
        ReaderLock r(lock);
        EXPECT_EQ(lock.WasReaderLocked(), 0);  // readers share
        EXPECT_EQ(lock.WasWriterLocked(), 1);
    }
    EXPECT_EQ(lock.WasWriterLocked(), 0);
    WriterLockCond none(nullptr);
    EXPECT_EQ(lock.WasWriterLocked(), 0);
}

class NotificationSource : public LogCaptureTest {
protected:
    void TearDown() override {
        darwin::notify::setServerRunning(true);
        drainMainLoop();
        LogCaptureTest::TearDown();
    }

    NotifyRebootShutdown::Callback counter(int& calls, std::string* name = nullptr) {
        return [&calls, name](const darwin::MachMessage*, const std::string& n, void*, void*) {
            ++calls;
            if (name) *name = n;
        };
    }

    static void deliver(const std::string& name) {
        darwin::notify::post(name);
        drainMainLoop();
    }
};

TEST_F(NotificationSource, RegistersOnceAndDeliversOnTheMainLoop) {
    NotifyRebootShutdown source;
    int first = 0, second = 0;
    std::string name;
    EXPECT_FALSE(source.initNotifications("", counter(first), nullptr, nullptr));
    ASSERT_TRUE(source.initNotifications(kName, counter(first, &name), nullptr, nullptr));
    EXPECT_FALSE(source.initNotifications(kName, counter(second), nullptr, nullptr));

    darwin::notify::post(kName);
    EXPECT_EQ(first, 0);  // only the run loop delivers
    drainMainLoop();
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 0);
    EXPECT_EQ(name, kName);

    EXPECT_TRUE(source.removeNotifications(false));
    deliver(kName);
    EXPECT_EQ(first, 1);
    NotifyRebootShutdown never;
    EXPECT_TRUE(never.removeNotifications(false));
}

TEST_F(NotificationSource, RemovalWhenTheServerIsGone) {
    NotifyRebootShutdown source;
    int calls = 0;
    ASSERT_TRUE(source.initNotifications(kName, counter(calls), nullptr, nullptr));
    darwin::notify::setServerRunning(false);

    EXPECT_FALSE(source.removeNotifications(false));
    darwin::notify::setServerRunning(true);
    deliver(kName);
    EXPECT_EQ(calls, 1) << "a refused removal leaves the source registered";

    darwin::notify::setServerRunning(false);
    EXPECT_TRUE(source.removeNotifications(true));
    darwin::notify::setServerRunning(true);
    deliver(kName);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(source.initNotifications(kName, counter(calls), nullptr, nullptr)) << "registers again afterwards";
}

TEST_F(NotificationSource, CalloutWithoutContextOnlyReports) {
    darwin::MachMessage message;
    NotifyRebootShutdown::onCallback(nullptr, &message, sizeof message, nullptr);
    ASSERT_EQ(lines().size(), 2u);
    EXPECT_EQ(lines()[1].text, "[Fatal] Assertion failed at: pThis = nullptr");
}

TEST_F(NotificationSource, SleepWakeRegistration) {
    NotifySleepWake source;
    std::vector<std::uint32_t> messages;
    iokit::IoConnect seenRoot = 0;
    void* seenArgument = nullptr;
    int context = 0;
    auto callback = [&](std::uint32_t type, void* argument, iokit::IoConnect root, void* c1, void*) {
        messages.push_back(type);
        seenRoot = root;
        seenArgument = argument;
        EXPECT_EQ(c1, &context);
    };
    EXPECT_TRUE(source.removeSleepWakeNotifications()) << "nothing to remove";
    ASSERT_TRUE(source.initSleepWakeNotifications(callback, &context, nullptr));
    EXPECT_FALSE(source.initSleepWakeNotifications(callback, nullptr, nullptr));
    EXPECT_TRUE(source.isReceivingSleepWakeNotifications());

    const auto deliveries = iokit::postPowerMessage(iokit::kMessageCanSystemSleep);
    ASSERT_EQ(deliveries.size(), 1u);
    drainMainLoop();
    EXPECT_EQ(messages, std::vector<std::uint32_t>{iokit::kMessageCanSystemSleep});
    EXPECT_EQ(seenRoot, deliveries[0].root);
    // The argument names the notification an answer refers to.
    EXPECT_EQ(iokit::allowPowerChange(seenRoot, reinterpret_cast<std::intptr_t>(seenArgument)), iokit::kSuccess);
    EXPECT_EQ(iokit::answerFor(deliveries[0].notificationId), iokit::Answer::Allow);
    EXPECT_NE(iokit::cancelPowerChange(seenRoot, reinterpret_cast<std::intptr_t>(seenArgument)), iokit::kSuccess)
        << "one answer per notification";

    EXPECT_TRUE(source.removeSleepWakeNotifications());
    EXPECT_FALSE(source.isReceivingSleepWakeNotifications());
    EXPECT_TRUE(iokit::postPowerMessage(iokit::kMessageCanSystemSleep).empty());
}
