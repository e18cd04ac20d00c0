#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "common/platform/darwin/app_kit.h"
#include "common/platform/darwin/event_channel.h"
#include "system_event_support.h"

namespace appkit = darwin::appkit;
using Events = std::vector<std::string>;

// Channels live in a fresh folder of the build tree, never under /var/run.
class EventChannelTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = std::string(EVENT_TEST_DIR) + "/events.XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        path_ = folder_ + "/program";
        app().setDelegate(appkit::Delegate::plainObject());
    }

    void TearDown() override {
        app().closeEventChannel();
        recorder_.reset();
        notifier_.reset();
        drainMainLoop();
        std::system(("rm -rf '" + folder_ + "'").c_str());
    }

    static appkit::Application& app() { return appkit::Application::sharedApplication(); }

    void startNotifier(bool allowIdleSleep) {
        recorder_.reset();
        notifier_ = std::make_unique<SystemEventNotifier>(allowIdleSleep);
        recorder_ = std::make_unique<EventRecorder>(*notifier_);
        ASSERT_TRUE(notifier_->init());
    }

    // Runs the main loop, as a program's main thread would, while a client talks to it.
    static void serve(const std::function<void()>& client) {
        auto& loop = darwin::RunLoop::main();
        loop.reset();
        std::thread peer([&] {
            client();
            loop.stop();
        });
        loop.run();
        peer.join();
        loop.reset();
        drainMainLoop();
    }

    std::optional<std::string> post(const std::string& request) {
        std::optional<std::string> answer;
        serve([&] { answer = darwin::postToEventChannel(path_, request); });
        return answer;
    }

    std::string folder_;
    std::string path_;
    std::unique_ptr<SystemEventNotifier> notifier_;
    std::unique_ptr<EventRecorder> recorder_;
};

TEST_F(EventChannelTest, PostedEventsReachTheNotifier) {
    ASSERT_TRUE(app().openEventChannel(path_));
    struct Case {
        const char* request;
        bool allowIdleSleep;
        std::string answer;
        Events events;
    };
    const Case cases[] = {
        {"restart",
         true,
         "ok notified com.apple.system.loginwindow.restartinitiated (1); quit: cancel; "
         "notified com.apple.system.loginwindow.logoutNoReturn (1)",
         {"earlyRestartRequestInitiated", "restartRequestConfirmed"}},
        {"logout-cancelled",
         true,
         "ok notified com.apple.system.loginwindow.logoutcancelled (1)",
         {"shutdownRequestCancelledByUser"}},
        {"logout-confirmed", true, "ok quit: cancel", {"logoutRequestConfirmed"}},
        {"sleep",
         true,
         "ok can-system-sleep: allow; system-will-sleep: allow",
         {"earlySystemCanSleep", "systemWillEnterSleep"}},
        {"sleep",
         false,
         "ok can-system-sleep: cancel; system-will-not-sleep: none",
         {"earlySystemCanSleep", "systemWillNotSleepVetoed"}},
        {"wake",
         true,
         "ok system-will-power-on: none; system-has-powered-on: none",
         {"earlySystemWakeUpNotification", "systemFullyAwakeNotification"}},
        {"power 0xe0000310", true, "ok system-will-restart: none", {}},
        {"reopen frnt 0 disp 1", true, "ok reopen: true", {"handleDockClickEvent(false)"}},
        {"quit none", true, "ok quit: cancel", {"handleDockEventQuitApplication"}},
        {"quit class aevt id logo reason rsdn", true, "ok quit: cancel", {"shutdownRequestConfirmed"}},
        {"quit reason toolong", true, "error reason takes four characters", {}},
        {"notify-server", true, "error unknown request notify-server", {}},
        {"hibernate", true, "error unknown request hibernate", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        startNotifier(c.allowIdleSleep);
        EXPECT_EQ(post(c.request), c.answer);
        EXPECT_EQ(recorder_->events, c.events);
    }
}

TEST_F(EventChannelTest, SocketIsPrivateAndOnlyStaleSocketsAreReplaced) {
    const std::string nested = folder_ + "/made/program";
    ASSERT_TRUE(app().openEventChannel(nested));
    struct stat st {};
    ASSERT_EQ(stat(nested.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_EQ(stat((folder_ + "/made").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    app().closeEventChannel();
    EXPECT_NE(access(nested.c_str(), F_OK), 0) << "closing removes the socket file";

    // A socket left by a killed process is replaced.
    const int stale = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path_.c_str());
    ASSERT_EQ(bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    close(stale);
    ASSERT_TRUE(app().openEventChannel(path_));
    startNotifier(true);
    EXPECT_EQ(post("wake"), "ok system-will-power-on: none; system-has-powered-on: none");
    app().closeEventChannel();

    // A socket that another process still serves is left to it.
    const int live = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ(bind(live, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(live, 1), 0);
    std::string error;
    EXPECT_FALSE(app().openEventChannel(path_, &error));
    EXPECT_NE(error.find("served by another process"), std::string::npos) << error;
    EXPECT_EQ(stat(path_.c_str(), &st), 0);
    close(live);
    unlink(path_.c_str());

    // Anything else at the path stays, and a folder others may write is refused.
    { std::ofstream(path_) << "keep"; }
    EXPECT_FALSE(app().openEventChannel(path_, &error));
    EXPECT_NE(error.find("not a socket"), std::string::npos) << error;
    EXPECT_EQ(std::ifstream(path_).get(), 'k');
    chmod(folder_.c_str(), 0777);
    EXPECT_FALSE(app().openEventChannel(folder_ + "/other", &error));
    EXPECT_NE(error.find("only this user can write"), std::string::npos) << error;
}

TEST_F(EventChannelTest, OverlongRequestIsDroppedAndServingGoesOn) {
    ASSERT_TRUE(app().openEventChannel(path_));
    startNotifier(true);
    std::string reply;
    serve([&] {
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, path_.c_str());
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        const std::string flood(1500, 'x');
        send(fd, flood.data(), flood.size(), MSG_NOSIGNAL);
        shutdown(fd, SHUT_WR);
        char buffer[64];
        ssize_t n;
        while ((n = read(fd, buffer, sizeof buffer)) > 0) reply.append(buffer, static_cast<std::size_t>(n));
        close(fd);
    });
    EXPECT_EQ(reply, "");
    EXPECT_EQ(post("logout-initiated"), "ok notified com.apple.system.loginwindow.logoutInitiated (1)");
    EXPECT_EQ(recorder_->events, Events{"earlyLogoutRequestInitiated"});
}

// Another local user can neither reach the socket nor, with the file
// permissions opened up, get past the peer check.
TEST_F(EventChannelTest, OtherUsersCannotPost) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run a poster as another user";
    ASSERT_TRUE(app().openEventChannel(path_));
    startNotifier(true);
    const std::string command = "setpriv --reuid=65534 --regid=65534 --clear-groups " POST_SYSTEM_EVENT " --socket '" +
                                path_ + "' logout-initiated >/dev/null 2>&1";
    int status = -1;
    serve([&] { status = std::system(command.c_str()); });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status;

    chmod(folder_.c_str(), 0711);
    chmod(path_.c_str(), 0666);
    serve([&] { status = std::system(command.c_str()); });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status;
    EXPECT_TRUE(recorder_->events.empty());

    EXPECT_EQ(post("logout-initiated"), "ok notified com.apple.system.loginwindow.logoutInitiated (1)");
}
