#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/utils/child_process.h"
#include "common/utils/execute_cmd.h"
#include "state/journal.h"

using protocol::VpnProtocolType;

namespace {

struct Notice {
    VpnProtocolType protocol;
    uint32_t id;
    bool success;
    std::string log;
};

// Collects the runner's end notices.
class Notices {
public:
    explicit Notices(IExecuteCmd& runner) {
        connection_ = runner.processFinished.connect(
            [this](VpnProtocolType protocol, uint32_t id, bool success, const std::string& log) {
                std::lock_guard<std::mutex> lock(mutex_);
                list_.push_back({protocol, id, success, log});
                changed_.notify_all();
            });
    }
    ~Notices() { connection_.disconnect(); }

    std::vector<Notice> waitFor(size_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return list_.size() >= count; });
        return list_;
    }
    std::vector<Notice> all() {
        std::lock_guard<std::mutex> lock(mutex_);
        return list_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Notice> list_;
    boost::signals2::connection connection_;
};

class ExecuteCmdTest : public ::testing::Test {
protected:
    void TearDown() override {
        runner.clearAllCmds();
        runner.waitForReaders();
    }

    uint32_t start(const std::string& shellLine, VpnProtocolType protocol = VpnProtocolType::OpenVpnUdp,
                   const std::string& name = "sh", const std::string& workingDir = "") {
        return runner.execute(protocol, "/bin", name, {"/bin/sh", "-c", shellLine}, workingDir);
    }

    // The command's output once it holds `needle`; polls while the command runs.
    std::string logOnce(uint32_t id, const std::string& needle,
                        VpnProtocolType protocol = VpnProtocolType::OpenVpnUdp) {
        std::string log;
        while (runner.getStatus(id, protocol, log) == IExecuteCmd::kStatusRunning &&
               log.find(needle) == std::string::npos)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return log;
    }

    ExecuteCmd runner;
};

bool processGone(pid_t pid) {
    if (::kill(pid, 0) != 0) return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string pidText, comm, state;
    stat >> pidText >> comm >> state;
    return state == "Z";
}

}  // namespace

TEST_F(ExecuteCmdTest, IdsStatusAndRemoval) {
    Notices notices(runner);
    const uint32_t first = start("printf 'one\\ntwo\\n'");
    EXPECT_EQ(first, 1u);
    ASSERT_EQ(notices.waitFor(1).size(), 1u);
    // Started through the system's script as one argument vector, no shell line.
    const auto calls = fakemac::journal();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().tool, "script");
    EXPECT_EQ(calls.back().args,
              std::vector<std::string>({"-q", "/dev/null", "/bin/sh", "-c", "printf 'one\\ntwo\\n'"}));

    const uint32_t second = start("echo ready; exec sleep 1000", VpnProtocolType::XRay);
    EXPECT_EQ(second, 2u);
    // Output as the terminal delivers it, as often as asked.
    EXPECT_EQ(logOnce(second, "ready", VpnProtocolType::XRay), "ready\r\n");
    std::string log;
    EXPECT_EQ(runner.getStatus(second, VpnProtocolType::XRay, log), 2u);
    EXPECT_EQ(log, "ready\r\n");
    // Another protocol: no answer, and the entry stays.
    log = "untouched";
    EXPECT_EQ(runner.getStatus(second, VpnProtocolType::Shadowsocks, log), 0u);
    EXPECT_EQ(log, "untouched");

    const auto table = runner.getAllCmd();
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(table[0].id, first);
    EXPECT_TRUE(table[0].isFinished);
    EXPECT_EQ(table[1].id, second);
    EXPECT_FALSE(table[1].isFinished);
    EXPECT_EQ(table[1].protocol, VpnProtocolType::XRay);

    // The ended command reports its end once, then is gone.
    EXPECT_EQ(runner.getStatus(first, VpnProtocolType::OpenVpnUdp, log), 0u);
    EXPECT_EQ(log, ExecuteCmd::kFinishedText);
    log = "untouched";
    EXPECT_EQ(runner.getStatus(first, VpnProtocolType::OpenVpnUdp, log), 0u);
    EXPECT_EQ(log, "untouched");
    EXPECT_FALSE(runner.isCmdExist(first));

    EXPECT_TRUE(runner.removeCmd(second, log));
    EXPECT_EQ(log, "ready\r\n");
    EXPECT_FALSE(runner.removeCmd(second, log));
    EXPECT_EQ(start("true"), 3u);  // ids are never reused
}

