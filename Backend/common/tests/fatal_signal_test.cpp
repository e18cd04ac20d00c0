#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

extern char** environ;

namespace {

struct Outcome {
    std::string output;
    int status = -1;
};

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// Runs the child in one mode; for "term" it sends SIGTERM once the child is ready.
Outcome runChild(const std::string& mode) {
    Outcome outcome;
    int fds[2];
    if (pipe(fds) != 0) return outcome;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::string program = FATAL_SIGNAL_CHILD;
    char* args[] = {program.data(), const_cast<char*>(mode.c_str()), nullptr};
    pid_t child = -1;
    const int spawned = posix_spawn(&child, program.c_str(), &actions, nullptr, args, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (spawned != 0) {
        close(fds[0]);
        return outcome;
    }
    bool signalled = mode != "term";
    char buffer[4096];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0) {
        outcome.output.append(buffer, static_cast<std::size_t>(n));
        if (!signalled && outcome.output.find("ready\n") != std::string::npos) {
            kill(child, SIGTERM);  // our own child only
            signalled = true;
        }
    }
    close(fds[0]);
    waitpid(child, &outcome.status, 0);
    return outcome;
}

}  // namespace

TEST(FatalSignal, ChildReportsOnceAndExitsWithOne) {
    struct Case {
        const char* mode;
        const char* header;
        const char* frame;  // a function the trace must show
    };
    const Case cases[] = {
        {"term", "REPORT 15 Apple\nUnknown Signal 15: Signal not recognized.Stack trace (most recent call last)", ""},
        {"segv", "REPORT 11 Apple\nSIGSEGV (Segmentation Fault): Invalid memory access.Stack trace", "in crashHere"},
        {"segv-thread", "REPORT 11 Apple\nSIGSEGV (Segmentation Fault): Invalid memory access.Stack trace",
         "in crashHere"},
        {"abort", "REPORT 6 Apple\nSIGABRT (Abort): Program was aborted.Stack trace", "fatal_signal_child.cpp\", line"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        const Outcome outcome = runChild(c.mode);
        EXPECT_TRUE(WIFEXITED(outcome.status) && WEXITSTATUS(outcome.status) == 1) << outcome.status;
        EXPECT_EQ(count(outcome.output, "REPORT "), 1u) << outcome.output;
        EXPECT_NE(outcome.output.find(c.header), std::string::npos) << outcome.output;
        EXPECT_NE(outcome.output.find(c.frame), std::string::npos) << outcome.output;
        EXPECT_NE(outcome.output.find("END REPORT"), std::string::npos) << outcome.output;
    }
}

TEST(FatalSignal, SecondSignalDuringTheReportEndsAtOnce) {
    const Outcome outcome = runChild("second");
    EXPECT_TRUE(WIFEXITED(outcome.status) && WEXITSTATUS(outcome.status) == 1) << outcome.status;
    EXPECT_EQ(count(outcome.output, "REPORT "), 1u) << outcome.output;
    EXPECT_EQ(outcome.output.find("END REPORT"), std::string::npos) << outcome.output;
}
