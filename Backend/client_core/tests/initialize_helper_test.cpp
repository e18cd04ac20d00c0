// The start-up loop over a link whose answers the test sets.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <vector>

#include "helper/helper_checks_pause.h"
#include "helper/initialize_helper.h"
#include "log_capture_fixture.h"
#include "test_limits.h"

namespace SC = ServiceCommunication;
using State = vpn::HelperState;

namespace {

QCoreApplication& app() {
    static int argc = 1;
    static char name[] = "initialize_helper_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* instance = new QCoreApplication(argc, argv);
    return *instance;
}

class FakeHelper : public IHelper {
public:
    bool startHelper() override {
        startTimes.push_back(clock.elapsed());
        const bool ok = startResults.empty() ? false : startResults.front();
        if (!startResults.empty()) startResults.erase(startResults.begin());
        return ok;
    }
    void stopHelper() override {
        ++stops;
        state = State::UserCanceled;
    }
    State currentState() const override { return state; }
    bool installHelper() override { return false; }
    bool uninstallHelper() override { return false; }
    bool checkHelper() override { return false; }
    QString getHelperVersion() override { return "0.8.30"; }
    bool runCommand(SC::HelperCommand, const std::string&, SC::CmdAnswer&) override { return false; }
    void doDisconnectAndReconnect() override {}
    bool isHelperConnectedEmitted() override { return false; }
    bool restarApplication(const QString&, const QString&) override { return false; }
    bool applicationPath(const QString&) override { return false; }
    bool getUnblockingCmdStatus(uint32_t, protocol::VpnProtocolType, SC::CmdAnswer&) override { return false; }
    void clearUnblockingCmd(uint32_t, protocol::VpnProtocolType) override {}
    void suspendUnblockingCmd(uint32_t, protocol::VpnProtocolType) override {}
    bool setSplitTunnelingSettings(bool, bool, bool, const QStringList&, const QStringList&,
                                   const QStringList&) override {
        return false;
    }
    bool sendConnectStatus(bool, bool, bool, const NetworkUtils::AdapterGatewayInfo&,
                           const NetworkUtils::AdapterGatewayInfo&, const QString&,
                           const protocol::VpnProtocolType&) override {
        return false;
    }
    bool changeMtu(const QString&, int) override { return false; }

    State state = State::Init;
    std::vector<bool> startResults;  // consumed in order; false once empty
    std::vector<qint64> startTimes;  // ms since clock started
    int stops = 0;
    QElapsedTimer clock;
};

class InitializeHelperTest : public LogCaptureTest {
protected:
    void SetUp() override {
        app();
        LogCaptureTest::SetUp();
        helper_.clock.start();
    }