TEST_F(ExecuteCmdTest, OneNoticeForAnEndOnItsOwnNoneForAStop) {
    Notices notices(runner);
    const uint32_t stopped = start("exec sleep 1000");
    const uint32_t failing = start("exit 3", VpnProtocolType::Shadowsocks);
    const uint32_t silent = start("true", VpnProtocolType::Undefined);
    const uint32_t good = start("echo done", VpnProtocolType::Wireguard);
    std::string log;
    ASSERT_TRUE(runner.removeCmd(stopped, log));
    runner.waitForReaders();

    auto list = notices.all();
    ASSERT_EQ(list.size(), 2u);
    std::sort(list.begin(), list.end(), [](const Notice& a, const Notice& b) { return a.id < b.id; });
    EXPECT_EQ(list[0].id, failing);
    EXPECT_EQ(list[0].protocol, VpnProtocolType::Shadowsocks);
    EXPECT_FALSE(list[0].success);
    EXPECT_EQ(list[0].log, ExecuteCmd::kFinishedText);
    EXPECT_EQ(list[1].id, good);
    EXPECT_TRUE(list[1].success);
    // The Undefined command ended without notice but its end is recorded.
    EXPECT_EQ(runner.getStatus(silent, VpnProtocolType::Undefined, log), 0u);
    EXPECT_EQ(log, ExecuteCmd::kFinishedText);
}

TEST_F(ExecuteCmdTest, CommandThatCannotStart) {
    Notices notices(runner);
    const uint32_t id = start("true", VpnProtocolType::OpenVpnTcp, "sh", "/nonexistent/folder");
    const auto list = notices.waitFor(1);
    EXPECT_EQ(list[0].id, id);
    EXPECT_FALSE(list[0].success);
    EXPECT_EQ(list[0].log, ExecuteCmd::kFailedText);

    ExecuteCmd noRunner("/nonexistent/script");
    Notices missing(noRunner);
    noRunner.execute(VpnProtocolType::XRay, "", "true", {"/bin/true"}, "");
    EXPECT_EQ(missing.waitFor(1)[0].log, ExecuteCmd::kFailedText);
    noRunner.waitForReaders();
}

TEST_F(ExecuteCmdTest, WorkingDirectoryAndLongLines) {
    const std::string longLine(10000, 'x');
    const uint32_t id = start("pwd; printf '%s\\n' " + longLine + "; exec sleep 1000", VpnProtocolType::OpenVpnUdp,
                              "sh", "/proc");
    // Read in pieces of at most 4095 bytes, kept as one text.
    EXPECT_EQ(logOnce(id, "x\r\n"), "/proc\r\n" + longLine + "\r\n");
}

TEST_F(ExecuteCmdTest, OutputLogKeepsTheNewestMegabyte) {
    // About 3 MiB of numbered lines.
    const uint32_t id = start("seq 1 400000; echo END; exec sleep 1000");
    const std::string log = logOnce(id, "END\r\n");
    ASSERT_EQ(log.substr(log.size() - 13), "400000\r\nEND\r\n");
    EXPECT_GE(log.size(), ExecuteCmd::kMaxLogSize - 4096);
    EXPECT_LE(log.size(), ExecuteCmd::kMaxLogSize + ExecuteCmd::kMaxLogSize / 16);
    // It starts at the beginning of a line.
    const std::string firstLine = log.substr(0, log.find("\r\n"));
    const int number = std::stoi(firstLine);
    EXPECT_EQ(log.substr(log.find("\r\n") + 2, std::to_string(number + 1).size()), std::to_string(number + 1));
}

