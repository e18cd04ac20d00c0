#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/handler/notify/macos/login_window.h"
#include "common/handler/notify/system_event_notifier.h"
#include "common/platform/darwin/app_kit.h"
#include "common/platform/darwin/io_power.h"
#include "common/platform/darwin/notify_center.h"
#include "log_capture_fixture.h"
#include "system_event_support.h"

namespace ae = darwin::ae;
namespace appkit = darwin::appkit;
namespace iokit = darwin::iokit;
using Events = std::vector<std::string>;

class Notifier : public LogCaptureTest {
protected:
    void SetUp() override {
        LogCaptureTest::SetUp();
        appkit::Application::sharedApplication().setDelegate(appkit::Delegate::plainObject());
        make(true);
    }

    void TearDown() override {
        darwin::notify::setServerRunning(true);
        iokit::setAnswerHook(nullptr);
        recorder_.reset();
        notifier_.reset();
        drainMainLoop();
        LogCaptureTest::TearDown();
    }

    void make(bool allowIdleSleep) {
        recorder_.reset();
        notifier_.reset();
        notifier_ = std::make_unique<SystemEventNotifier>(allowIdleSleep);
        recorder_ = std::make_unique<EventRecorder>(*notifier_);
        ASSERT_TRUE(notifier_->init());
        lines().clear();
    }

    void post(const std::vector<std::string>& names) {
        for (const auto& name : names) darwin::notify::post(name);
        drainMainLoop();
    }

    static bool logged(const std::string& text) {
        return std::any_of(lines().begin(), lines().end(),
                           [&](const log_capture::Line& l) { return l.text.find(text) != std::string::npos; });
    }

    Events& events() { return recorder_->events; }

    std::unique_ptr<SystemEventNotifier> notifier_;
    std::unique_ptr<EventRecorder> recorder_;
};

ae::AppleEvent appleEvent(const char (&eventClass)[5], const char (&eventId)[5], const char* reason = nullptr) {
    ae::AppleEvent event(ae::fourCharCode(eventClass), ae::fourCharCode(eventId));
    if (reason) event.setEnumAttribute(ae::kAEQuitReason, *ae::parseFourCharCode(reason));
    return event;
}

TEST_F(Notifier, LoginWindowSessions) {
    using namespace LoginWindow;
    struct Session {
        const char* label;
        std::vector<std::string> notifications;
        Events events;
        bool assertion;
        // A restart or shutdown lets removal succeed although the notification server is gone.
        bool releasedWithServerGone;
    };
    const Session sessions[] = {
        {"restart", {kLWRestartInitiated, kLWPointOfNoReturn}, {"earlyRestartRequestInitiated"}, false, true},
        {"shutdown", {kLWShutdownInitiated, kLWPointOfNoReturn}, {"earlyShutdownRequestInitiated"}, false, true},
        {"logout", {kLWLogoutInitiated, kLWPointOfNoReturn}, {"earlyLogoutRequestInitiated"}, false, false},
        {"cancelled logout",
         {kLWLogoutInitiated, kLWCancelledInitiated, kLWPointOfNoReturn},
         {"earlyLogoutRequestInitiated", "shutdownRequestCancelledByUser"},
         true,
         false},
        {"point of no return first", {kLWPointOfNoReturn}, {}, true, false},
        {"restart after a cancelled shutdown",
         {kLWShutdownInitiated, kLWCancelledInitiated, kLWRestartInitiated, kLWPointOfNoReturn},
         {"earlyShutdownRequestInitiated", "shutdownRequestCancelledByUser", "earlyRestartRequestInitiated"},
         false,
         true},
    };
    for (const Session& s : sessions) {
        SCOPED_TRACE(s.label);
        make(true);
        post(s.notifications);
        EXPECT_EQ(events(), s.events);
        EXPECT_EQ(logged("Assertion failed at: prevState_ ???"), s.assertion);
        darwin::notify::setServerRunning(false);
        EXPECT_EQ(notifier_->release(), s.releasedWithServerGone);
        darwin::notify::setServerRunning(true);
    }
}

