#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app_process.h"

using app_process::Account;
using app_process::Process;

namespace {

constexpr const char* kPackageProgram = "/Applications/Kestrava.app/Contents/MacOS/Kestrava";
constexpr const char* kGuardBase = "K7ZQ2WXB5D.Kestrava/Kestrava-K7ZQ2WXB5D.Kestrava.helper-singleappistance";

bool exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

// Each test runs in a sandbox of its own, with the test client in a package
// under /Applications and an ordinary user to run it.
class ClientRuntime : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(std::system(("mkdir -p /Applications/Kestrava.app/Contents/MacOS && cp '" + std::string(TEST_APP) +
                               "' " + kPackageProgram)
                                  .c_str()),
                  0);
        // The user may not reach the repository's suppressions; give them a copy.
        const std::string lsan = std::getenv("LSAN_OPTIONS") ? std::getenv("LSAN_OPTIONS") : "";
        const auto at = lsan.find("suppressions=");
        if (at != std::string::npos) {
            const auto end = lsan.find(':', at);
            const std::string file = lsan.substr(at + 13, end == std::string::npos ? end : end - at - 13);
            ASSERT_EQ(std::system(("install -m 0644 '" + file + "' /Applications/lsan.supp").c_str()), 0);
            std::string copied = lsan;
            copied.replace(at + 13, file.size(), "/Applications/lsan.supp");
            setenv("LSAN_OPTIONS", copied.c_str(), 1);
        }
        auto made = app_process::makeUser("kestrava-user");
        ASSERT_TRUE(made);
        user_ = *made;
    }

    static std::unique_ptr<Process> start(const Account& account, std::vector<std::string> args = {}) {
        args.insert(args.begin(), kPackageProgram);
        return std::make_unique<Process>(account, args);
    }

    // The user's own folder: the runtime folder of the user's session.
    static std::string tempOf(const Account& account) { return "/run/user/" + std::to_string(account.uid); }
    static std::string guardFile(const Account& account, const char* suffix) {
        const std::string folder = tempOf(account) + "/" + kGuardBase;
        return folder + (account.uid == 0 ? "_root" : "") + suffix;
    }

    // Posts words to a running instance and answers the channel's reply.
    static std::string post(const std::string& channel, const std::vector<std::string>& words) {
        std::vector<std::string> argv = {POST_SYSTEM_EVENT, "--socket", channel};
        argv.insert(argv.end(), words.begin(), words.end());
        auto [code, out] = app_process::run(app_process::root(), argv);
        return std::to_string(code) + " " + out;
    }

    // The instance's event channel, from its "running" line.
    static std::string channelOf(Process& p) {
        const auto line = p.waitFor("running ");
        return line ? line->substr(8) : std::string();
    }

    // Everything that an instance printed before now has been printed:
    // a posted event's line comes after it.
    static void fence(Process& p) {
        const std::string channel = channelOf(p);
        const int before = p.count("earlySystemCanSleep");
        ASSERT_EQ(post(channel, {"can-system-sleep"}), "0 ok can-system-sleep: allow\n");
        ASSERT_TRUE(p.waitForCount("earlySystemCanSleep", before + 1));
    }

    Account user_;
};

TEST_F(ClientRuntime, ASecondStartActivatesTheFirstEvenAfterAKilledInstance) {
    auto first = start(user_);
    ASSERT_TRUE(first->waitFor("running "));
    auto second = start(user_);
    second->allLines();
    EXPECT_EQ(second->wait(), 1);
    EXPECT_EQ(second->count("already running"), 1);
    ASSERT_TRUE(first->waitFor("activateFromAnotherInstance"));
    ASSERT_TRUE(first->waitFor("raise"));
    fence(*first);
    EXPECT_EQ(first->count("activateFromAnotherInstance"), 1);

    // A killed instance leaves its lock and server files behind.
    first->signal(SIGKILL);
    EXPECT_EQ(first->wait(), 128 + SIGKILL);
    EXPECT_TRUE(exists(guardFile(user_, ".lock")));
    EXPECT_TRUE(exists(guardFile(user_, ".socket")));

    auto next = start(user_);
    ASSERT_TRUE(next->waitFor("running "));
    auto later = start(user_);
    EXPECT_EQ(later->wait(), 1);
    ASSERT_TRUE(next->waitFor("activateFromAnotherInstance"));
    fence(*next);
    EXPECT_EQ(next->count("activateFromAnotherInstance"), 1);
}

