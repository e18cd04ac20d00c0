#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "common/utils/utils.h"
#include "platform/darwin/core_foundation.h"
#include "utils/available_port.h"

namespace {

TEST(ProcessingChecker, ANestedRunOfTheSameNameIsRefusedUntilTheOuterEnds) {
    {
        Utils::ProcessingChecker outer("connect");
        ASSERT_TRUE(outer.startProcessingIfIsnt());
        {
            Utils::ProcessingChecker inner("connect");
            EXPECT_FALSE(inner.startProcessingIfIsnt());
            Utils::ProcessingChecker other("disconnect");
            EXPECT_TRUE(other.startProcessingIfIsnt());
        }
        // The inner one never started the run: it does not end it.
        Utils::ProcessingChecker again("connect");
        EXPECT_FALSE(again.startProcessingIfIsnt());
        EXPECT_FALSE(outer.startProcessingIfIsnt());
    }
    // The outer one ended: the name is free again.
    Utils::ProcessingChecker next("connect");
    EXPECT_TRUE(next.startProcessingIfIsnt());
}

TEST(ProcessingChecker, ACheckerThatNeverStartedLeavesTheRunInProgress) {
    Utils::ProcessingChecker running("op");
    ASSERT_TRUE(running.startProcessingIfIsnt());
    { Utils::ProcessingChecker idle("op"); }
    Utils::ProcessingChecker probe("op");
    EXPECT_FALSE(probe.startProcessingIfIsnt());
}

TEST(ProcessingChecker, AnEmptyNameNeverRunsAndTakesNoPart) {
    Utils::ProcessingChecker first("");
    EXPECT_FALSE(first.startProcessingIfIsnt());
    Utils::ProcessingChecker second("");
    EXPECT_FALSE(second.startProcessingIfIsnt());
}

TEST(ProcessingChecker, OnlyOneOfManyThreadsStartsTheRun) {
    std::atomic<int> started{0};
    std::atomic<int> asked{0};
    constexpr int kThreads = 8;
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&] {
            Utils::ProcessingChecker checker("shared");
            if (checker.startProcessingIfIsnt()) ++started;
            ++asked;
            // Every checker lives until all have asked.
            while (asked < kThreads) std::this_thread::yield();
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(started, 1);
}

int boundTcpSocket(unsigned port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

TEST(AvailablePort, AnswersAPortThatCanBeBoundAndIsBusyWhileBound) {
    const unsigned port = AvailablePort::getAvailablePort(9544);
    ASSERT_GT(port, 0u);
    ASSERT_LT(port, 65536u);
    EXPECT_FALSE(AvailablePort::isPortBusy("ignored", port));
    const int fd = boundTcpSocket(port);
    ASSERT_GE(fd, 0) << "the port was given out as free";
    EXPECT_TRUE(AvailablePort::isPortBusy("ignored", port));
    close(fd);
    EXPECT_FALSE(AvailablePort::isPortBusy("", port));
}

TEST(AvailablePort, FallsBackWhenNoSocketCanBeMade) {
    // With no descriptor left, the socket cannot be opened.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit few = saved;
    few.rlim_cur = 256;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &few), 0);
    std::vector<int> held;
    for (int fd; (fd = dup(0)) >= 0;) held.push_back(fd);
    const unsigned port = AvailablePort::getAvailablePort(9544);
    const bool busy = AvailablePort::isPortBusy("", 1);
    for (int fd : held) close(fd);
    setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_EQ(port, 9544u);
    EXPECT_TRUE(busy);
}

class Counted : public darwin::cf::Object {
public:
    explicit Counted(int& deleted) : deleted_(deleted) {}
    ~Counted() override { ++deleted_; }

private:
    int& deleted_;
};

TEST(CFRelease, ReleasesOneReferenceAndIgnoresNull) {
    Utils::CFRelease(nullptr);
    int deleted = 0;
    const void* object = new Counted(deleted);
    darwin::cf::retain(object);
    Utils::CFRelease(object);
    EXPECT_EQ(deleted, 0);
    EXPECT_EQ(darwin::cf::retainCount(object), 1);
    Utils::CFRelease(object);
    EXPECT_EQ(deleted, 1);
}

}  // namespace
