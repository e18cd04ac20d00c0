#include <QMutex>
#include <QRecursiveMutex>

#include <fmt/format.h>

#include "log_capture_fixture.h"
#include "utils/custom_mutex_locker.h"

namespace {

using CustomMutexLockerTest = LogCaptureTest;

std::string address(const void* p) {
    return fmt::format("{}", p);
}

TEST_F(CustomMutexLockerTest, HoldsThePlainMutexForItsScopeAndLogsBothEnds) {
    QMutex mutex;
    const void* locker = nullptr;
    {
        CustomMutexLocker lock(&mutex);
        locker = &lock;
        EXPECT_FALSE(mutex.tryLock());
    }
    ASSERT_TRUE(mutex.tryLock());
    mutex.unlock();

    ASSERT_EQ(lines().size(), 2u);
    EXPECT_EQ(lines()[0].text, "Create CustomMutexLocker(Qt5): this=" + address(locker) + ", mutex=" + address(&mutex));
    EXPECT_EQ(lines()[1].text, "Destroy CustomMutexLocker(Qt5): this=" + address(locker));
}

TEST_F(CustomMutexLockerTest, NestsOnARecursiveMutexAndGivesItBackAfterAnEarlyUnlock) {
    QRecursiveMutex mutex;
    {
        CustomMutexLocker outer(&mutex);
        { CustomMutexLocker inner(&mutex); }
        outer.unlock();  // the destructor must not unlock a second time
    }
    ASSERT_TRUE(mutex.tryLock());
    mutex.unlock();
}

TEST_F(CustomMutexLockerTest, NullMutexLocksNothing) {
    { CustomMutexLocker lock(static_cast<QMutex*>(nullptr)); }
    ASSERT_EQ(lines().size(), 2u);
    EXPECT_NE(lines()[0].text.find("mutex=0x0"), std::string::npos) << lines()[0].text;
}

}  // namespace