TEST_F(Notifier, NotificationNamesMapByPrefixIgnoringCase) {
    using namespace LoginWindow;
    std::string shouted = kLWCancelledInitiated;
    std::transform(shouted.begin(), shouted.end(), shouted.begin(), ::toupper);
    const std::pair<std::string, CurrentRebootShutdownState> cases[] = {
        {shouted, CurrentRebootShutdownState::Cancelled},
        {kLWLogoutInitiated + ".more", CurrentRebootShutdownState::LogoutUIShown},
        {"com.apple.system.loginwindow.logout", CurrentRebootShutdownState::Unknown},
        {"com.example.other", CurrentRebootShutdownState::Unknown},
        {"", CurrentRebootShutdownState::Unknown},
    };
    for (const auto& [name, state] : cases) EXPECT_EQ(notifier_->portNameToState(name), state) << name;

    notifier_->earlyCallbackSystemEvent(nullptr, shouted, nullptr, nullptr);
    EXPECT_EQ(events(), Events{"shutdownRequestCancelledByUser"});

    // An empty name emits nothing but forgets the dialog that was shown.
    post({kLWLogoutInitiated});
    notifier_->earlyCallbackSystemEvent(nullptr, "", nullptr, nullptr);
    lines().clear();
    post({kLWPointOfNoReturn});
    EXPECT_EQ(events(), (Events{"shutdownRequestCancelledByUser", "earlyLogoutRequestInitiated"}));
    EXPECT_TRUE(logged("prevState_ ???"));
}

TEST_F(Notifier, QuitRequests) {
    struct Quit {
        const char* label;
        std::optional<ae::AppleEvent> event;
        Events events;
        bool exitWithRestart;
    };
    const Quit cases[] = {
        {"no current event", std::nullopt, {"handleDockEventQuitApplication"}, false},
        {"standard quit", appleEvent("aevt", "quit"), {"handleDockEventQuitApplication"}, false},
        {"standard quit, reason not examined",
         appleEvent("aevt", "quit", "rsdn"),
         {"handleDockEventQuitApplication"},
         false},
        {"other event without reason", appleEvent("aevt", "oapp"), {"handleDockEventQuitApplication"}, false},
        {"log out", appleEvent("aevt", "logo", "logo"), {"logoutRequestConfirmed"}, true},
        {"really log out", appleEvent("aevt", "rlgo", "rlgo"), {"logoutRequestConfirmed"}, true},
        {"restart", appleEvent("aevt", "rest", "rest"), {"restartRequestConfirmed"}, true},
        {"restart dialog", appleEvent("abcd", "efgh", "rrst"), {"restartRequestConfirmed"}, true},
        {"shutdown", appleEvent("aevt", "shut", "shut"), {"shutdownRequestConfirmed"}, true},
        {"shutdown dialog", appleEvent("aevt", "rsdn", "rsdn"), {"shutdownRequestConfirmed"}, true},
        {"unknown reason", appleEvent("aevt", "xxxx", "abcd"), {}, false},
    };
    auto& app = appkit::Application::sharedApplication();
    for (const Quit& q : cases) {
        SCOPED_TRACE(q.label);
        make(true);
        // The notifier always refuses: its slots decide what to do.
        EXPECT_EQ(app.requestTerminate(q.event ? &*q.event : nullptr), appkit::TerminateReply::Cancel);
        EXPECT_EQ(events(), q.events);
        EXPECT_EQ(notifier_->isExitWithRestart(), q.exitWithRestart);
    }
}