    // Runs the event loop for ms milliseconds.
    static void spin(int ms) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }
    // Runs the event loop until done() or a generous deadline.
    static bool spinUntil(const std::function<bool()>& done, int ms = 20000) {
        QElapsedTimer t;
        t.start();
        while (!done()) {
            if (t.elapsed() > test_limits::scaled(ms)) return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        return true;
    }
    int count(const std::string& text) const {
        int n = 0;
        for (const auto& line : lines()) n += line.text == text ? 1 : 0;
        return n;
    }
    int countContaining(const std::string& text) const {
        int n = 0;
        for (const auto& line : lines()) n += line.text.find(text) != std::string::npos ? 1 : 0;
        return n;
    }
    int timers(const QObject& loop) const { return loop.findChildren<QTimer*>().size(); }

    FakeHelper helper_;
};

TEST_F(InitializeHelperTest, AConnectedLinkIsLeftAlone) {
    helper_.state = State::Connected;
    InitializeHelper loop(nullptr, &helper_);
    loop.start();
    spinUntil([&] { return count("Halvenor helper connected ok") == 1; });
    spin(100);
    EXPECT_TRUE(helper_.startTimes.empty());
    EXPECT_EQ(timers(loop), 0);
    EXPECT_EQ(count("Helper version: 0.8.30"), 1);
}

TEST_F(InitializeHelperTest, FailingStartsAreRetriedEvery500msWithThrottledWarnings) {
    InitializeHelper loop(nullptr, &helper_);
    loop.start();
    ASSERT_TRUE(spinUntil([&] { return helper_.startTimes.size() >= 4; }));
    // First attempt shortly after start, then one per 500 ms (generous bounds: CI is busy).
    EXPECT_LT(helper_.startTimes[0], 2000);
    for (size_t i = 1; i < helper_.startTimes.size(); ++i) {
        const qint64 gap = helper_.startTimes[i] - helper_.startTimes[i - 1];
        EXPECT_GE(gap, 450) << i;
        EXPECT_LT(gap, 5000) << i;
    }
    EXPECT_EQ(count("Error start helper"), static_cast<int>(helper_.startTimes.size()));
    // Each throttled line at most once per 2 s: once over the usual 1.5 s, more
    // only where a slow machine stretched the attempts.
    const int throttled = 1 + static_cast<int>(helper_.clock.elapsed() / 2000);
    EXPECT_LE(count("Failed to install helper"), throttled);
    EXPECT_LE(count("Halvenor current state: Init"), throttled);
    EXPECT_LE(timers(loop), 1);

    // The same for a lost link.
    helper_.state = State::FailedConnect;
    const size_t before = helper_.startTimes.size();
    ASSERT_TRUE(spinUntil([&] { return helper_.startTimes.size() >= before + 1; }));
}

TEST_F(InitializeHelperTest, NoAttemptWhileChecksArePausedThenTheLoopGoesOn) {
    InitializeHelper loop(nullptr, &helper_);
    {
        const HelperChecksPause pause;
        loop.start();
        spin(1200);
        EXPECT_TRUE(helper_.startTimes.empty()) << "the checks waited";
        EXPECT_LE(timers(loop), 1);
    }
    ASSERT_TRUE(spinUntil([&] { return helper_.startTimes.size() >= 2; }));
}

TEST_F(InitializeHelperTest, TheFirstSuccessfulStartEndsTheLoop) {
    helper_.startResults = {false, false, true};
    InitializeHelper loop(nullptr, &helper_);
    loop.start();
    ASSERT_TRUE(spinUntil([&] { return helper_.startTimes.size() == 3; }));
    spin(1200);
    EXPECT_EQ(helper_.startTimes.size(), 3u);
    EXPECT_EQ(timers(loop), 0);
}

TEST_F(InitializeHelperTest, StatesThatEndOrHoldTheLoop) {
    {
        helper_.state = State::UserCanceled;
        InitializeHelper loop(nullptr, &helper_);
        loop.start();
        ASSERT_TRUE(spinUntil([&] { return count("Failed to install helper (user canceled)") == 1; }));
        spin(50);
        EXPECT_TRUE(helper_.startTimes.empty());
        EXPECT_EQ(timers(loop), 0);
    }
    {
        // A state the loop cannot act on: the timer keeps ticking, nothing is called.
        helper_.state = State::ReinstallService;
        InitializeHelper loop(nullptr, &helper_);
        loop.start();
        ASSERT_TRUE(spinUntil([&] { return countContaining("Unknown current state: ReinstallService") >= 3; }));
        EXPECT_TRUE(helper_.startTimes.empty());
        EXPECT_EQ(timers(loop), 1);
        helper_.state = State::Connected;
        ASSERT_TRUE(spinUntil([&] { return timers(loop) == 0; }));
    }
}

TEST_F(InitializeHelperTest, AStopEndsTheRunningLoopAtItsNextTick) {
    InitializeHelper loop(nullptr, &helper_);
    loop.start();
    ASSERT_TRUE(spinUntil([&] { return helper_.startTimes.size() == 1; }));
    ASSERT_EQ(timers(loop), 1);  // the 500 ms retry
    helper_.state = State::Init;
    loop.stop();
    helper_.state = State::Init;  // as if the link had been restarted meanwhile
    EXPECT_EQ(helper_.stops, 1);
    ASSERT_TRUE(spinUntil([&] { return timers(loop) == 0; }));
    spin(700);
    EXPECT_EQ(helper_.startTimes.size(), 1u);
    EXPECT_EQ(count("Helper version: 0.8.30"), 2);  // by stop and by the tick
}

TEST_F(InitializeHelperTest, AStopWithoutALoopEndsTheNextLoopAtOnceButNotTheOneAfter) {
    InitializeHelper loop(nullptr, &helper_);
    loop.stop();
    helper_.state = State::FailedConnect;
    loop.start();
    ASSERT_TRUE(spinUntil([&] { return count("Helper version: 0.8.30") == 2; }));
    spin(100);
    EXPECT_TRUE(helper_.startTimes.empty());
    EXPECT_EQ(timers(loop), 0);

    helper_.startResults = {true};
    loop.start();
    ASSERT_TRUE(spinUntil([&] { return helper_.startTimes.size() == 1; }));
}

TEST_F(InitializeHelperTest, DestructionStopsTheLinkOnce) {
    { InitializeHelper loop(nullptr, &helper_); }
    EXPECT_EQ(helper_.stops, 1);
    EXPECT_EQ(count("Helper version: 0.8.30"), 1);
}

}  // namespace
