#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "common/utils/utils.h"
#include "platform/darwin/core_foundation.h"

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
