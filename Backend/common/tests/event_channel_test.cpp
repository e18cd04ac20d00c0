#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/platform/darwin/app_kit.h"
#include "common/platform/darwin/event_channel.h"
#include "system_event_support.h"
#include "test_limits.h"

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

namespace {

// Reads the child's output into out until it holds needle, the output ends
// or the limit runs out.
bool readUntil(int fd, std::string& out, const std::string& needle, int ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (needle.empty() || out.find(needle) == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        char buffer[512];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) return needle.empty();
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
}

bool exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

}  // namespace

// The demo a developer runs by hand and ends with a signal: it ends with exit
// code 0 and no fatal-signal report, and its socket goes with it, along with
// the folder it made for it (its own under the user's private folder, or a
// named socket's).
TEST(SystemEventDemo, ASignalEndsItCleanlyAndTakesItsChannelAlong) {
    struct Case {
        const char* name;
        int signo;
        bool named;
    };
    for (const Case& c : {Case{"SIGTERM, its own folder", SIGTERM, false}, Case{"SIGINT, its own folder", SIGINT, false},
                          Case{"SIGTERM, a named socket", SIGTERM, true}}) {
        SCOPED_TRACE(c.name);
        std::string base = std::string(EVENT_TEST_DIR) + "/demo.XXXXXX";
        ASSERT_NE(mkdtemp(base.data()), nullptr);
        // The user's private folder, where the demo's own folder goes.
        const std::string runtime = base + "/run";
        ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
        ASSERT_EQ(chmod(runtime.c_str(), 0700), 0);
        const std::string named = base + "/named/events";

        // Everything the child needs is made before the fork.
        std::vector<std::string> env{"XDG_RUNTIME_DIR=" + runtime};
        for (char** e = environ; *e; ++e)
            if (std::strncmp(*e, "XDG_RUNTIME_DIR=", 16) != 0) env.emplace_back(*e);
        std::vector<char*> envp;
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::vector<std::string> args{SYSTEM_EVENT_DEMO};
        if (c.named) args.insert(args.end(), {"--socket", named});
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);

        int out[2];
        ASSERT_EQ(pipe(out), 0);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            dup2(out[1], STDOUT_FILENO);
            dup2(out[1], STDERR_FILENO);
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        close(out[1]);
        std::string output;
        const bool listening = readUntil(out[0], output, "\npost events with", test_limits::scaled(30000));
        const auto at = output.find(" listening on ");
        const std::string path =
            at == std::string::npos ? std::string() : output.substr(at + 14, output.find('\n', at) - at - 14);
        EXPECT_TRUE(listening) << output;
        EXPECT_TRUE(c.named ? path == named : path.rfind(runtime + "/", 0) == 0) << path;
        if (listening) {
            EXPECT_EQ(std::system((POST_SYSTEM_EVENT " --socket '" + path + "' wake >/dev/null").c_str()), 0);
            EXPECT_TRUE(readUntil(out[0], output, "event: ", test_limits::scaled(30000))) << output;
        }
        kill(pid, c.signo);
        EXPECT_TRUE(readUntil(out[0], output, "", test_limits::scaled(30000))) << output;
        close(out[0]);
        int status = -1;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << output;
        EXPECT_EQ(output.find("Stack trace"), std::string::npos) << output;
        EXPECT_FALSE(path.empty() || exists(path)) << path;
        EXPECT_FALSE(path.empty() || exists(path.substr(0, path.rfind('/')))) << path;
        std::system(("rm -rf '" + base + "'").c_str());
    }
}