TEST_F(Notifier, ReopenRequests) {
    auto reopen = [](const char(&eventClass)[5], const char(&eventId)[5], std::optional<int> front) {
        ae::AppleEvent event(ae::fourCharCode(eventClass), ae::fourCharCode(eventId));
        if (front) event.setInt32Parameter(ae::kKeyFront, *front);
        event.setInt32Parameter(ae::kKeyDisplay, 1);
        return event;
    };
    const std::pair<ae::AppleEvent, Events> cases[] = {
        {reopen("aevt", "rapp", 0), {"handleDockClickEvent(false)"}},
        {reopen("aevt", "rapp", 1), {"handleDockClickEvent(true)"}},
        {reopen("aevt", "rapp", std::nullopt), {"handleDockClickEvent(true)"}},
        {reopen("wxyz", "rapp", 0), {"handleDockClickEvent(false)"}},
        {reopen("aevt", "oapp", 0), {}},
    };
    auto& app = appkit::Application::sharedApplication();
    for (const auto& [event, expected] : cases) {
        events().clear();
        EXPECT_TRUE(app.requestReopen(event, false));
        EXPECT_EQ(events(), expected) << event.description();
    }
}

TEST_F(Notifier, DelegateHooksOutliveTheNotifier) {
    recorder_.reset();
    notifier_.reset();
    auto& app = appkit::Application::sharedApplication();
    EXPECT_EQ(app.requestTerminate(nullptr), appkit::TerminateReply::Cancel);
    EXPECT_TRUE(app.requestReopen(appleEvent("aevt", "rapp"), true));
}

TEST_F(Notifier, PowerMessagesAreAnsweredAfterTheSlots) {
    struct Power {
        std::uint32_t message;
        bool allowIdleSleep;
        Events events;
    };
    const Power cases[] = {
        {iokit::kMessageCanSystemSleep, true, {"earlySystemCanSleep", "allow"}},
        {iokit::kMessageCanSystemSleep, false, {"earlySystemCanSleep", "cancel"}},
        {iokit::kMessageSystemWillSleep, false, {"systemWillEnterSleep", "allow"}},
        {iokit::kMessageSystemWillNotSleep, true, {"systemWillNotSleepVetoed"}},
        {iokit::kMessageSystemWillPowerOn, true, {"earlySystemWakeUpNotification"}},
        {iokit::kMessageSystemHasPoweredOn, true, {"systemFullyAwakeNotification"}},
        {iokit::kMessageCanSystemPowerOff, true, {"canSystemPowerOff"}},
        {iokit::kMessageCanDevicePowerOff, true, {"canDevicePowerOff"}},
        {iokit::kMessageDeviceWillNotPowerOff, true, {"deviceWillNotPowerOff"}},
        {iokit::kMessageDeviceWillPowerOn, true, {"deviceWillPowerOn"}},
        {iokit::kMessageDeviceHasPoweredOff, true, {"deviceHasPoweredOff"}},
        {iokit::kMessageSystemWillRestart, true, {}},
    };
    for (const Power& p : cases) {
        SCOPED_TRACE(p.message);
        make(p.allowIdleSleep);
        iokit::setAnswerHook([this](iokit::IoConnect, std::intptr_t, iokit::Answer answer) {
            events().push_back(answer == iokit::Answer::Allow ? "allow" : "cancel");
        });
        ASSERT_EQ(iokit::postPowerMessage(p.message).size(), 1u);
        drainMainLoop();
        EXPECT_EQ(events(), p.events);
        EXPECT_FALSE(logged("ioRet not KERN_SUCCESS"));
    }
    // A message outside the table is logged by its signed number.
    EXPECT_TRUE(logged("Received notification: SleepEvent=" +
                       std::to_string(static_cast<std::int32_t>(iokit::kMessageSystemWillRestart))));
}

TEST_F(Notifier, ReleaseStopsDeliveryAndInitRegistersAgain) {
    ASSERT_TRUE(notifier_->release());
    post({LoginWindow::kLWRestartInitiated});
    EXPECT_TRUE(iokit::postPowerMessage(iokit::kMessageSystemWillPowerOn).empty());
    drainMainLoop();
    EXPECT_TRUE(events().empty());

    ASSERT_TRUE(notifier_->init());
    post({LoginWindow::kLWRestartInitiated});
    iokit::postPowerMessage(iokit::kMessageSystemWillPowerOn);
    drainMainLoop();
    EXPECT_EQ(events(), (Events{"earlyRestartRequestInitiated", "earlySystemWakeUpNotification"}));
}
