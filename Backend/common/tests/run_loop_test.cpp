#include <gtest/gtest.h>

#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <string>
#include <thread>
#include <vector>

#include "common/platform/darwin/run_loop.h"

// The client runs no loop of its own: Qt's loop drives the run loop through its descriptor.
TEST(RunLoop, DrivenFromTheQtEventLoop) {
    int argc = 0;
    QCoreApplication qt(argc, nullptr);
    darwin::RunLoop loop;
    QSocketNotifier watcher(loop.pollDescriptor(), QSocketNotifier::Read);
    QObject::connect(&watcher, &QSocketNotifier::activated, [&] { loop.processPending(); });

    std::vector<std::string> order;
    std::thread::id ranOn;
    std::thread other([&] {
        loop.post([&] {
            order.push_back("first");
            ranOn = std::this_thread::get_id();
        });
        loop.post([&] {
            order.push_back("second");
            QCoreApplication::quit();
        });
    });
    qt.exec();
    other.join();
    EXPECT_EQ(order, (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST(RunLoop, SourcesStopWhenRemoved) {
    darwin::RunLoop loop;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    int calls = 0;
    const auto id = loop.addSource(fds[0], [&] {
        char c;
        ASSERT_EQ(read(fds[0], &c, 1), 1);
        ++calls;
    });
    ASSERT_NE(id, 0u);
    ASSERT_EQ(write(fds[1], "a", 1), 1);
    EXPECT_EQ(loop.processPending(), 1);
    EXPECT_EQ(calls, 1);

    loop.removeSource(id);
    ASSERT_EQ(write(fds[1], "b", 1), 1);
    EXPECT_EQ(loop.processPending(), 0);
    EXPECT_EQ(calls, 1);
    close(fds[0]);
    close(fds[1]);
}