// Another user who makes the user's folder first in the shared temporary
// folder changes nothing (the user's own places are out of reach): the
// user's instances still find each other, and none takes a folder of its own.
TEST_F(ClientRuntime, AnotherUsersSquattedFoldersLeaveOneInstance) {
    auto squatter = app_process::makeUser("kestrava-squatter");
    ASSERT_TRUE(squatter);
    const std::string uid = std::to_string(user_.uid);
    const auto [made, out] = app_process::run(*squatter,
                                              {"/bin/sh", "-c",
                                               "mkdir -m 0777 /tmp/Kestrava-" + uid + " /tmp/Kestrava-" + uid +
                                                   "/K7ZQ2WXB5D.Kestrava && "
                                                   "! mkdir " +
                                                   tempOf(user_) + " 2>/dev/null && ! mkdir " + user_.home +
                                                   "/.cache 2>/dev/null"});
    ASSERT_EQ(made, 0) << out;

    auto first = start(user_);
    ASSERT_TRUE(first->waitFor("running "));
    auto second = start(user_);
    second->allLines();
    EXPECT_EQ(second->wait(), 1);
    EXPECT_EQ(second->count("already running"), 1);
    ASSERT_TRUE(first->waitFor("activateFromAnotherInstance"));
    EXPECT_TRUE(exists(guardFile(user_, ".lock")));
    EXPECT_EQ(std::system("! ls -d /tmp/Kestrava.* >/dev/null 2>&1"), 0) << "a folder of one process";
    EXPECT_EQ(std::system(("[ -z \"$(ls -A /tmp/Kestrava-" + uid + "/K7ZQ2WXB5D.Kestrava)\" ]").c_str()), 0);
}

TEST_F(ClientRuntime, ARootInstanceRunsBesideTheUsersAndSigtermLeavesNoFiles) {
    auto mine = start(user_);
    ASSERT_TRUE(mine->waitFor("running "));
    auto rootOne = start(app_process::root());
    ASSERT_TRUE(rootOne->waitFor("running "));
    EXPECT_NE(channelOf(*mine), channelOf(*rootOne));

    EXPECT_EQ(start(user_)->wait(), 1);
    ASSERT_TRUE(mine->waitFor("activateFromAnotherInstance"));
    EXPECT_EQ(start(app_process::root())->wait(), 1);
    ASSERT_TRUE(rootOne->waitFor("activateFromAnotherInstance"));
    fence(*mine);
    fence(*rootOne);
    EXPECT_EQ(mine->count("activateFromAnotherInstance"), 1);
    EXPECT_EQ(rootOne->count("activateFromAnotherInstance"), 1);

    for (auto* p : {mine.get(), rootOne.get()}) {
        p->signal(SIGTERM);
        p->allLines();
        EXPECT_EQ(p->wait(), 1);
        EXPECT_EQ(p->count("sigterm 15"), 1);
    }
    for (const Account& a : {user_, app_process::root()}) {
        EXPECT_FALSE(exists(guardFile(a, ".lock"))) << a.name;
        EXPECT_FALSE(exists(guardFile(a, ".socket"))) << a.name;
    }
    // The user's folder is the user's alone.
    struct stat st {};
    ASSERT_EQ(lstat(tempOf(user_).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, user_.uid);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST_F(ClientRuntime, EachBridgedEventGivesItsSignalOnceAndTheLoopOutlivesTheLastWindow) {
    auto client = start(user_, {"--window"});
    const std::string channel = channelOf(*client);
    ASSERT_FALSE(channel.empty());
    EXPECT_EQ(channel, tempOf(user_) + "/K7ZQ2WXB5D.Kestrava.events/Kestrava");
    ASSERT_TRUE(client->waitFor("last window closed"));

    const std::pair<std::vector<std::string>, const char*> bridged[] = {
        {{"can-system-sleep"}, "earlySystemCanSleep"},
        {{"system-will-not-sleep"}, "systemWillNotSleepVetoed"},
        {{"system-will-sleep"}, "systemWillEnterSleep"},
        {{"system-will-power-on"}, "earlySystemWakeUpNotification"},
        {{"system-has-powered-on"}, "systemFullyAwakeNotification"},
        {{"restart-initiated"}, "earlyRestartRequestInitiated"},
        {{"restart-confirmed"}, "restartRequestConfirmed"},
        {{"shutdown-initiated"}, "earlyShutdownRequestInitiated"},
        {{"shutdown-confirmed"}, "shutdownRequestConfirmed"},
        {{"logout-initiated"}, "earlyLogoutRequestInitiated"},
        {{"logout-confirmed"}, "logoutRequestConfirmed"},
        {{"logout-cancelled"}, "shutdownRequestCancelledByUser"},
        {{"quit"}, "handleDockEventQuitApplication"},
        {{"reopen", "frnt", "0"}, "handleDockClickEvent(false)"},
    };
    std::vector<std::string> expected;
    for (const auto& [words, signal] : bridged) {
        SCOPED_TRACE(words[0]);
        EXPECT_EQ(post(channel, words).substr(0, 5), "0 ok ");
        ASSERT_TRUE(client->waitFor(signal));
        expected.push_back(signal);
    }
    for (const char* word : {"can-system-power-off", "can-device-power-off", "device-will-not-power-off",
                             "device-will-power-on", "device-has-powered-off"})
        EXPECT_EQ(post(channel, {word}).substr(0, 5), "0 ok ") << word;
    fence(*client);
    expected.push_back("earlySystemCanSleep");

    client->signal(SIGTERM);
    EXPECT_EQ(client->wait(), 1);
    std::vector<std::string> seen;
    for (const auto& line : client->allLines())
        if (line.rfind("running ", 0) != 0 && line != "last window closed" && line.rfind("sigterm", 0) != 0)
            seen.push_back(line);
    EXPECT_EQ(seen, expected);
}

}  // namespace