TEST_F(ExecuteCmdTest, StopEndsOnlyTheStoppedCommand) {
    // Same executable name three times: two commands of the runner and one
    // process the runner never started.
    child_process::SpawnOptions options;
    options.argv = {"/bin/sleep", "1000"};
    const pid_t stranger = child_process::spawn(options);
    ASSERT_GT(stranger, 0);

    const uint32_t a = start("echo $$; exec /bin/sleep 1000", VpnProtocolType::OpenVpnUdp, "sleep");
    const uint32_t b = start("echo $$; exec /bin/sleep 1000", VpnProtocolType::OpenVpnUdp, "sleep");
    const pid_t pidA = std::stoi(logOnce(a, "\n"));
    const pid_t pidB = std::stoi(logOnce(b, "\n"));

    std::string log;
    ASSERT_TRUE(runner.removeCmd(a, log));
    while (!processGone(pidA)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(processGone(pidB));
    EXPECT_FALSE(processGone(stranger));
    EXPECT_TRUE(runner.isCmdExist(b));
    EXPECT_FALSE(runner.isCmdExist(a));

    ::kill(stranger, SIGTERM);
    child_process::waitFor(stranger);
}

// The end notice's slot takes a lock that another thread holds while it
// clears the runner's table, as the daemon's disconnect clean-up does.
TEST_F(ExecuteCmdTest, SlotTakingAnotherLockWhileTheTableIsCleared) {
    std::mutex serviceMutex;
    std::promise<void> inSlot;
    int delivered = 0;
    auto connection = runner.processFinished.connect([&](VpnProtocolType, uint32_t, bool, const std::string&) {
        inSlot.set_value();
        std::lock_guard<std::mutex> lock(serviceMutex);
        ++delivered;
    });
    {
        std::lock_guard<std::mutex> lock(serviceMutex);
        start("exec sleep 1000");
        start("true");
        inSlot.get_future().wait();
        runner.clearAllCmds();
        EXPECT_TRUE(runner.getAllCmd().empty());
    }
    runner.waitForReaders();
    EXPECT_EQ(delivered, 1);
    connection.disconnect();
}

// A tool that cleans up on its way out (as openvpn runs its down script) has
// done so once a stop that waits for it returns.
TEST_F(ExecuteCmdTest, StopThatWaitsReturnsAfterTheToolsWayOut) {
    const uint32_t id = start(
        "trap 'sleep 0.3; echo done > /tmp/cleaned; exit 0' TERM; echo ready; while :; do sleep 0.05; done");
    ASSERT_NE(logOnce(id, "ready").find("ready"), std::string::npos);
    ::unlink("/tmp/cleaned");
    std::string log;
    ASSERT_TRUE(runner.removeCmd(id, log, std::chrono::seconds(30)));
    std::ifstream cleaned("/tmp/cleaned");
    std::string text;
    cleaned >> text;
    EXPECT_EQ(text, "done");
    EXPECT_NE(log.find("ready"), std::string::npos);
    ::unlink("/tmp/cleaned");
    EXPECT_FALSE(runner.removeCmd(id, log, std::chrono::seconds(30)));
}

// A stop ends a tool that ignores SIGTERM all the same once the grace has
// passed; its start and its reaping are told with the process's id.
TEST_F(ExecuteCmdTest, AToolIgnoringSigtermIsKilledAfterTheGrace) {
    std::mutex mutex;
    std::condition_variable changed;
    pid_t started = 0;
    bool reaped = false;
    runner.processStarted.connect([&](uint32_t, pid_t pid) {
        std::lock_guard<std::mutex> lock(mutex);
        started = pid;
    });
    runner.processReaped.connect([&](uint32_t) {
        std::lock_guard<std::mutex> lock(mutex);
        reaped = true;
        changed.notify_all();
    });
    runner.setStopGrace(std::chrono::milliseconds(300));
    const uint32_t id = start("trap '' TERM; echo ready; while :; do sleep 0.05; done");
    ASSERT_NE(logOnce(id, "ready").find("ready"), std::string::npos);
    std::string log;
    const auto stopped = std::chrono::steady_clock::now();
    ASSERT_TRUE(runner.removeCmd(id, log, std::chrono::seconds(60)));
    EXPECT_GE(std::chrono::steady_clock::now() - stopped, std::chrono::milliseconds(300));
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return reaped; }));
    ASSERT_GT(started, 0);
    // Nothing of its process group is left. The shell's last child, killed
    // with it, may linger a moment as a zombie until its new parent reaps it.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (::kill(-started, 0) == 0 && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_NE(::kill(-started, 0), 0);
}

// A command's end ends what it left in its process group and what those
// started (a front's tool whose tie to the front is gone), a process that
// ignores SIGTERM after the grace; never another user's process there.
TEST_F(ExecuteCmdTest, NoProcessOfACommandOutlivesIt) {
    struct Case {
        const char* name;
        std::string left;  // a shell line that starts the process and prints its id
        std::string program;
        bool ends;
    };
    const std::vector<Case> cases{
        {"left in its group", "sleep 1000 & echo $!", "sleep", true},
        {"ignoring SIGTERM", "sh -c \"trap '' TERM; echo \\$\\$; while :; do sleep 0.05; done\" &", "sh", true},
        {"started by one left there, in a session of its own", "(setsid sleep 1000 & echo $!; wait) &", "sleep", true},
        {"another user's", "setpriv --reuid=4321 --regid=4321 --clear-groups sleep 1000 & echo $!", "sleep", false},
    };
    runner.setStopGrace(std::chrono::milliseconds(300));
    const std::string go = "/tmp/leftover-go";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(go.c_str());
        Notices notices(runner);
        const uint32_t id = start(c.left + "\nwhile [ ! -e " + go + " ]; do sleep 0.02; done");
        const std::string log = logOnce(id, "\n");
        ASSERT_NE(log.find('\n'), std::string::npos);
        const pid_t left = std::stoi(log);
        // Once it runs its program, not while a fork of its starter.
        auto program = [&] {
            std::string comm;
            std::ifstream("/proc/" + std::to_string(left) + "/comm") >> comm;
            return comm;
        };
        while (!processGone(left) && program() != c.program) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::ofstream(go).put('\n');
        const auto list = notices.waitFor(1);
        EXPECT_EQ(list[0].id, id);
        // The notice comes once the command's processes are gone.
        EXPECT_EQ(processGone(left), c.ends);
        ::kill(left, SIGKILL);
    }
    ::unlink(go.c_str());
}
