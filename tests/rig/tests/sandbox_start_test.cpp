// The sandbox's start is bounded: a launchd that never says it listens ends
// the sandbox with launchd's log, instead of leaving the test that runs in it
// waiting without a word until CTest's timeout.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <string>

#include "test_limits.h"

namespace {

// The command's status and its output and errors together.
int run(const std::string& command, std::string* out) {
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return -1;
    std::array<char, 4096> buf{};
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), pipe)) > 0) out->append(buf.data(), n);
    return pclose(pipe);
}

TEST(SandboxStart, LaunchdThatNeverSaysItListensEndsTheStartWithItsLog) {
#ifndef KESTRAVA_TEST_HOOKS
    GTEST_SKIP() << "launchd's hook is compiled only with KESTRAVA_TEST_HOOKS";
#endif
    ASSERT_EQ(geteuid(), 0u) << "the sandbox needs root";
    // The sandbox's bound made 1 s (times the scale); timeout(1) stands for
    // the hang, far beyond that and a start on a busy machine.
    const std::string command = "KESTRAVA_TEST_LAUNCHD_NEVER_READY=1 KESTRAVA_SANDBOX_READY_SECONDS=1 timeout -s KILL " +
                                std::to_string(test_limits::scaled(60000) / 1000) + " " SANDBOX_SCRIPT
                                " --fake " KESTRAVA_FAKEMAC " -- /bin/echo the command ran";
    std::string out;
    const int status = run(command, &out);
    ASSERT_TRUE(WIFEXITED(status)) << out;
    EXPECT_EQ(WEXITSTATUS(status), 125) << "137: the start hung\n" << out;
    EXPECT_NE(out.find("sandbox: launchd did not say it listens within"), std::string::npos) << out;
    EXPECT_NE(out.find("\n  launchd: listening, but not telling the sandbox"), std::string::npos) << out;
    EXPECT_EQ(out.find("the command ran"), std::string::npos) << out;
}

}  // namespace
