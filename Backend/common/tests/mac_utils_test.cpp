// MacUtils inside the sandbox: the command runner with real processes, and
// the service account against the fake directory service.
#include <pwd.h>
#include <unistd.h>

#include <fstream>

#include "common/platform/darwin/app_kit_version.h"
#include "common/utils/utils_mac.h"
#include "fake_mac_fixture.h"
#include "state/directory.h"

namespace {

using MacUtilsTest = FakeMacTest;

TEST_F(MacUtilsTest, ArgumentsReachTheProgramUnchanged) {
    const std::vector<std::string> args = {
        "%s\n", "two words", "\"quoted\"", "a;touch /tmp/pwned", "$(touch /tmp/pwned)", "$HOME", ""};
    std::string out;
    ASSERT_EQ(MacUtils::executeCommand("printf", args, &out), 0);
    EXPECT_EQ(out, "two words\n\"quoted\"\na;touch /tmp/pwned\n$(touch /tmp/pwned)\n$HOME\n\n");
    EXPECT_NE(access("/tmp/pwned", F_OK), 0);

    ASSERT_EQ(MacUtils::executeCommand("true", {}, &out), 0);
    EXPECT_EQ(out, "");
}

TEST_F(MacUtilsTest, StatusAndOutputOfFailingPrograms) {
    std::string out = "stale";
    EXPECT_NE(MacUtils::executeCommand("no-such-program-kestrava", {"x"}, &out, true), 0);
    EXPECT_EQ(out, "");
    EXPECT_NE(MacUtils::executeCommand("/bin/bash", {"-c", "exit 3"}), 0);
    EXPECT_NE(MacUtils::executeCommand("/bin/bash", {"-c", "kill -9 $$"}), 0);
}

TEST_F(MacUtilsTest, OutputLinesThenErrorLines) {
    const std::vector<std::string> script = {"-c", "echo e1 >&2; printf 'a\\nb'; echo e2 >&2"};
    std::string out;
    ASSERT_EQ(MacUtils::executeCommand("/bin/bash", script, &out, false), 0);
    EXPECT_EQ(out, "a\nb\n");
    ASSERT_EQ(MacUtils::executeCommand("/bin/bash", script, &out, true), 0);
    EXPECT_EQ(out, "a\nb\ne1\ne2\n");
    ASSERT_EQ(MacUtils::executeCommand("/bin/bash", {"-c", "echo only >&2"}, &out, false), 0);
    EXPECT_EQ(out, "");
}

TEST_F(MacUtilsTest, ChildFillingTheErrorPipeDoesNotBlock) {
    std::string out;
    const std::string script = "head -c 500000 /dev/zero | tr '\\0' x >&2; echo done";
    ASSERT_EQ(MacUtils::executeCommand("/bin/bash", {"-c", script}, &out, false), 0);
    EXPECT_EQ(out, "done\n");
    ASSERT_EQ(MacUtils::executeCommand("/bin/bash", {"-c", script}, &out, true), 0);
    EXPECT_EQ(out.size(), 5u + 500000u + 1u);
}

TEST_F(MacUtilsTest, ExecCmdReturnsStandardOutput) {
    EXPECT_EQ(MacUtils::execCmd({"printf", "%s-%s", "a b", "c"}), "a b-c");
    EXPECT_EQ(MacUtils::execCmd({"no-such-program-kestrava"}), "");
    EXPECT_EQ(MacUtils::execCmd({}), "");
}

TEST_F(MacUtilsTest, CreatesTheServiceAccountThroughDscl) {
    ASSERT_EQ(getpwnam("zorvikvpn"), nullptr);
    MacUtils::createZorvikVPNUserAndGroup();
    const std::vector<Argv> expected = {
        {".", "-create", "/Groups/zorvikvpn"},
        {".", "-create", "/Groups/zorvikvpn", "gid", "518"},
        {".", "-create", "/Groups/zorvikvpn", "passwd", "*"},
        {".", "-create", "/Groups/zorvikvpn", "GroupMembership", "zorvikvpn"},
        {".", "-create", "/Groups/zorvikvpn", "RealName", "ZorvikVPN Apps Group"},
        {".", "-create", "/Users/zorvikvpn", "IsHidden", "1"},
        {".", "-create", "/Users/zorvikvpn", "gid", "518"},
        {".", "-create", "/Users/zorvikvpn", "uid", "1639"},
        {".", "-create", "/Users/zorvikvpn", "passwd", "*"},
        {".", "-create", "/Users/zorvikvpn", "RealName", "ZorvikVPN Apps User"},
        {".", "-create", "/Users/zorvikvpn", "UserShell", "/bin/false"},
    };
    EXPECT_EQ(calls("id"), std::vector<Argv>{});  // Linux's own id, not a fake
    EXPECT_EQ(calls("dscl"), expected);
    const auto dir = fakemac::directory();
    EXPECT_EQ(dir.at("/Users/zorvikvpn").at("uid"), std::vector<std::string>{"1639"});
    EXPECT_EQ(dir.at("/Groups/zorvikvpn").at("GroupMembership"), std::vector<std::string>{"zorvikvpn"});
    const passwd* user = getpwnam("zorvikvpn");
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(user->pw_uid, 1639u);
    EXPECT_EQ(user->pw_gid, 518u);
    EXPECT_STREQ(user->pw_shell, "/bin/false");

    // Once the user exists only the hiding step runs.
    fakemac::clearJournal();
    MacUtils::createZorvikVPNUserAndGroup();
    EXPECT_EQ(calls("dscl"), (std::vector<Argv>{{".", "-create", "/Users/zorvikvpn", "IsHidden", "1"}}));
}

TEST_F(MacUtilsTest, AccountCreationGoesOnPastFailingSteps) {
    fail("dscl", {".", "-create", "/Groups/zorvikvpn", "..."}, "", 40);
    MacUtils::createZorvikVPNUserAndGroup();
    EXPECT_EQ(calls("dscl").size(), 11u);
    EXPECT_EQ(fakemac::directory().count("/Groups/zorvikvpn"), 0u);
    EXPECT_EQ(fakemac::directory().at("/Users/zorvikvpn").at("uid"), std::vector<std::string>{"1639"});
}

TEST(MacUtilsQueries, CatalinaThresholdAndFileTests) {
    darwin::test::setAppKitVersionNumber(1799.9);
    EXPECT_FALSE(MacUtils::isOsVersionIsCatalina_or_greater());
    darwin::test::setAppKitVersionNumber(1800.0);
    EXPECT_TRUE(MacUtils::isOsVersionIsCatalina_or_greater());
    darwin::test::setAppKitVersionNumber(-1);
    EXPECT_TRUE(MacUtils::isOsVersionIsCatalina_or_greater());

    EXPECT_TRUE(MacUtils::isFileExists("/tmp"));
    ASSERT_EQ(symlink("/tmp/nowhere-kestrava", "/tmp/dangling-kestrava"), 0);
    EXPECT_FALSE(MacUtils::isFileExists("/tmp/dangling-kestrava"));
}

}  // namespace
